/*
 * Runs an external OCR program over the document's pages, one after another, and keeps the tidied
 * text of each in OcrTexts. SpeedButton1Click drives the run; for a page, ReadPage writes the
 * image, starts the process, waits in a nested event loop and passes the output through Memo1 and
 * cleanuptext. Timer1 polls the process and ends that loop. Cancelling only sets a flag, which the
 * timer and the page loop read, and FinishRun tidies up after success, cancellation and errors
 * alike.
 */
#include "app/Unit2.h"

#include "app/FormLayout.h"
#include "app/Globals.h"
#include "app/Handlers.h"
#include "app/Unitscan.h"
#include "platform/imvane/Imvane.h"
#include "platform/win/Exception.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/Paths.h"
#include "platform/win/Timer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <optional>

// Indexed by page entry, from 0. A page that a run did not reach has an empty text.
std::vector<std::string> OcrTexts;
int OcrPageCount = 0;
// The chosen number of pages, capped at OcrPageCount.
int OcrPagesToDo = 0;
unsigned char OcrRunning = 0;
// Set to 1 by the Cancel button, or by ReadPage when its wait was ended from outside; the run then
// stops before another page.
unsigned char OcrCancel = 0;
int OcrCancelTicks = 0;
// Set by Timer1Timer when the engine has ended or the grace after a cancel is used up; cleared
// before each engine start.
unsigned char OcrWaitDone = 0;
// Becomes 1 once a page has been read, so a run cancelled later still leaves it at 1.
unsigned char OcrDone = 0;
int OcrShownPage = 1;
TForm2* Form2 = nullptr;

// The busy animation: eight frames of a turning ring of dots.
class TBusyAnimation : public QLabel {
public:
    explicit TBusyAnimation(QWidget* parent) : QLabel(parent)
    {
        setObjectName("Animate1");
        setFixedSize(16, 16);
        frames_.setInterval(100);
        // Frames count from 1 to 8: frame 3 is followed by 3 % 8 + 1 = 4, and frame 8 by 1.
        connect(&frames_, &QTimer::timeout, this, [this] { ShowFrame(frame_ % FrameCount + 1); });
        ShowFrame(1);
    }

    void Start()
    {
        show();
        frames_.start();
    }

    void Stop()
    {
        frames_.stop();
        hide();
    }

    bool Active() const { return frames_.isActive(); }

private:
    static constexpr int FrameCount = 8;

    void ShowFrame(int frame)
    {
        frame_ = frame;
        QPixmap picture(16, 16);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(8, 8);
        for (int dot = 0; dot < FrameCount; ++dot) {
            // Tells how many steps ago this dot was the head. In frame 1 dot 0 has age 0 and is
            // opaque, dot 7 has age 1 and alpha 227, dot 1 has age 7 and alpha 59. Adding
            // FrameCount keeps the remainder from going negative.
            const int age = (frame - 1 - dot + FrameCount) % FrameCount;
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 45, 89, 255 - age * 28));
            painter.drawEllipse(QPointF(0, -5.5), 1.8, 1.8);
            painter.rotate(360.0 / FrameCount);
        }
        // The painter must let go of the pixmap before the label takes it.
        painter.end();
        setPixmap(picture);
    }

    QTimer frames_;
    int frame_ = 1;
};

namespace {

constexpr int SecondsPerPage = 10;
// Ticks of Timer1 a cancelled run still gives the engine.
constexpr int CancelGraceTicks = 10;
constexpr int EngineStopMilliseconds = 5000;
constexpr int EngineWaitDone = 1;
const char* const PageImageName = "cpage.bmp";
// Tesseract appends ".txt" to the output base itself, so this name and the next must change
// together.
const char* const EngineOutputBase = "tout";
const char* const EngineOutputName = "tout.txt";

std::string workFile(const char* name)
{
    return JoinPath(OcrFolder, name);
}

QString number(int value)
{
    return QString::number(value);
}

// Lines as the class library splits a text: CR, LF and CR LF end a line,
// and a break at the very end adds no empty line.
std::vector<std::string> splitLines(const QString& text)
{
    // For example "a\r\nb\n" gives "a" and "b", "a\n\nb" gives "a", an empty line and "b", and an
    // empty text gives no lines.
    std::vector<std::string> lines;
    QString line;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
        if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            ++at;
        lines.push_back(line.toStdString());
        line.clear();
    }
    if (!line.isEmpty())
        lines.push_back(line.toStdString());
    return lines;
}

// In UTF-32 one element is one code point, so the lengths and counts in isNoise are in characters
// rather than bytes.
std::u32string toU32(const std::string& text)
{
    return QString::fromStdString(text).toStdU32String();
}

std::string toUtf8(const std::u32string& text)
{
    return QString::fromStdU32String(text).toStdString();
}

// Judges a token by its length, its junk characters and how often its first character occurs. A
// lone "x" goes while "a" stays; ".," goes, as two junk characters in fewer than four; "don't"
// stays with one. "lll" goes as a pure repetition, but "111" stays because digits are exempt from
// the repeat rules. From 22 characters on a token is dropped whatever it holds.
bool isNoise(const std::u32string& token)
{
    const std::size_t length = token.size();
    if (length == 0)
        return false;
    const auto junk = std::count_if(token.begin(), token.end(), IsJunkChar);
    const char32_t first = token.front();
    // Counts the first character anywhere in the token, not only in an unbroken row.
    const auto repeats = std::count(token.begin(), token.end(), first);
    const bool repeatable = length > 2 && !IsDigitChar(first);
    return (length == 1 && !IsKeptSingleChar(first)) || (length < 4 && junk > 1)
           || (length < 8 && junk >= 3) || junk > 4 || length > 21
           || (repeatable && std::size_t(repeats) >= length) || (repeatable && repeats > 5);
}

// A token after the judgement: emptied when it is noise, doq" read as dog".
std::u32string judged(const std::u32string& token)
{
    if (isNoise(token))
        return {};
    if (token == U"doq\"")
        return U"dog\"";
    return token;
}

} // namespace

// An empty variable counts as unset. It is read at each call, so a changed value applies from the
// next engine start.
std::string OcrEngineProgram()
{
    const char* engine = std::getenv("LEAFMINT_OCR");
    return engine && *engine ? engine : "tesseract";
}

bool IsDigitChar(char32_t character)
{
    return character >= U'0' && character <= U'9';
}

// Only ASCII letters count as letters here, so an accented letter adds to the junk count in
// isNoise.
bool IsJunkChar(char32_t character)
{
    const bool letter = (character >= U'A' && character <= U'Z')
                        || (character >= U'a' && character <= U'z');
    return !IsDigitChar(character) && !letter && character != U'/' && character != U'\\';
}

bool IsKeptSingleChar(char32_t character)
{
    return IsDigitChar(character) || character == U'A' || character == U'a' || character == U'I'
           || character == U'i';
}

// Splits the lines into tokens with markers between them, then rebuilds the lines from the tokens
// that pass. The marker before the first line closes a still empty buffer, so the result has one
// entry more than the input and begins with an empty one: "Hello 1" comes back as "" and "Hello 1
// ", with a blank after each kept token.
std::vector<std::string> CleanUpLines(const std::vector<std::string>& lines)
{
    // The work list: tokens, with an empty optional marking each line start
    // and the end of the text.
    std::vector<std::optional<std::u32string>> work;
    for (const std::string& line : lines) {
        work.emplace_back();
        // Blanks and control characters are single bytes in UTF-8, so the
        // text is split and trimmed as bytes.
        const std::string text = line + ' ';
        // The blank appended to the line ends its last piece, so the loop needs no extra step
        // after it. Runs of blanks give empty pieces, which are skipped.
        std::size_t start = 0;
        for (std::size_t blank = text.find(' '); blank != std::string::npos;
             start = blank + 1, blank = text.find(' ', start)) {
            const std::string piece = TrimBlanks(text.substr(start, blank - start));
            if (!piece.empty())
                work.emplace_back(toU32(piece));
        }
    }
    work.emplace_back();

    std::vector<std::string> result;
    std::u32string buffer;
    for (const auto& item : work) {
        if (!item) {
            // A marker closes the line gathered so far; a line whose tokens were all noise still
            // yields an empty entry, so line positions are kept.
            result.push_back(toUtf8(buffer));
            buffer.clear();
            continue;
        }
        const std::u32string token = judged(*item);
        if (!token.empty())
            buffer += token + U' ';
    }
    return result;
}

TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName("Form2");
    setWindowTitle("OCR PDF");
    setFixedSize(376, 299);

    Label1 = NewLabel(this, "Label1", "OCR will read the text from the image to make the PDF searchable");
    Label1->setWordWrap(true);
    Label1->setGeometry(12, 8, 352, 34);
    Label2 = NewLabel(this, "Label2", "1 Page Document");
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    Label2->setGeometry(12, 44, 352, 17);
    Label3 = NewLabel(this, "Label3", "Estimated process time is 10 seconds");
    Label3->setGeometry(12, 64, 352, 17);
    ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setGeometry(12, 86, 352, 18);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setValue(0);
    buildOptions();

    Animate1 = new TBusyAnimation(this);
    Animate1->move(12, 237);
    Animate1->hide();
    Label7 = NewLabel(this, "Label7", "Processing Page 1 of 1");
    Label7->setFont(bold);
    Label7->setGeometry(34, 236, 330, 17);
    Label7->hide();

    SpeedButton1 = Named(new QToolButton(this), "SpeedButton1");
    SpeedButton1->setText("Ok");
    SpeedButton1->setGeometry(196, 262, 80, 28);
    Button1 = Named(new QPushButton("Cancel", this), "Button1");
    Button1->setGeometry(284, 262, 80, 28);

    // Never shown, and placed beyond the window's fixed width of 376: it serves as the text buffer
    // between LoadEngineOutput, cleanuptext and ReadPage.
    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setGeometry(400, 0, 185, 89);
    Memo1->hide();

    Timer1 = std::make_unique<TTimer>();
    Timer1->SetEnabled(false);
    Timer1->SetInterval(500);
    Timer1->SetOnTimer([this] { Timer1Timer(); });

    BindSignal(CheckBox1, &QCheckBox::toggled, [this] { CheckBox1Click(); });
    // activated is sent for a user's choice only, not when code sets the index.
    BindSignal(ComboBox1, &QComboBox::activated, [this] { ComboBox1Change(); });
    BindSignal(SpeedButton1, &QToolButton::clicked, [this] { SpeedButton1Click(); });
    BindSignal(Button1, &QPushButton::clicked, [this] { Button1Click(); });
}

TForm2::~TForm2()
{
    // An engine still at work must be ended before its QProcess is destroyed.
    StopEngine();
}

void TForm2::buildOptions()
{
    GroupBox1 = Named(new QGroupBox(" OCR Options ", this), "GroupBox1");
    GroupBox1->setGeometry(12, 110, 352, 118);
    CheckBox1 = Named(new QCheckBox("Process all pages", GroupBox1), "CheckBox1");
    CheckBox1->setChecked(true);
    CheckBox1->setGeometry(12, 22, 200, 19);
    Label4 = NewLabel(GroupBox1, "Label4", "Only process the first ");
    Label4->setGeometry(30, 48, 134, 17);
    ComboBox1 = Named(new QComboBox(GroupBox1), "ComboBox1");
    for (int pages = 1; pages <= 20; ++pages)
        ComboBox1->addItem(number(pages));
    // ChoosePages converts the entry's text with toInt, so an entry must be a plain number.
    ComboBox1->addItems({"25", "30", "35", "40", "50", "60", "70", "80", "90", "100", "200", "300",
                         "400", "500"});
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setGeometry(166, 44, 64, 24);
    Label5 = NewLabel(GroupBox1, "Label5", "Page(s)");
    Label5->setGeometry(236, 48, 80, 17);
    // Matches the ticked "Process all pages" box; ChoosePages keeps the two in step from then on.
    for (QWidget* line : std::initializer_list<QWidget*>{Label4, ComboBox1, Label5})
        line->setEnabled(false);
    Label6 = NewLabel(GroupBox1, "Label6", "Add keywords to document");
    Label6->setGeometry(12, 72, 250, 17);
    Edit1 = Named(new QLineEdit(GroupBox1), "Edit1");
    Edit1->setGeometry(12, 90, 328, 22);
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    CenterOnScreen(this);
    RunGuarded([this] { FormShow(); });
}

// Runs at each showing, so a reopened dialog starts idle and with the current page count.
void TForm2::FormShow()
{
    Animate1->Stop();
    SpeedButton1->setEnabled(true);
    OcrRunning = 0;
    OcrCancelTicks = 0;
    OcrCancel = 0;
    const int entries = FormScan->EN1->EntryCount();
    OcrTexts.resize(std::size_t(entries) + 3);
    ProgressBar1->setValue(0);
    Label7->hide();
    Edit1->clear();
    // Must be set before ChoosePages, which caps the choice at this count.
    OcrPageCount = entries;
    Label2->setText(number(OcrPageCount) + " Page Document");
    ChoosePages();
    FormScan->EN1->SetSelectedEntry(0);
}

void TForm2::CheckBox1Click()
{
    ChoosePages();
}

void TForm2::ComboBox1Change()
{
    ChoosePages();
}

void TForm2::ChoosePages()
{
    const bool all = CheckBox1->isChecked();
    for (QWidget* line : std::initializer_list<QWidget*>{Label4, ComboBox1, Label5})
        line->setEnabled(!all);
    // The list holds only numbers and cannot be edited.
    OcrPagesToDo = all ? OcrPageCount : ComboBox1->currentText().toInt();
    // With "10" chosen for a document of 3 pages, 3 are read and the estimate is 30 seconds.
    OcrPagesToDo = std::min(OcrPagesToDo, OcrPageCount);
    Label3->setText("Estimated process time is " + number(OcrPagesToDo * SecondsPerPage)
                    + " seconds");
}

void TForm2::SpeedButton1Click()
{
    // The run handles window messages while it works, so a second click can arrive before the
    // first has returned.
    if (OcrRunning == 1)
        return;
    OcrRunning = 1;
    Memo1->clear();
    OcrCancelTicks = 0;
    SpeedButton1->setEnabled(false);
    Animate1->Start();
    OcrCancel = 0;
    Timer1->SetEnabled(false);
    // At least 1, because QProgressBar shows a busy indicator when minimum and maximum are both 0.
    ProgressBar1->setMaximum(std::max(OcrPagesToDo, 1));
    Label7->show();
    // The engine, the timer and the running flag are put back before the exception goes on to the
    // caller.
    try {
        ReadPages();
    } catch (...) {
        FinishRun();
        throw;
    }
    FinishRun();
}

void TForm2::ReadPages()
{
    // A new run starts from empty texts, so no page keeps another run's text.
    OcrTexts.assign(std::max(OcrTexts.size(), std::size_t(std::max(OcrPagesToDo, 0))), {});
    for (int index = 0; index < OcrPagesToDo; ++index) {
        ProgressBar1->setValue(index + 1);
        Label7->setText("Processing page " + number(index + 1) + " of " + number(OcrPagesToDo));
        // Lets the label repaint and a waiting Cancel click arrive, which is why OcrCancel is
        // tested straight after.
        ProcessMessages();
        if (OcrCancel == 1 || !ReadPage(index))
            return;
        OcrDone = 1;
    }
}

// Reads one page and answers false when the run is to stop. The order matters: the old output goes
// before the engine starts, and OcrWaitDone is cleared before the timer runs, or the wait would
// end at once with the previous page's result.
bool TForm2::ReadPage(int index)
{
    SavePageImage(index);
    RemoveEngineOutput();
    OcrWaitDone = 0;
    Timer1->SetEnabled(true);
    StartEngine();
    // False means that something other than Timer1 ended the loop, such as the program's end; the
    // run is then treated as cancelled.
    if (!WaitForEngine())
        OcrCancel = 1;
    Timer1->SetEnabled(false);
    // A cancelled page is not loaded, even if the engine finished within the grace time.
    if (OcrCancel == 1)
        return false;
    LoadEngineOutput(index);
    // Works on Memo1 in place, so it belongs between loading the output and reading the text back.
    FormScan->cleanuptext();
    const std::string text = Memo1->toPlainText().toStdString();
    // The keywords go in front of the first page's text only, set off by two blanks.
    OcrTexts[std::size_t(index)] = index == 0 ? Edit1->text().toStdString() + "  " + text : text;
    return true;
}

void TForm2::SavePageImage(int index)
{
    TImvaneMView& pages = *FormScan->EN1;
    pages.SetSelectedEntry(index);
    // The page as scanned: at thumbnail size the engine reads next to nothing.
    const std::string pageFile = pages.EntryFileName(index);
    if (pageFile.empty())
        throw Exception("Page " + std::to_string(index + 1) + " has no page file to read");
    // Loading and saving again gives the engine a file under a fixed name in its own folder and
    // leaves the page file untouched.
    TImvane page;
    page.IO().LoadBmpFile(pageFile);
    page.IO().SaveBmpFile(workFile(PageImageName));
}

void TForm2::RemoveEngineOutput()
{
    const QString output = QString::fromStdString(workFile(EngineOutputName));
    // A text left from the page before would be read as this page's.
    if (QFile::exists(output) && !QFile::remove(output))
        throw Exception("Unable to delete " + output.toStdString());
}

void TForm2::StartEngine()
{
    // Clears away the previous page's process object before a new one takes its place.
    StopEngine();
    engine_ = std::make_unique<QProcess>();
    engine_->setProgram(QString::fromStdString(OcrEngineProgram()));
    // Bare names are enough because the engine runs in OcrFolder, where workFile puts the image
    // and looks for the text.
    engine_->setArguments({PageImageName, EngineOutputBase});
    engine_->setWorkingDirectory(QString::fromStdString(OcrFolder));
    // With null devices an engine that reads its input meets the end at once, and its messages do
    // not pile up in QProcess buffers.
    engine_->setStandardInputFile(QProcess::nullDevice());
    engine_->setStandardOutputFile(QProcess::nullDevice());
    engine_->setStandardErrorFile(QProcess::nullDevice());
    engine_->start();
    if (!engine_->waitForStarted())
        throw Exception("The OCR engine " + OcrEngineProgram() + " could not be started: "
                        + engine_->errorString().toStdString());
}

bool TForm2::WaitForEngine()
{
    // Timer1 ends the wait with EngineWaitDone; the program's end ends every
    // event loop with another code, or at once with -1.
    if (OcrWaitDone != 0)
        return true;
    QEventLoop wait;
    // Lets Timer1Timer reach this loop. It is set back to null because the loop object lives on
    // this stack frame.
    engineWait_ = &wait;
    const int code = wait.exec();
    engineWait_ = nullptr;
    return code == EngineWaitDone;
}

// A process that is still starting counts as running too.
bool TForm2::EngineRunning() const
{
    return engine_ && engine_->state() != QProcess::NotRunning;
}

void TForm2::StopEngine()
{
    // kill does not wait, so the process is given up to 5000 ms to end before its object is
    // deleted.
    if (EngineRunning()) {
        engine_->kill();
        engine_->waitForFinished(EngineStopMilliseconds);
    }
    engine_.reset();
}

void TForm2::LoadEngineOutput(int index)
{
    const std::string output = workFile(EngineOutputName);
    QFile file(QString::fromStdString(output));
    // RemoveEngineOutput cleared this name before the start, so a missing file means that this run
    // of the engine wrote nothing.
    if (!file.exists()) {
        // Stands at -1 when the process crashed or there is none; the message below tells the two
        // cases, exit code or crash, apart by the sign.
        const int code = engine_ && engine_->exitStatus() == QProcess::NormalExit
                             ? engine_->exitCode()
                             : -1;
        throw Exception("The OCR engine wrote no text for page " + std::to_string(index + 1)
                        + (code >= 0 ? " (exit code " + std::to_string(code) + ")" : " (it crashed)"));
    }
    if (!file.open(QIODevice::ReadOnly))
        throw Exception("Unable to read " + output + ": " + file.errorString().toStdString());
    SetMemoLines(splitLines(QString::fromUtf8(file.readAll())));
}

// Called every 500 ms during a page. After a cancel the eleventh tick is the first above
// CancelGraceTicks, so the engine gets about 5.5 seconds to finish by itself; if it ends sooner,
// the next tick ends the wait.
void TForm2::Timer1Timer()
{
    if (OcrCancel == 1)
        ++OcrCancelTicks;
    if (OcrCancelTicks > CancelGraceTicks)
        OcrWaitDone = 1;
    // The engine has written its whole text once it has ended.
    if (!EngineRunning()) {
        OcrWaitDone = 1;
        Timer1->SetEnabled(false);
    }
    // engineWait_ is null until the loop is entered; a tick before that leaves only the flag,
    // which WaitForEngine tests first.
    if (OcrWaitDone != 0 && engineWait_)
        engineWait_->exit(EngineWaitDone);
}

void TForm2::FinishRun()
{
    Timer1->SetEnabled(false);
    StopEngine();
    Animate1->Stop();
    // Must be 0 before close: closing a visible QDialog goes through reject, which during a run
    // would only ask for a cancel and leave the window open.
    OcrRunning = 0;
    ProcessMessages();
    close();
}

// During a run this only asks for the stop; ReadPage and ReadPages act on it. With no run the
// window closes, and the values set below are reset by FormShow at the next showing.
void TForm2::Button1Click()
{
    if (OcrRunning == 0)
        close();
    // Starts the grace time afresh, so pressing Cancel again prolongs it.
    OcrCancelTicks = 0;
    Label7->setText("Canceling, please wait...");
    OcrCancel = 1;
}

// Escape and the window's close button also arrive here. During a run they act as Cancel, and the
// dialog stays until FinishRun closes it.
void TForm2::reject()
{
    if (OcrRunning == 1)
        RunGuarded([this] { Button1Click(); });
    else
        QDialog::reject();
}

std::vector<std::string> TForm2::MemoLines() const
{
    const QString text = Memo1->toPlainText();
    // Splitting an empty text would give one empty line instead of none.
    if (text.isEmpty())
        return {};
    std::vector<std::string> lines;
    for (const QString& line : text.split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

void TForm2::SetMemoLines(const std::vector<std::string>& lines)
{
    QStringList text;
    for (const std::string& line : lines)
        text << QString::fromStdString(line);
    Memo1->setPlainText(text.join('\n'));
}

void TFormScan::cleanuptext()
{
    Form2->SetMemoLines(CleanUpLines(Form2->MemoLines()));
    QTextCursor caret = Form2->Memo1->textCursor();
    // characterCount includes the closing paragraph mark, so it is 1 for an empty memo and the
    // caret goes to 0. Otherwise it goes to 1, which is just past the empty first line that
    // CleanUpLines puts in front.
    caret.setPosition(std::min(1, int(Form2->Memo1->document()->characterCount()) - 1));
    Form2->Memo1->setTextCursor(caret);
}

void TFormScan::SpeedButton8Click()
{
    // exec returns only when the dialog has closed; with no pages the click does nothing.
    if (EN1->EntryCount() > 0)
        Form2->exec();
}

void ConnectOcr(TFormScan& form)
{
    // The handlers keep a reference to the form, so it must live as long as its buttons can be
    // clicked.
    BindSignal(form.SpeedButton8, &QToolButton::clicked, [&form] { form.SpeedButton8Click(); });
    BindSignal(form.SpeedButton9, &QToolButton::clicked, [&form] { form.SpeedButton9Click(); });
}
