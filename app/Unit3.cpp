/*
 * Lays out a fixed-size progress window that stays on top. The labels and the bar are public
 * members, so the code doing the work updates them directly.
 */
#include "app/Unit3.h"

#include "app/FormLayout.h"

#include <QFont>
#include <QLabel>
#include <QProgressBar>

TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint)
{
    setObjectName("Form3");
    setWindowTitle("Processing");
    setFixedSize(370, 99);

    Label1 = NewLabel(this, "Label1", "Please Wait");
    Label1->setGeometry(16, 10, 200, 17);
    Label2 = NewLabel(this, "Label2", "Compressing Images");
    QFont status("Arial");
    status.setPixelSize(13);
    status.setBold(true);
    Label2->setFont(status);
    Label2->setGeometry(16, 32, 338, 18);
    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setGeometry(16, 60, 338, 20);
    ProgressBar1->setTextVisible(false);
}

void TForm3::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs at each show, so a window that was moved and then hidden comes back centred.
    CenterOnScreen(this);
}
