#pragma once
// The control's About box: name and version, a one-line description, a
// link to the maker's web site, a notice line and an OK button.
#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

class TTwainAbout : public QDialog {
public:
    explicit TTwainAbout(QWidget* parent = nullptr);

    QToolButton* CtlImage;
    QLabel* NameLbl;
    QLabel* lblLink;
    QLabel* DescLbl;
    QLabel* CopyrightLbl;
    QPushButton* OkBtn;

    void lblLinkClick();
    void lblLinkMouseMove();
    void FormMouseMove();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    // Escape closes with the OK result too: OK is also the cancel button.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The maker's web address that lblLink shows and opens.
inline constexpr const char* kMakerAddress = "www.halvern.example";

// Shows the About box modally and frees it when it closes.
void ShowAboutBox();
