#pragma once
// The application object: its title, the forms it owns in creation order,
// the message loop and its exception event.
#include <QWidget>

#include <string>
#include <vector>

class TApplication {
public:
    // Sets the title that plain messages carry.
    void SetTitle(const std::string& title);
    std::string Title() const;

    // Creates every form, main window first; each form's creation handler
    // runs during its creation.
    void CreateForms();
    // Shows the main window and runs the message loop until the main window
    // closes or Terminate is called.
    int Run();
    void Terminate();
    // Frees the forms, last created first.
    void FreeForms();

    // The forms in creation order.
    const std::vector<QWidget*>& Forms() const { return forms_; }

private:
    template <class Form>
    void CreateForm(Form*& variable);

    std::vector<QWidget*> forms_;
};

extern TApplication Application;
