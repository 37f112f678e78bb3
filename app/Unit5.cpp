/*
 * Builds the settings window, whose controls themselves hold the option values. Choosing a page
 * size fills two hidden inch fields, which PaperWidthInches and PaperHeightInches parse when
 * asked; SaveFolder likewise reads its line edit at each call. Handlers keep dependent controls in
 * step and pass the WIA choice on to the main form. An event filter on the whole application picks
 * out the keys pressed in this window.
 */
#include "app/Unit5.h"

#include "app/BrowseForFolderU.h"
#include "app/FormLayout.h"
#include "app/Handlers.h"
#include "app/Unitscan.h"
#include "platform/vcl/Conversions.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/Paths.h"
#include "platform/win/Timer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>


TForm5* Form5 = nullptr;

namespace {

// The Windows virtual-key code for F9, which differs from Qt::Key_F9; eventFilter translates from
// one to the other.
constexpr int KeyF9 = 120;

// Held as text because the values go into line edits unchanged and are parsed only when read. The
// rows of the table must keep the order of the ComboBox3 items: index 3 is Letter and gives 8.5 by
// 11.
struct TPaperInches {
    const char* width;
    const char* height;
};

// Page-size list index to the hidden inch texts; "Variable" keeps them.
constexpr TPaperInches PaperInches[] = {
    {"8.3", "11.7"}, {"5.8", "8.3"}, {"11.7", "16.5"}, {"8.5", "11"}, {"8.5", "14"}, {"11", "17"},
};

QLabel* sectionLabel(QWidget* parent, const char* name, const QString& caption, int x, int y,
                     bool bold = true)
{
    QLabel* label = NewLabel(parent, name, caption);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    label->move(x, y);
    // Has to follow the font change, since bold text needs more width than plain text.
    label->adjustSize();
    return label;
}

void smallerText(QLabel* label)
{
    QFont font = label->font();
    // Works on the fractional size, so 10 points become 8.5 instead of a whole number.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->adjustSize();
}

QComboBox* newList(QWidget* parent, const char* name, const QStringList& items, int index)
{
    QComboBox* list = Named(new QComboBox(parent), name);
    list->addItems(items);
    list->setCurrentIndex(index);
    return list;
}

// Ignores blanks around the number. Text that still does not parse raises an Exception quoting it,
// so a caller never mistakes bad text for a size of 0.
double inchesOf(const QLineEdit* field)
{
    const std::string text = field->text().trimmed().toStdString();
    double value = 0;
    if (!TryStrToFloat(text, value))
        throw Exception("'" + text + "' is not a valid floating point value");
    return value;
}

} // namespace

TForm5::TForm5(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("Form5");
    setWindowTitle("Settings");
    setFixedSize(456, 433);

    QLabel* heading = sectionLabel(this, "Label1", "Leafmint Settings", 12, 8);
    QFont headingFont = heading->font();
    headingFont.setPointSize(headingFont.pointSize() + 3);
    heading->setFont(headingFont);
    heading->setStyleSheet("color: navy;");
    heading->adjustSize();

    // The builders create the controls that the handlers use through member pointers. The first
    // four fill the window from top to bottom at fixed coordinates, so a new row means moving
    // those below it and the window height. Edit2 and Edit3 come last, so ComboBox3Change must not
    // run before buildHiddenControls has finished.
    buildPageSection();
    buildSaveSection();
    buildPostScanSection();
    buildTransferSection();
    buildHiddenControls();

    // Key preview: the window sees every key of its controls first.
    qApp->installEventFilter(this);
}

void TForm5::buildPageSection()
{
    sectionLabel(this, "Label2", "PDF page size", 12, 40, false);
    ComboBox3 = newList(this, "ComboBox3",
                        {"A4", "A5", "A3", "Letter  8.5 x 11", "Legal  8.5 x 14", "Legder 11 x 17",
                         "Variable"},
                        3);
    ComboBox3->setGeometry(110, 36, 150, 22);
    // The activated signal comes from a choice by the user, not from setCurrentIndex. Code that
    // changes the list has to call ComboBox3Change itself, as Button3Click does.
    BindSignal(ComboBox3, &QComboBox::activated, [this] { ComboBox3Change(); });

    sectionLabel(this, "Label3", "Compression/Quality for Color & Greyscale Scans", 12, 66, false);
    sectionLabel(this, "Label4", "100= best quality & largest filesize", 12, 82, false);
    // Index 8 selects 80.
    ComboBox2 = newList(this, "ComboBox2",
                        {"5", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}, 8);
    ComboBox2->setGeometry(12, 100, 64, 22);
    CheckBox2 = newCheckBox("CheckBox2", "Use Smart Compression", 110, 102, false);
    // Stays hidden until F9 is pressed in this window.
    CheckBox2->setVisible(false);
    newRule(130);
}

void TForm5::buildSaveSection()
{
    sectionLabel(this, "Label5", "Save Settings", 12, 136);
    CheckBox5 = newCheckBox("CheckBox5", "Use a default save folder", 12, 154, false);
    CheckBox12 = newCheckBox("CheckBox12", "Use system save dialog", 232, 154, true);
    // This starting text doubles as the mark for no folder chosen: SaveFolder turns it into the
    // home directory.
    Edit1 = Named(new QLineEdit("C:\\", this), "Edit1");
    Edit1->setGeometry(12, 176, 330, 23);
    // Matches the unchecked CheckBox5, whose handler enables this field and the Browse button
    // together.
    Edit1->setEnabled(false);
    Button2 = Named(new QPushButton("Browse...", this), "Button2");
    Button2->setGeometry(350, 175, 94, 25);
    Button2->setEnabled(false);
    CheckBox7 = newCheckBox("CheckBox7", "Clear document after saving", 12, 204, true);
    CheckBox8 = newCheckBox("CheckBox8", "Open PDF after saving", 232, 204, false);
    newRule(228);
    BindSignal(CheckBox5, &QCheckBox::toggled, [this] { CheckBox5Click(); });
    BindSignal(Button2, &QPushButton::clicked, [this] { Button2Click(); });
}

void TForm5::buildPostScanSection()
{
    sectionLabel(this, "Label6", "Post Scan Settings", 12, 234);
    for (QLabel* line :
         {sectionLabel(this, "Label7",
                       "These options are applied after a scan is received from your scanner and "
                       "can be",
                       12, 252, false),
          sectionLabel(this, "Label8",
                       "useful to overide the default options set in your scanning drivers", 12, 266,
                       false)})
        smallerText(line);
    CheckBox4 = newCheckBox("CheckBox4", "Convert Color to Greyscale", 12, 286, false);
    CheckBox3 = newCheckBox("CheckBox3", "Auto Adjust image to PDF Size", 232, 286, true);
    newRule(310);
}

void TForm5::buildTransferSection()
{
    sectionLabel(this, "Label9", "Advanced Transfer Settings", 12, 316);
    smallerText(sectionLabel(this, "Label10", "(Do not adjust unless you have problems)", 216, 318,
                             false));
    CheckBox1 = newCheckBox("CheckBox1", "Correct negative image for B+W", 12, 336, false);
    CheckBox6 = newCheckBox("CheckBox6", "Use Native WIA 1.1 Transfer", 232, 336, false);
    CheckBox11 = newCheckBox("CheckBox11", "Keep Scanner Connection Open", 12, 358, false);
    CheckBox10 = newCheckBox("CheckBox10", "Twain v1.8 compatible", 232, 358, false);
    newRule(384);
    Button3 = Named(new QPushButton("Reset to Defaults", this), "Button3");
    Button3->setGeometry(12, 396, 130, 28);
    Button1 = Named(new QPushButton("Ok", this), "Button1");
    Button1->setGeometry(354, 396, 90, 28);
    // Unlike clicked, toggled also fires when code changes the box, which is why the handler
    // checks whether the window is visible.
    BindSignal(CheckBox6, &QCheckBox::toggled, [this] { CheckBox6Click(); });
    BindSignal(Button1, &QPushButton::clicked, [this] { Button1Click(); });
    BindSignal(Button3, &QPushButton::clicked, [this] { Button3Click(); });
}

void TForm5::buildHiddenControls()
{
    // Beyond the right edge: the window's fixed size keeps them out of reach.
    const int x = 480;
    sectionLabel(this, "Label11", "Wia Page Rejection", x, 40, false);
    // Index 7 selects 500.
    ComboBox1 = newList(this, "ComboBox1",
                        {"10", "25", "50", "100", "200", "300", "400", "500", "600", "700", "800",
                         "900", "1000", "1500", "2000", "3000", "4000", "5000"},
                        7);
    ComboBox1->setGeometry(x, 58, 80, 22);
    CheckBox9 = newCheckBox("CheckBox9", "File Transfer Mode", x, 90, false);
    CheckBox13 = newCheckBox("CheckBox13", "unsed", x, 112, false);
    CheckBox13->setVisible(false);
    sectionLabel(this, "Label12", "Do not enable unless you have problems scanning large DPI pages",
                 x, 136, false);
    sectionLabel(this, "Label13",
                 "If you experience problems when using your scanners document feeder", x, 160,
                 false);
    sectionLabel(this, "Label14", "and your scanner is WIA compatible then you can try this option",
                 x, 176, false);
    newRule(84, x, 300);
    newRule(152, x, 300);

    // The starting sizes agree with Letter, the entry ComboBox3 starts on, because building the
    // list does not run ComboBox3Change.
    Edit2 = Named(new QLineEdit("8.5", this), "Edit2");
    Edit3 = Named(new QLineEdit("11", this), "Edit3");
    for (QLineEdit* inches : {Edit2, Edit3}) {
        // Read-only stops typing but not setText, through which ComboBox3Change fills the fields.
        inches->setReadOnly(true);
        inches->setVisible(false);
    }
}

QCheckBox* TForm5::newCheckBox(const char* name, const QString& caption, int x, int y, bool checked)
{
    QCheckBox* box = Named(new QCheckBox(caption, this), name);
    // Set before the callers connect any signal, so the starting state triggers no handler.
    box->setChecked(checked);
    // The width suits two columns: a box at x 12 ends at 228, just short of the second column at
    // 232.
    box->setGeometry(x, y, 216, 19);
    return box;
}

QFrame* TForm5::newRule(int y, int x, int width)
{
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(x, y, width, 4);
    return rule;
}

double TForm5::PaperWidthInches() const
{
    return inchesOf(Edit2);
}

double TForm5::PaperHeightInches() const
{
    return inchesOf(Edit3);
}

// A field holding just the C: root, in either case and with or without outer blanks, gives the
// home directory. Other text is returned as typed, blanks included, and an empty field gives an
// empty string. CheckBox5 is not consulted here, so whether the default folder applies is up to
// the caller.
std::string TForm5::SaveFolder() const
{
    const QString folder = Edit1->text();
    if (folder.trimmed().compare("C:\\", Qt::CaseInsensitive) == 0)
        return HomeDirectory();
    return folder.toStdString();
}

// No values are copied out: closing hides the window and the controls keep their state.
void TForm5::Button1Click()
{
    FormScan->hide_controls();
    close();
}

void TForm5::Button2Click()
{
    // If the picker throws, the exception ends here and Edit1 keeps its old folder.
    try {
        std::string folder;
        BrowseForFolder("Select Folder", "", true, folder);
        // A cancelled picker gives no folder: the old one stays.
        if (!folder.empty())
            Edit1->setText(QString::fromStdString(folder));
    } catch (...) {
    }
}

void TForm5::Button3Click()
{
    // Any answer other than Yes leaves the options untouched.
    if (MessageBox(this, "Reset all options to default", "", MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    ComboBox3->setCurrentIndex(3);
    // The inch fields follow the page size, so the WIA road scans the new size.
    ComboBox3Change();
    ComboBox2->setCurrentIndex(8);
    CheckBox2->setChecked(false);
    // Boxes that really change state emit toggled, so clearing this one also disables the folder
    // field and Browse. The folder text itself is kept. In the same way, clearing CheckBox6 while
    // the window is visible enables the main form's Timer1.
    CheckBox5->setChecked(false);
    CheckBox8->setChecked(false);
    CheckBox4->setChecked(false);
    CheckBox1->setChecked(false);
    CheckBox6->setChecked(false);
    CheckBox7->setChecked(true);
    CheckBox3->setChecked(true);
    CheckBox10->setChecked(true);
    CheckBox11->setChecked(true);
    CheckBox12->setChecked(true);
}

void TForm5::CheckBox5Click()
{
    const bool useFolder = CheckBox5->isChecked();
    Edit1->setEnabled(useFolder);
    Button2->setEnabled(useFolder);
}

void TForm5::CheckBox6Click()
{
    // Changes made by code while the window is hidden stop here and do not reach the main form.
    if (!isVisible())
        return;
    if (CheckBox6->isChecked()) {
        // GetBestWiaDevice may be unset, so it is tested before the call.
        if (FormScan->GetBestWiaDevice)
            FormScan->GetBestWiaDevice();
    } else {
        FormScan->Timer1->SetEnabled(true);
    }
}

void TForm5::ComboBox3Change()
{
    const int index = ComboBox3->currentIndex();
    // The index is -1 when nothing is selected, and Variable has index 6, one past the six rows;
    // both leave the inch fields alone. Index 1, A5, writes 5.8 and 8.3.
    if (index < 0 || index >= int(std::size(PaperInches)))
        return;
    Edit2->setText(PaperInches[index].width);
    Edit3->setText(PaperInches[index].height);
}

void TForm5::FormShow()
{
    // Brings the folder field and Browse into line with CheckBox5 at each show, even if no toggled
    // signal did so before.
    CheckBox5Click();
}

// Takes a Windows key code, with 0 standing for keys other than F9. Once shown, the box stays
// visible, so repeated calls change nothing.
void TForm5::FormKeyDown(int key)
{
    // Showing the box is all: hiding and showing the window would end its modal run.
    if (key == KeyF9)
        CheckBox2->setVisible(true);
}

bool TForm5::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the events of every object in the application. The isWidgetType test must
    // come before the cast, as key events also reach objects that are not widgets. Comparing
    // window() with this accepts the dialog and the controls inside it. A key that a control
    // ignores passes again for its parent, so the handler must tolerate repeats.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this) {
        const int key = static_cast<QKeyEvent*>(event)->key() == Qt::Key_F9 ? KeyF9 : 0;
        RunGuarded([this, key] { FormKeyDown(key); });
    }
    // The key is not consumed here, so the focused control still receives it.
    return QDialog::eventFilter(watched, event);
}

void TForm5::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    CenterOnScreen(this);
    RunGuarded([this] { FormShow(); });
}
