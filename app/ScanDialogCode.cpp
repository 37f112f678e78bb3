/*
 * Builds a small fixed-size dialog with a heading label and a Cancel button whose click closes it;
 * the button is parented to the dialog, so Qt deletes the two together.
 */
#include "app/ScanDialogCode.h"

#include "app/FormLayout.h"

#include <QLabel>
#include <QPushButton>

TScanDialog* ScanDialog = nullptr;

TScanDialog::TScanDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("ScanDialog");
    setWindowTitle("ScanDialog");
    setFixedSize(300, 120);
    Title = NewLabel(this, "Title", "Scanning settings");
    Title->setGeometry(12, 12, 276, 17);
    CancelBtn = Named(new QPushButton("Cancel", this), "CancelBtn");
    CancelBtn->setGeometry(208, 80, 80, 28);
    connect(CancelBtn, &QPushButton::clicked, this, &TScanDialog::CancelBtnClick);
}

void TScanDialog::CancelBtnClick()
{
    close();
}
