#pragma once
// OCR text window: looks through and edits the text of each page read.
#include <QWidget>

#include "app/FormLayout.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    QToolButton* SpeedButton1; // <
    QToolButton* SpeedButton2; // >
    QLabel* Label1;            // Page n of m
    QPlainTextEdit* Memo1;     // the shown page's text
    QPushButton* Button1;      // Ok

    // Shows the text of the 1-based page and makes it the shown page.
    void ShowPage(int page);
    void SpeedButton1Click();
    void SpeedButton2Click();
    void Button1Click();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Keeps the edited text as the shown page's.
    void StoreShownPage();

    TAnchorLayout layout_{QSize(663, 499)};
};

extern TForm4* Form4;
