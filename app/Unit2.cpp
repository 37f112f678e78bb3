#include "app/Unit2.h"

unsigned char OcrDone = 0;
TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent)
{
    setObjectName("Form2");
    setWindowTitle("OCR PDF");
    setFixedSize(376, 299);
}
