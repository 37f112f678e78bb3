#include "app/Program.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    Application.SetTitle("Quorbel Leafmint");
    Application.CreateForms();
    const int result = Application.Run();
    Application.FreeForms();
    return result;
}
