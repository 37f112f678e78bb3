/*
 * Pages through the recognised text and lets the user edit it, with OcrTexts as the store and
 * Memo1 as the working copy of the page in OcrShownPage. Both arrows and Ok write the memo back
 * first, because ShowPage overwrites it with the text of the page it loads. The main form opens
 * the window through SpeedButton9Click, which does nothing until OcrDone is 1.
 */
#include "app/Unit4.h"

#include "app/Handlers.h"
#include "app/Unit2.h"
#include "app/Unitscan.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

TForm4* Form4 = nullptr;

namespace {

// The text slot of a 1-based page; none when the texts were resized below it.
std::string* pageText(int page)
{
    // With three texts, page 3 gives the last entry, while pages 0 and 4 give null. The result
    // points into the vector, so it must not be kept across a resize of OcrTexts.
    if (page < 1 || std::size_t(page) > OcrTexts.size())
        return nullptr;
    return &OcrTexts[std::size_t(page) - 1];
}

QToolButton* newPageButton(QWidget* parent, const char* name, const QString& caption)
{
    QToolButton* button = Named(new QToolButton(parent), name);
    button->setText(caption);
    return button;
}

} // namespace

TForm4::TForm4(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)
{
    setObjectName("Form4");
    setWindowTitle("OCR Text");
    resize(663, 499);

    SpeedButton1 = newPageButton(this, "SpeedButton1", "<");
    layout_.place(SpeedButton1, {8, 8, 28, 26});
    SpeedButton2 = newPageButton(this, "SpeedButton2", ">");
    layout_.place(SpeedButton2, {40, 8, 28, 26});
    Label1 = NewLabel(this, "Label1", "Page 1 of 1");
    layout_.place(Label1, {80, 12, 200, 17});
    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout_.place(Memo1, {8, 40, 647, 413}, akAll);
    Button1 = Named(new QPushButton("Ok", this), "Button1");
    layout_.place(Button1, {567, 461, 88, 30}, akBottomRight);

    BindSignal(SpeedButton1, &QToolButton::clicked, [this] { SpeedButton1Click(); });
    BindSignal(SpeedButton2, &QToolButton::clicked, [this] { SpeedButton2Click(); });
    BindSignal(Button1, &QPushButton::clicked, [this] { Button1Click(); });
}

void TForm4::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layout_.apply(size());
}

void TForm4::ShowPage(int page)
{
    OcrShownPage = page;
    const std::string* text = pageText(page);
    Memo1->setPlainText(text ? QString::fromStdString(*text) : QString());
    Label1->setText("Page " + QString::number(page) + " of " + QString::number(OcrPagesToDo));
}

void TForm4::StoreShownPage()
{
    if (std::string* text = pageText(OcrShownPage))
        *text = Memo1->toPlainText().toStdString();
}

void TForm4::SpeedButton1Click()
{
    StoreShownPage();
    if (OcrShownPage > 1)
        ShowPage(OcrShownPage - 1);
}

void TForm4::SpeedButton2Click()
{
    StoreShownPage();
    // The limit is the page count of the run, not OcrTexts.size(), which includes spare entries
    // past the page list.
    if (OcrShownPage < OcrPagesToDo)
        ShowPage(OcrShownPage + 1);
}

void TForm4::Button1Click()
{
    StoreShownPage();
    close();
}

void TFormScan::SpeedButton9Click()
{
    if (OcrDone != 1)
        return;
    Form4->show();
    // Loads from OcrTexts without storing the memo first, so text left from an earlier run cannot
    // overwrite a newer result.
    Form4->ShowPage(1);
}
