#pragma once
// Settings window: the options the main window does not show. Other windows
// read the options straight from these controls.
#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TForm5 : public QDialog {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);

    QComboBox* ComboBox3; // page size
    QComboBox* ComboBox2; // JPEG quality
    QComboBox* ComboBox1; // WIA page rejection, outside the visible area
    QCheckBox* CheckBox1; // Correct negative image for B+W
    QCheckBox* CheckBox2; // Use Smart Compression (hidden until F9)
    QCheckBox* CheckBox3; // Auto Adjust image to PDF Size
    QCheckBox* CheckBox4; // Convert Color to Greyscale
    QCheckBox* CheckBox5; // Use a default save folder
    QCheckBox* CheckBox6; // Use Native WIA 1.1 Transfer
    QCheckBox* CheckBox7; // Clear document after saving
    QCheckBox* CheckBox8; // Open PDF after saving
    QCheckBox* CheckBox9; // File Transfer Mode, outside the visible area
    QCheckBox* CheckBox10; // Twain v1.8 compatible
    QCheckBox* CheckBox11; // Keep Scanner Connection Open
    QCheckBox* CheckBox12; // Use system save dialog
    QCheckBox* CheckBox13; // unused, hidden
    QLineEdit* Edit1;     // default save folder
    QLineEdit* Edit2;     // paper width in inches, hidden
    QLineEdit* Edit3;     // paper height in inches, hidden
    QPushButton* Button1; // Ok
    QPushButton* Button2; // Browse...
    QPushButton* Button3; // Reset to Defaults

    // Paper size in inches from the hidden fields, read in the C locale
    // (the texts are the program's own). Raises Exception when not a number.
    double PaperWidthInches() const;
    double PaperHeightInches() const;
    // The default save folder as a path: the field's text, where the
    // Windows default "C:\" stands for the user's home folder.
    std::string SaveFolder() const;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void CheckBox5Click();
    void CheckBox6Click();
    void ComboBox3Change();
    void FormShow();
    void FormKeyDown(int key);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPageSection();
    void buildSaveSection();
    void buildPostScanSection();
    void buildTransferSection();
    void buildHiddenControls();
    QCheckBox* newCheckBox(const char* name, const QString& caption, int x, int y, bool checked);
    QFrame* newRule(int y, int x = 8, int width = 440);
};

extern TForm5* Form5;
