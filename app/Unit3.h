#pragma once
// Progress window shown while a PDF file is written.
#include <QDialog>

class QLabel;
class QProgressBar;

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QProgressBar* ProgressBar1;

protected:
    void showEvent(QShowEvent* event) override;
};

extern TForm3* Form3;
