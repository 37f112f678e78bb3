#pragma once
// Start-up window: makes the work folder and shows itself for 4000 ms.
#include <QWidget>

#include <memory>

class QLabel;
class TTimer;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label1; // title
    QLabel* Label2; // version
    QLabel* Label3; // maker's notice
    QLabel* Image1; // logo
    QLabel* Image2; // band
    std::unique_ptr<TTimer> Timer1;

    void FormCreate();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

extern TForm1* Form1;

// Creates base/Quorbel/LMDOC1 as a private folder and returns its path. A
// folder that cannot be made is passed over silently; one that exists but is
// not this user's own real folder is refused, and a fresh private folder
// under base takes its place.
std::string MakeWorkFolder(const std::string& base);
