#pragma once
// OCR dialog and the state of the OCR feature: an outside engine reads each
// page image, the program filters its text and keeps it per page.
#include <QDialog>
#include <QEventLoop>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProcess;
class QProgressBar;
class QPushButton;
class QToolButton;
class TBusyAnimation;
class TFormScan;
class TTimer;

// One text per page read, index = page index; entry count + 3 long after
// each showing of the dialog.
extern std::vector<std::string> OcrTexts;
// Entry count of the page list when the dialog was shown.
extern int OcrPageCount;
// Pages a run reads: all, or the first N chosen, never more than OcrPageCount.
extern int OcrPagesToDo;
// 1 while a run is under way.
extern unsigned char OcrRunning;
// 1 after Cancel was pressed.
extern unsigned char OcrCancel;
// Timer ticks counted while a cancel is pending.
extern int OcrCancelTicks;
// The wait for the engine is over.
extern unsigned char OcrWaitDone;
// 1 once at least one page has been read; cleared by Clear Document and by saving.
extern unsigned char OcrDone;
// 1-based page shown in the text window.
extern int OcrShownPage;

// The engine: LEAFMINT_OCR when set, else "tesseract". It is started with
// the arguments "cpage.bmp" and "tout" in the work folder and writes "tout.txt".
std::string OcrEngineProgram();

bool IsDigitChar(char32_t character);
// Anything but a digit, an ASCII letter, '/' and '\'.
bool IsJunkChar(char32_t character);
// The characters that may stand alone: digits, "A", "a", "I", "i".
bool IsKeptSingleChar(char32_t character);

// The text filter on lines of UTF-8 text: drops the tokens that look like
// recognition noise. The result starts with an empty line and every kept
// token ends with a blank.
std::vector<std::string> CleanUpLines(const std::vector<std::string>& lines);

// Binds the main window's OCR and Edit Text buttons.
void ConnectOcr(TFormScan& form);

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QLabel* Label1;             // OCR will read ...
    QLabel* Label2;             // page count
    QLabel* Label3;             // time estimate
    QProgressBar* ProgressBar1;
    QGroupBox* GroupBox1;       // OCR Options
    QCheckBox* CheckBox1;       // Process all pages
    QLabel* Label4;             // Only process the first
    QComboBox* ComboBox1;       // page count to process
    QLabel* Label5;             // Page(s)
    QLabel* Label6;             // Add keywords to document
    QLineEdit* Edit1;           // keywords
    QLabel* Label7;             // progress line
    TBusyAnimation* Animate1;
    QToolButton* SpeedButton1;  // Ok
    QPushButton* Button1;       // Cancel
    QPlainTextEdit* Memo1;      // the engine's text, outside the visible area
    std::unique_ptr<TTimer> Timer1;

    void FormShow();
    void CheckBox1Click();
    void ComboBox1Change();
    // Ok: reads the chosen pages, then closes the dialog.
    void SpeedButton1Click();
    // Cancel: closes an idle dialog, ends a run after the current page.
    void Button1Click();
    void Timer1Timer();

    // The lines of Memo1, and Memo1 set from lines.
    std::vector<std::string> MemoLines() const;
    void SetMemoLines(const std::vector<std::string>& lines);

public slots:
    // Escape and the close box cancel a run instead of hiding the dialog under it.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildOptions();
    void ChoosePages();
    void ReadPages();
    // False when the run was cancelled while the engine read the page.
    bool ReadPage(int index);
    void SavePageImage(int index);
    void RemoveEngineOutput();
    void StartEngine();
    // False when the program is ending: the run then stops as if cancelled.
    bool WaitForEngine();
    void StopEngine();
    void LoadEngineOutput(int index);
    void FinishRun();
    bool EngineRunning() const;

    std::unique_ptr<QProcess> engine_;
    // The loop WaitForEngine sleeps in, which Timer1 ends.
    QEventLoop* engineWait_ = nullptr;
};

extern TForm2* Form2;
