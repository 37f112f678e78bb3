#include "app/Program.h"

#include "app/ScanDialogCode.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "platform/win/EventGuard.h"
#include "platform/win/MessageWindows.h"

#include <QApplication>

TApplication Application;

// The application's name, not its display name: Qt would append a display
// name to every window's title, and each window has its own caption.
void TApplication::SetTitle(const std::string& title)
{
    QCoreApplication::setApplicationName(QString::fromStdString(title));
}

std::string TApplication::Title() const
{
    return QCoreApplication::applicationName().toStdString();
}

template <class Form>
void TApplication::CreateForm(Form*& variable)
{
    // The global is set only after the constructor returns, so a form cannot reach itself through
    // it while being created.
    variable = new Form;
    forms_.push_back(variable);
}

void TApplication::CreateForms()
{
    // A program that ended before in this process asked to quit; this one starts afresh.
    ForgetQuitMessage();
    CreateForm(FormScan);
    SetApplicationExceptionHandler([](const std::exception& error) {
        FormScan->ApplicationEvents1Exception(FormScan, error);
    });
    CreateForm(FormTwain);
    CreateForm(Form1);
    CreateForm(Form5);
    CreateForm(Form2);
    CreateForm(Form3);
    CreateForm(Form4);
    CreateForm(ScanDialog);
}

int TApplication::Run()
{
    if (FormScan)
        FormScan->show();
    return QApplication::exec();
}

void TApplication::Terminate()
{
    PostQuitMessage(0);
}

void TApplication::FreeForms()
{
    SetApplicationExceptionHandler(nullptr);
    while (!forms_.empty()) {
        delete forms_.back();
        forms_.pop_back();
    }
    // The globals still hold freed addresses here; null lets tests like the one in Run work.
    FormScan = nullptr;
    FormTwain = nullptr;
    Form1 = nullptr;
    Form5 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
    Form4 = nullptr;
    ScanDialog = nullptr;
}
