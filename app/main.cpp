#include "app/Program.h"
#include "app/UnitTwain.h"
#include "platform/win/MessageBoxes.h"

#include <QApplication>

#include <exception>

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    Application.SetTitle("Quorbel Leafmint");
    try {
        Application.CreateForms();
        FormTwain->CheckControls();
    } catch (const std::exception& error) {
        // A window that cannot be made (a scanner control missing) ends the start.
        ShowMessage(error.what());
        Application.FreeForms();
        return 1;
    }
    const int result = Application.Run();
    Application.FreeForms();
    return result;
}
