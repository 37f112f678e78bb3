#pragma once
// OCR dialog and the state of the OCR feature.
#include <QDialog>

// 1 once at least one page has been read; cleared by Clear Document and by saving.
extern unsigned char OcrDone;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
};

extern TForm2* Form2;
