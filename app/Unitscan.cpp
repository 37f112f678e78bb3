/*
 * Builds the main window and answers its events: the constructor creates controls, page list and
 * timers, hands the finished form to the PDF, OCR and scan connectors, and ends in FormCreate. The
 * page list EN1 holds thumbnails with page file names while the full pages lie in those files, so
 * rotating or loading pages has to keep both in step. ScanSave is asked before pages change, a
 * scan starts or the window closes, and its OnChange leads to UpdateActions, which enables the
 * buttons. Settings are text values under one registry key, loaded in three groups on the first
 * activation and written back as one batch. Both directions reach the controls through the globals
 * FormScan and Form5, which must be set by then.
 */
#include "app/Unitscan.h"

#include "acquire/ivmio.h"
#include "acquire/ivwia.h"
#include "app/FileDialogU.h"
#include "app/Handlers.h"
#include "app/PageCorrections.h"
#include "app/PdfOutput.h"
#include "app/ScanRoad.h"
#include "app/Unit2.h"
#include "app/Unit5.h"
#include "app/UnitTwain.h"
#include "platform/imvane/MViewWidget.h"
#include "platform/imvane/TiffWriter.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/AtomicFile.h"
#include "platform/vcl/Conversions.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/Paths.h"
#include "platform/win/Shell.h"
#include "platform/win/Timer.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cfenv>

// Back to zero in FormCreate and when the whole document is cleared; deleting single pages leaves
// it as it is.
int PageCounter = 0;
int PreviewCounter = 0;
// A latch: FormActivate sets it to 1 before loading, so later activations do not overwrite what
// the user has chosen since.
unsigned char SettingsLoaded = 0;
// Ends in a slash, so file names are appended directly: "/tmp/" and "twain.bmp" give
// "/tmp/twain.bmp".
std::string TempPrefix;
int DiscoveryTicks = 0;
int WiaDeviceIndex = 0;
// The settings functions use this pointer without a null test, so it must be set before the first
// activation runs LoadSettings.
TFormScan* FormScan = nullptr;

namespace {

// Colour 5844224 of the page list: red 0, green 45, blue 89 (0x00BBGGRR).
constexpr uint32_t PageListColour = 5844224;
// Also in 0x00BBGGRR order, so the high byte is the blue part: this is pure blue, not red.
constexpr uint32_t SelectionBlue = 0xFF0000;

// A vertical gradient on a small square. Its size need not match the place it fills, because
// newPicture stretches it.
QPixmap bandPicture(const QColor& from, const QColor& to)
{
    QPixmap picture(64, 64);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, 64);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(picture.rect(), gradient);
    return picture;
}

QLabel* newPicture(QWidget* parent, const char* name, const QPixmap& picture)
{
    QLabel* image = NewLabel(parent, name, QString());
    image->setPixmap(picture);
    image->setScaledContents(true);
    return image;
}

// A three-quarter arc ending in an arrow head: counter-clockwise for Rotate
// Left; Rotate Right is its mirror image.
QIcon rotateGlyph(bool clockwise)
{
    QImage glyph(24, 24, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0, 45, 89);
    painter.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // starts at -60 and sweeps 240 degrees to 180, which is the point (5, 12) on the left, where
    // the arrow head drawn below points down.
    painter.drawArc(QRectF(5, 5, 14, 14), -60 * 16, 240 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPolygon(QPolygonF({QPointF(1.5, 11), QPointF(8.5, 11), QPointF(5, 16.5)}));
    // Painting must be over before the image is mirrored or copied into a pixmap.
    painter.end();
    return QIcon(QPixmap::fromImage(clockwise ? glyph.mirrored(true, false) : glyph));
}

QIcon deleteGlyph()
{
    QPixmap glyph(24, 24);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(6, 6, 18, 18);
    painter.drawLine(18, 6, 6, 18);
    return QIcon(glyph);
}

QToolButton* newButton(QWidget* parent, const char* name, const QString& caption,
                       const QString& hint)
{
    QToolButton* button = Named(new QToolButton(parent), name);
    button->setText(caption);
    button->setToolTip(hint);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

QToolButton* newGlyphButton(QWidget* parent, const char* name, const QIcon& glyph,
                            const QString& hint)
{
    QToolButton* button = newButton(parent, name, QString(), hint);
    button->setIcon(glyph);
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

// A template, so that QComboBox and TCloseUpComboBox are set up alike and the caller gets the
// exact type back, which it needs to bind closedUp. The index is set before any signal is bound.
template <class List>
List* newList(QWidget* parent, const char* name, const QStringList& items, int index,
              const QString& hint)
{
    List* list = Named(new List(parent), name);
    list->addItems(items);
    list->setCurrentIndex(index);
    list->setToolTip(hint);
    return list;
}

QCheckBox* newCheckBox(QWidget* parent, const char* name, const QString& caption,
                       const QString& hint, bool checked)
{
    QCheckBox* box = Named(new QCheckBox(caption, parent), name);
    box->setToolTip(hint);
    box->setChecked(checked);
    return box;
}

void whiteText(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    widget->setPalette(palette);
}

// The Windows "c:" of the test hook: the temporary folder's fallback.
std::string fallbackFolder()
{
    // getenv gives null for an unset variable, which must not reach std::string; unset and blank
    // both end as "/tmp".
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string trimmed = TrimBlanks(tmpdir ? tmpdir : "");
    return trimmed.empty() ? "/tmp" : trimmed;
}

} // namespace

// The order matters: EN1 exists before IO1 attaches to it, all controls and timers exist before
// the connectors receive the form, and FormCreate comes last because it starts Timer1.
TFormScan::TFormScan(QWidget* parent) : QWidget(parent)
{
    setObjectName("FormScan");
    setWindowTitle(" Quorbel Leafmint");
    resize(782, 512);
    EN1 = new TImvaneMView;
    IO1 = std::make_unique<TImvaneMIO>();
    IO1->SetAttachedMView(EN1);
    save1 = std::make_unique<TSaveDialog>(this);
    save1->DefaultExt = "pdf";
    save1->Filter = "Adobe PDF|*.pdf|All Files|*.*";
    save1->OverwritePrompt = true;

    buildTopBand();
    buildPageActions();
    buildPageList();
    buildBottomRow();
    buildHiddenButtons();
    buildTimers();
    ConnectPdfOutput(*this);
    ConnectOcr(*this);
    ConnectScanRoad(*this);
    // Set only now, since UpdateActions touches buttons from several of the build steps and the
    // DeletePage1 menu entry.
    ScanSave.OnChange = [this] { UpdateActions(); };
    FormCreate();
}

TFormScan::~TFormScan()
{
    // The widget and the acquisition front watch the model: they go first.
    IO1.reset();
    // EN1View is a child widget that Qt would otherwise delete in the base destructor, after EN1
    // is gone. Deleting it here takes it out of the parent's children, so it is not deleted twice.
    delete EN1View;
    delete EN1;
}

void TFormScan::buildTopBand()
{
    QLabel* band = newPicture(this, "Image1", bandPicture(QColor(0, 45, 89), QColor(0, 90, 160)));
    layout_.place(band, {0, 0, 782, 64}, akLeft | akTop | akRight);

    SpeedButton13 = newButton(this, "SpeedButton13", "Select", "Select scanner to use");
    layout_.place(SpeedButton13, {10, 18, 70, 28});
    Label2 = NewLabel(this, "Label2", "Searching for Devices...");
    whiteText(Label2);
    layout_.place(Label2, {90, 24, 196, 17});

    Label1 = NewLabel(this, "Label1", "Settings:");
    whiteText(Label1);
    layout_.place(Label1, {290, 24, 58, 17}, akTopRight);
    ComboBox2 = newList<TCloseUpComboBox>(this, "ComboBox2", {"Black & White", "Greyscale", "Color"},
                                          0, "Default color mode");
    layout_.place(ComboBox2, {350, 20, 112, 24}, akTopRight);
    ComboBox3 = newList<QComboBox>(this, "ComboBox3",
                                   {"Lighter -5", "Lighter -4", "Lighter -3", "Lighter -2",
                                    "Lighter -1", "Normal", "Darker +1", "Darker +2", "Darker +3",
                                    "Darker +4", "Darker +5"},
                                   5, "Scan Density");
    layout_.place(ComboBox3, {466, 20, 96, 24}, akTopRight);
    // The settings store the position in the list, not the text: 3 means 300 DPI and 6 means Auto.
    // Inserting or reordering items here, or in ComboBox2 and ComboBox3, would change the meaning
    // of values already saved.
    ComboBox1 = newList<TCloseUpComboBox>(
        this, "ComboBox1",
        {"100  DPI", "150  DPI", "200  DPI", "300  DPI", "400  DPI", "600  DPI", "Auto"}, 6,
        "Default scanning resolution in dots per inch (DPI)");
    layout_.place(ComboBox1, {566, 20, 90, 24}, akTopRight);
    // They start hidden; hide_controls sets their visibility from CheckBox2.
    for (QWidget* hidden : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(ComboBox1),
                            static_cast<QWidget*>(ComboBox2), static_cast<QWidget*>(ComboBox3)})
        hidden->setVisible(false);

    SpeedButton7 = newButton(this, "SpeedButton7", "Help", "Open Help Guide");
    layout_.place(SpeedButton7, {664, 18, 52, 28}, akTopRight);
    SpeedButton11 = newButton(this, "SpeedButton11", "Exit", "Exit Leafmint");
    layout_.place(SpeedButton11, {722, 18, 52, 28}, akTopRight);

    BindSignal(ComboBox1, &TCloseUpComboBox::closedUp, [this] { ComboBox1CloseUp(); });
    BindSignal(ComboBox2, &TCloseUpComboBox::closedUp, [this] { ComboBox2CloseUp(); });
    BindSignal(SpeedButton7, &QToolButton::clicked, [this] { SpeedButton7Click(); });
    BindSignal(SpeedButton11, &QToolButton::clicked, [this] { SpeedButton11Click(); });
}

void TFormScan::buildPageActions()
{
    QLabel* area = newPicture(this, "Image2", bandPicture(QColor(70, 110, 150), QColor(20, 50, 90)));
    layout_.place(area, {0, 64, 782, 448}, akAll);
    // The picture fills everything below the top band, so it goes to the bottom of the stacking
    // order and the controls stay visible above it.
    area->lower();

    Label3 = NewLabel(this, "Label3", "0 Pages");
    whiteText(Label3);
    QFont countFont = Label3->font();
    countFont.setBold(true);
    Label3->setFont(countFont);
    // A QLabel has no double-click signal, so eventFilter catches the event and calls
    // Label3DblClick.
    Label3->installEventFilter(this);
    layout_.place(Label3, {10, 76, 150, 17});
    Label4 = NewLabel(this, "Label4", "Processing...");
    Label4->setStyleSheet("color: red; font-weight: bold;");
    Label4->setVisible(false);
    layout_.place(Label4, {170, 76, 110, 17});

    SpeedButton3 = newGlyphButton(this, "SpeedButton3", rotateGlyph(false), "Rotate Left");
    layout_.place(SpeedButton3, {470, 70, 30, 30}, akTopRight);
    SpeedButton4 = newGlyphButton(this, "SpeedButton4", rotateGlyph(true), "Rotate Right");
    layout_.place(SpeedButton4, {504, 70, 30, 30}, akTopRight);
    SpeedButton6 = newGlyphButton(this, "SpeedButton6", deleteGlyph(), "Delete Selected Page");
    layout_.place(SpeedButton6, {538, 70, 30, 30}, akTopRight);
    SpeedButton5 = newButton(this, "SpeedButton5", "Clear Document", "Delete All Pages");
    layout_.place(SpeedButton5, {574, 70, 108, 30}, akTopRight);
    SpeedButton10 = newButton(this, "SpeedButton10", "Settings", "Open program settings");
    layout_.place(SpeedButton10, {686, 70, 88, 30}, akTopRight);

    BindSignal(SpeedButton3, &QToolButton::clicked, [this] { SpeedButton3Click(); });
    BindSignal(SpeedButton4, &QToolButton::clicked, [this] { SpeedButton4Click(); });
    BindSignal(SpeedButton6, &QToolButton::clicked, [this] { SpeedButton6Click(); });
    BindSignal(SpeedButton5, &QToolButton::clicked, [this] { SpeedButton5Click(); });
    BindSignal(SpeedButton10, &QToolButton::clicked, [this] { SpeedButton10Click(); });
}

void TFormScan::buildPageList()
{
    TIVViewLook look;
    look.Background = PageListColour;
    look.ThumbnailsBackground = PageListColour;
    look.ThumbnailsBorderColor = PageListColour;
    look.VertBorder = 8;
    look.SelectionWidth = 3;
    look.SelectionColor = SelectionBlue;
    look.Flat = true;
    EN1->SetLook(look);
    EN1->SetThumbWidth(200);
    EN1->SetThumbHeight(200);

    // The widget only displays the model EN1, which is created separately and must outlive it.
    EN1View = Named(new TImvaneMViewWidget(*EN1, this), "EN1");
    layout_.place(EN1View, {8, 106, 766, 354}, akAll);

    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    SaveSelectedPage1 = Named(PopupMenu1->addAction("Save selected page"), "SaveSelectedPage1");
    DeletePage1 = Named(PopupMenu1->addAction("Delete selected page"), "DeletePage1");
    Cancel1 = Named(PopupMenu1->addAction("Cancel"), "Cancel1");
    // Without this policy Qt does not emit customContextMenuRequested. The signal gives a position
    // inside the widget, while popup wants screen coordinates, hence mapToGlobal.
    EN1View->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(EN1View, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(EN1View->mapToGlobal(at)); });
    BindSignal(SaveSelectedPage1, &QAction::triggered, [this] { SaveSelectedPage1Click(); });
    BindSignal(DeletePage1, &QAction::triggered, [this] { DeletePage1Click(); });
}

void TFormScan::buildBottomRow()
{
    SpeedButton1 = newButton(this, "SpeedButton1", "Scan", "Start Scanning");
    QFont scanFont = SpeedButton1->font();
    scanFont.setBold(true);
    SpeedButton1->setFont(scanFont);
    // Stays off until Timer5 has fired, 5.5 seconds after the start, and ScanSave allows a scan;
    // UpdateActions tests both.
    SpeedButton1->setEnabled(false);
    layout_.place(SpeedButton1, {10, 468, 90, 36}, akBottomLeft);
    CheckBox1 = newCheckBox(this, "CheckBox1", "Auto Feed",
                            "Use your scanners document feeder (if available)", true);
    whiteText(CheckBox1);
    layout_.place(CheckBox1, {110, 466, 150, 19}, akBottomLeft);
    CheckBox2 = newCheckBox(this, "CheckBox2", "Use Scanner's Dialog",
                            "Show or hide your selected scanners settings dialog", false);
    whiteText(CheckBox2);
    layout_.place(CheckBox2, {110, 487, 150, 19}, akBottomLeft);

    Label5 = NewLabel(this, "Label5", "Press Scan again to add more pages to this PDF");
    whiteText(Label5);
    Label5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label5->setVisible(false);
    layout_.place(Label5, {262, 478, 304, 17}, akBottomRight);
    SpeedButton12 = newButton(this, "SpeedButton12", "Preview",
                              "Send document to default PDF reader to email or print");
    layout_.place(SpeedButton12, {574, 468, 96, 36}, akBottomRight);
    SpeedButton2 = newButton(this, "SpeedButton2", "Save PDF", "Save scanned PDF");
    layout_.place(SpeedButton2, {678, 468, 96, 36}, akBottomRight);

    // toggled fires for changes made by code as well, so a loaded "dialog" value that differs from
    // the box shows or hides the options just as a click does.
    BindSignal(CheckBox2, &QCheckBox::toggled, [this] { CheckBox2Click(); });
}

void TFormScan::buildHiddenButtons()
{
    Button3 = Named(new QPushButton("Scan WIA", this), "Button3");
    Button1 = Named(new QPushButton("imvane scan", this), "Button1");
    Button2 = Named(new QPushButton("Focus", this), "Button2");
    SpeedButton8 = newButton(this, "SpeedButton8", "OCR", QString());
    SpeedButton9 = newButton(this, "SpeedButton9", "Edit Text", QString());
    // The five buttons stand 74 pixels apart, at 300, 374, 448, 522 and 596. Hidden buttons still
    // answer click() from code.
    int x = 300;
    for (QWidget* hidden : std::initializer_list<QWidget*>{Button3, Button1, Button2, SpeedButton8,
                                                          SpeedButton9}) {
        layout_.place(hidden, {x, 440, 70, 24}, akBottomLeft);
        hidden->setVisible(false);
        x += 74;
    }
    BindSignal(Button1, &QPushButton::clicked, [this] { Button1Click(); });
}

// Timer1 is left off for FormCreate to start, and Timer3 stays off here. Timer5 runs from now on,
// so its handler is set before it is enabled.
void TFormScan::buildTimers()
{
    Timer1 = std::make_unique<TTimer>();
    Timer1->SetInterval(4500);
    Timer1->SetEnabled(false);
    Timer3 = std::make_unique<TTimer>();
    Timer3->SetInterval(100);
    Timer3->SetEnabled(false);
    Timer5 = std::make_unique<TTimer>();
    Timer5->SetInterval(5500);
    Timer5->SetOnTimer([this] { Timer5Timer(); });
    Timer5->SetEnabled(true);
}

void TFormScan::FormCreate()
{
    // All floating-point exceptions masked, round to nearest: the default state.
    std::fesetenv(FE_DFL_ENV);
    Timer1->SetEnabled(true);
    PageCounter = 0;
    DiscoveryTicks = 0;
    PreviewCounter = 0;
    SettingsLoaded = 0;
    TempPrefix = TempEnvironmentValue() + "/";
}

// Reached from the call that showEvent posts and from every gain of activation; only the first one
// gets past the latch.
void TFormScan::FormActivate()
{
    if (SettingsLoaded == 1)
        return;
    // Set before the loading, so a load that fails is not tried again at the next activation.
    SettingsLoaded = 1;
    WiaDeviceIndex = 0;
    try {
        LoadSettings();
    } catch (...) {
    }
    Label3->setText("0 Page PDF");
}

void TFormScan::FormResize()
{
    // The limits of 350 and 600 apply to the outer frame, but resize() takes the inner size, so
    // the decoration is subtracted. With 30 pixels of decoration a frame of 340 gives an inner
    // height of 320 and a frame of 350. The resize event this causes then finds the limit met,
    // which ends the recursion.
    const QSize frame = frameGeometry().size();
    const QSize extra = frame - size();
    if (frame.height() < 350)
        resize(width(), 350 - extra.height());
    if (frame.width() < 600)
        resize(600 - extra.width(), height());
    // Thumbnails follow the height of the list: at the design height of 354 they become 314 high
    // and 294 wide.
    EN1->SetThumbHeight(EN1View->height() - 40);
    EN1->SetThumbWidth(EN1->ThumbHeight() - 20);
}

void TFormScan::hide_controls()
{
    const bool scannerDialog = CheckBox2->isChecked();
    for (QWidget* option : std::initializer_list<QWidget*>{Label1, ComboBox1, ComboBox2, ComboBox3,
                                                          CheckBox1})
        option->setVisible(!scannerDialog);
    // Form5 is tested because CheckBox2 can change before that form exists. Its CheckBox6, saved
    // as "nativewia", hides Auto Feed while the other options stay visible.
    if (!scannerDialog && Form5 && Form5->CheckBox6->isChecked())
        CheckBox1->setVisible(false);
}

void TFormScan::CheckBox2Click()
{
    hide_controls();
}

void TFormScan::SpeedButton3Click()
{
    RotatePage(90);
}

void TFormScan::SpeedButton4Click()
{
    RotatePage(270);
}

// The angle counts counter-clockwise: Rotate Left passes 90, and Rotate Right passes 270, which is
// a quarter turn the other way.
void TFormScan::RotatePage(double angle)
{
    if (!ScanSave.MayChangePages() || EN1->EntryCount() == 0 || EN1->SelectedEntry() < 0)
        return;
    // Lives until the method returns, so the owner counts the page action as running on every way
    // out, failures included.
    TScanSaveOwner::TRun work(ScanSave, TWork::PageAction);
    Label4->setVisible(true);
    // Lets Label4 appear before the work blocks the event loop.
    ProcessMessages();
    try {
        // Read after ProcessMessages, because the events handled there may have changed the
        // selection or the list; hence the second test of what was checked at the top.
        const int index = EN1->SelectedEntry();
        const TIVBitmap* shown = EN1->SelectedEntryBitmap();
        if (index < 0 || !shown)
            throw Exception("No page selected");
        TImvane thumbnail;
        thumbnail.Bitmap() = *shown;
        thumbnail.Proc().Rotate(angle);
        // The page file first (written beside and renamed over), the thumbnail
        // only once it is turned: a failure leaves both as they were.
        const std::string pageFile = EN1->EntryFileName(index);
        // An entry without a page file gets only its thumbnail turned.
        if (!pageFile.empty()) {
            TImvane page;
            page.IO().LoadBmpFile(pageFile);
            page.Proc().Rotate(angle);
            page.IO().SaveBmpFile(pageFile);
        }
        EN1->SetEntryBitmap(index, thumbnail.Bitmap());
        EN1->Update();
    } catch (...) {
    }
    Label4->setVisible(false);
}

void TFormScan::SpeedButton6Click()
{
    if (!ScanSave.MayChangePages() || EN1->EntryCount() == 0)
        return;
    if (MessageBox(this, "Delete Page, are you sure ?", "Confirm", MB_OKCANCEL) != IDOK)
        return;
    // Looked at only after the question has been answered. With no page selected nothing is
    // deleted, even after OK.
    if (EN1->SelectedEntry() >= 0) {
        try {
            EN1->DeleteEntry(EN1->SelectedEntry());
        } catch (...) {
        }
    }
    // Outside the try block, so the label shows the true count whether or not the deletion worked.
    ShowPageCount();
    if (EN1->EntryCount() == 0)
        Label5->setVisible(false);
}

void TFormScan::SpeedButton5Click()
{
    if (!ScanSave.MayChangePages() || EN1->EntryCount() == 0)
        return;
    if (MessageBox(this, "Clear this document, are you sure", "Confirm", MB_OKCANCEL) != IDOK)
        return;
    // The counters are reset only after the entries are gone: if ClearEntries raises, they still
    // belong to the pages that remain.
    try {
        EN1->ClearEntries();
        ShowPageCount();
        Label5->setVisible(false);
        OcrDone = 0;
        PageCounter = 0;
    } catch (...) {
    }
}

void TFormScan::SpeedButton7Click()
{
    try {
        const std::string programFolder = QCoreApplication::applicationDirPath().toStdString();
        ShellOpen(JoinPath(programFolder, "help.chm"));
    } catch (...) {
    }
}

void TFormScan::SpeedButton10Click()
{
    // exec returns when the dialog closes and its result is not looked at, so the settings are
    // written however it was closed.
    Form5->exec();
    SaveSettings();
}

// While a save runs Exit waits for it; a running scan ends with the program
// (FormClose), its source closed and its dialog gone. Saving first during a
// scan ends the scan, saves once it has returned, and then exits; a save
// that does not happen leaves the window open, as it does without a scan.
void TFormScan::SpeedButton11Click()
{
    // True means that a save is running and that the callback will press Exit again later, so
    // nothing more may happen in this call.
    if (ScanSave.WaitForSave([this] { SpeedButton11Click(); }))
        return;
    // Before the question, so the settings are kept whichever answer follows.
    SaveSettings();
    if (EN1->EntryCount() >= 1
        && MessageBox(this, "Do you want to save this PDF before quiting", "Confirm", MB_YESNO)
               == IDYES) {
        // Taken now, because the scan is already over when the callback runs and the owner could
        // no longer tell it.
        const bool scanning = ScanSave.Running(TWork::Scan);
        if (!ScanSave.EndScanThen([this, scanning] {
                if (SavePdf() && scanning)
                    close();
            }))
            SpeedButton2->click();
        // No close here: after Yes the window closes only by way of the save.
        return;
    }
    close();
}

void TFormScan::Label3DblClick()
{
    // Pages inserted in the middle would shift the pages a save has taken.
    if (!ScanSave.MayChangePages())
        return;
    const std::string testFile = JoinPath(fallbackFolder(), "test.tif");
    if (!QFile::exists(QString::fromStdString(testFile)))
        return;
    // Pages are expected to go in at the selected entry, or at the end without a selection. With 5
    // entries, entry 2 selected and a file of 3 pages, first is 2 and the new entries are 2 to 4.
    const int before = EN1->EntryCount();
    const int first = EN1->SelectedEntry() >= 0 ? EN1->SelectedEntry() : before;
    try {
        IO1->LoadPagesFromFile(testFile);
    } catch (...) {
        // The pages read before a damaged one stay.
    }
    // The count is the growth of the list, not the page count of the file, so it is also right
    // after a load that stopped half way.
    GiveLoadedPagesFiles(testFile, first, EN1->EntryCount() - before);
}

void TFormScan::GiveLoadedPagesFiles(const std::string& tiffFile, int first, int count)
{
    // Entry first + page belongs to TIFF page number page. When one fails, it and the later ones
    // are deleted from the last backwards, so the indexes still to be deleted do not shift: with 4
    // pages and a failure at page 1, entries first + 3, first + 2 and first + 1 go and page 0
    // stays.
    for (int page = 0; page < count; ++page) {
        try {
            TImvane full;
            full.IO().LoadTiffFile(tiffFile, page);
            const std::string pageFile = NextPageFile();
            full.IO().SaveBmpFile(pageFile);
            EN1->SetEntryFileName(first + page, pageFile);
        } catch (...) {
            // An entry without its page file would be left out of the PDF.
            for (int left = count - 1; left >= page; --left)
                EN1->DeleteEntry(first + left);
            break;
        }
    }
    ShowPageCount();
    Label5->setVisible(EN1->EntryCount() > 0);
}

void TFormScan::DeletePage1Click()
{
    // Through the button, so the menu gets the same question and checks, and does nothing while
    // the button is disabled.
    SpeedButton6->click();
}

void TFormScan::SaveSelectedPage1Click()
{
    // May be unset; calling an empty std::function would raise.
    if (save1page)
        save1page();
}

void TFormScan::ComboBox1CloseUp()
{
    // Takes the focus from the closed list, so that arrow keys no longer change the chosen value.
    EN1View->setFocus();
}

void TFormScan::ComboBox2CloseUp()
{
    EN1View->setFocus();
}

void TFormScan::Timer5Timer()
{
    // Switched off first, so this happens once. From here on Scan depends on ScanSave alone.
    Timer5->SetEnabled(false);
    scanReady_ = true;
    UpdateActions();
}

void TFormScan::ApplicationEvents1Exception(void*, const std::exception& error)
{
    const std::string message = error.what();
    // Such messages are not shown to the user, but they are still stored as "lasterror" below.
    if (message.find("Access violation") == std::string::npos)
        ShowMessage(message);
    WriteSetting("lasterror", message);
}

void TFormScan::TwainAcquireBitmap(const TIVBitmap& bitmap)
{
    // One file serves every call and is overwritten each time. The entry gets what reading the
    // file yields, not the bitmap that was passed in.
    const std::string transferFile = TempPrefix + "twain.bmp";
    TImvane transfer;
    transfer.Bitmap() = bitmap;
    transfer.IO().SaveBmpFile(transferFile);
    TImvane page;
    page.IO().LoadBmpFile(transferFile);
    // The entry is appended only after the file has been read back, so a failure on the way leaves
    // no empty entry in the list.
    EN1->SetEntryBitmap(EN1->AppendEntry(), page.Bitmap());
    ShowPageCount();
}

void TFormScan::Exit1Click()
{
    ScanSave.EndProgram();
}

void TFormScan::Button1Click()
{
    if (!ScanSave.MayScan())
        return;
    // Marks a scan as running until the method returns, which spans the whole AcquirePages call.
    TScanSaveOwner::TRun scan(ScanSave, TWork::Scan);
    IO1->TwainParams.VisibleDialog = CheckBox2->isChecked();
    // Appended, as the page handlers correct the last entry.
    EN1->DeselectAll();
    IO1->AcquirePages(saTwain);
    show();
}

void TFormScan::SavePagesAsTiff()
{
    // Only the text "Color" counts as colour; "Greyscale" takes the one-bit path below, as "Black
    // & White" does.
    const bool colour = ComboBox2->currentText() == "Color";
    TMemoryStream file;
    TIVTiffWriter writer(file);
    for (int index = 0; index < EN1->EntryCount(); ++index) {
        TIOParamsVals& params = *IO1->PageParams(index);
        // Group 4 fax coding knows only black and white, so the samples and the bits per sample
        // must be set to 1 along with it.
        if (!colour) {
            params.TiffCompression = ioTIFF_G4FAX;
            params.SamplesPerPixel = 1;
            params.BitsPerSample = 1;
        }
        // The page as scanned: the list holds thumbnails only.
        TImvane page;
        page.IO().LoadBmpFile(EN1->EntryFileName(index));
        writer.AddPage(page.Bitmap(), params);
    }
    writer.Finish();
    // The TIFF is built in memory and written in one step. A page that cannot be read raises
    // before this point, so an earlier TessScan.tif and the page list stay untouched; the list is
    // emptied only after the write.
    WriteFileReplacing(TempPrefix + "TessScan.tif", file.Memory(), file.Size());
    Label3->setText("PDF Saved");
    EN1->ClearEntries();
    close();
}

void TFormScan::ShowPageCount()
{
    Label3->setText(QString::number(EN1->EntryCount()) + " Page PDF");
}

// Runs on each change that ScanSave reports and once from Timer5. The handlers for scanning,
// rotating and deleting ask ScanSave again, so the state of a button is not their only check.
void TFormScan::UpdateActions()
{
    SpeedButton1->setEnabled(scanReady_ && ScanSave.MayScan());
    SpeedButton13->setEnabled(ScanSave.MaySelect());
    for (QWidget* action : std::initializer_list<QWidget*>{SpeedButton3, SpeedButton4, SpeedButton5,
                                                          SpeedButton6})
        action->setEnabled(ScanSave.MayChangePages());
    DeletePage1->setEnabled(ScanSave.MayChangePages());
    for (QWidget* save : std::initializer_list<QWidget*>{SpeedButton2, SpeedButton12})
        save->setEnabled(ScanSave.MaySave());
}

void TFormScan::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Before FormResize, which takes the thumbnail size from the new height of EN1View.
    layout_.apply(size());
    RunGuarded([this] { FormResize(); });
}

void TFormScan::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shownOnce_)
        return;
    // Set on the first show, so a later one neither moves a window the user has placed nor posts
    // another activation.
    shownOnce_ = true;
    CenterOnScreen(this);
    // A bare X server sends no activation: the first show stands in for it.
    QTimer::singleShot(0, this, [this] { RunGuarded([this] { FormActivate(); }); });
}

void TFormScan::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Qt sends this event for losing activation as well; isActiveWindow leaves only the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        RunGuarded([this] { FormActivate(); });
}

// Every road of closing ends the program through the owner, so a running
// scan ends too; while a save runs the window stays until the save is over.
void TFormScan::closeEvent(QCloseEvent* event)
{
    // While a save runs the event is refused, and the callback closes the window again once the
    // save is over.
    if (ScanSave.WaitForSave([this] { close(); })) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    ScanSave.EndProgram();
}

bool TFormScan::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label3 && event->type() == QEvent::MouseButtonDblClick) {
        RunGuarded([this] { Label3DblClick(); });
        // True ends the handling here, so the label itself does not see the double click.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

const char* const SettingsKey = "\\Software\\Quorbel\\leafmint\\settings";
// A position in the list of Form5->ComboBox2, not a quality value.
constexpr int DefaultJpegQualityIndex = 8;

std::string setting(const std::string& name)
{
    // Stays empty when the value is missing or cannot be read. loadCheck takes that as unticked,
    // while StrToInt in loadIndex raises and so ends the loading.
    std::string value;
    ReadSetting(name, value);
    return value;
}

void loadCheck(QCheckBox* box, const std::string& name)
{
    // Overwrites the state given when the box was built: CheckBox1 starts ticked, but a loaded
    // group without an "adf" value unticks it.
    box->setChecked(TextToBool(setting(name)));
}

// An index outside the list leaves it without a selection.
void loadIndex(QComboBox* list, const std::string& name)
{
    // Text that is no number raises before the list is touched. A number outside the list clears
    // the selection: ComboBox1 has 7 items, so 6 selects Auto, while 7 and a saved -1 select
    // nothing.
    const int index = StrToInt(setting(name));
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

std::string checkText(const QCheckBox* box)
{
    return BoolToText(box->isChecked());
}

std::string indexText(const QComboBox* list)
{
    return std::to_string(list->currentIndex());
}

void loadGroup1()
{
    loadCheck(FormScan->CheckBox2, "dialog");
    loadIndex(FormScan->ComboBox1, "dpi");
    loadIndex(FormScan->ComboBox2, "color");
    loadCheck(Form5->CheckBox1, "negative");
    loadCheck(Form5->CheckBox3, "convletter");
    loadCheck(Form5->CheckBox4, "convcolor");
    loadCheck(Form5->CheckBox5, "defsave");
    loadCheck(Form5->CheckBox6, "nativewia");
    loadCheck(Form5->CheckBox7, "autoclear");
    loadCheck(Form5->CheckBox8, "autoopen");
    Form5->Edit1->setText(QString::fromStdString(setting("folderpath")));
    loadIndex(Form5->ComboBox1, "rej");
    loadIndex(Form5->ComboBox2, "jpg");
    // A quality outside the list would make every colour save fail, run after run.
    if (Form5->ComboBox2->currentIndex() < 0)
        Form5->ComboBox2->setCurrentIndex(DefaultJpegQualityIndex);
    loadIndex(Form5->ComboBox3, "papersize");
    // A value that is no number raises here: the index keeps its former value, and neither the
    // device call nor the last step of the group runs.
    WiaDeviceIndex = StrToInt(setting("wiaconnected"));
    FormScan->IO1->WiaClient()->OpenWiaDevice(WiaDeviceIndex);
    // Called directly once the list has its loaded position, instead of counting on a signal from
    // the list.
    Form5->ComboBox3Change();
}

void loadGroup2()
{
    loadCheck(Form5->CheckBox2, "smartc");
    loadCheck(Form5->CheckBox10, "twain17");
    loadCheck(Form5->CheckBox11, "keepopen");
    loadIndex(FormScan->ComboBox3, "density");
    loadCheck(FormScan->CheckBox1, "adf");
}

void loadGroup3()
{
    loadCheck(Form5->CheckBox12, "edialog");
}

TSettingWriteObserver& settingWriteObserver()
{
    // Created on first use, so it is ready even if an observer is set while other globals are
    // still being initialised.
    static TSettingWriteObserver observer;
    return observer;
}

} // namespace

void SetSettingWriteObserver(TSettingWriteObserver observer)
{
    // There is one observer at a time: a new one replaces the old, and an empty function ends the
    // calls.
    settingWriteObserver() = std::move(observer);
}

namespace {

using TSettingValues = std::vector<std::pair<std::string, std::string>>;

// Trimmed, in one change of the hive: each value's own rewrite of the file
// would cost a flush to disk per value.
void writeSettings(TSettingValues values)
{
    // Works on the function's own copy, so the trimmed text is both what is stored and what the
    // observer sees.
    for (auto& [name, value] : values) {
        name = TrimBlanks(name);
        value = TrimBlanks(value);
    }
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        // A key that does not open ends the call with nothing written; like an exception below, it
        // reaches neither the caller nor the observer.
        if (!registry.OpenKey(SettingsKey, true))
            return;
        registry.WriteStrings(values);
        registry.CloseKey();
    } catch (...) {
        return;
    }
    // Only after the values have been written, so the observer never hears of a write that failed.
    if (settingWriteObserver())
        for (const auto& [name, value] : values)
            settingWriteObserver()(name, value);
}

} // namespace

void WriteSetting(const std::string& name, const std::string& value)
{
    writeSettings({{name, value}});
}

void ReadSetting(const std::string& name, std::string& value)
{
    // Cleared first, so a failure gives the caller an empty text and not the former content.
    value.clear();
    try {
        TRegistry registry(HKEY_CURRENT_USER);
        if (registry.OpenKey(SettingsKey, true)) {
            value = registry.ReadString(name);
            registry.CloseKey();
        }
    } catch (...) {
    }
}

bool TextToBool(const std::string& text)
{
    // Case does not matter, but the word does: "true" and "TRUE" are true, while "1", "yes" and
    // the empty text are false.
    return QString::fromStdString(text).toUpper() == "TRUE";
}

std::string BoolToText(bool value)
{
    // This spelling is read back by TextToBool.
    return value ? "True" : "False";
}

void SaveSettings()
{
    // The names must match those in the loadGroup functions. The three "rsaved" markers go out in
    // the same batch as the values they stand for. A list without a selection is stored as "-1".
    // "cscanner" is written here but not read by LoadSettings.
    writeSettings({
        {"dialog", checkText(FormScan->CheckBox2)},
        {"adf", checkText(FormScan->CheckBox1)},
        {"dpi", indexText(FormScan->ComboBox1)},
        {"color", indexText(FormScan->ComboBox2)},
        {"density", indexText(FormScan->ComboBox3)},
        {"cscanner", ScannerName},
        {"negative", checkText(Form5->CheckBox1)},
        {"convletter", checkText(Form5->CheckBox3)},
        {"convcolor", checkText(Form5->CheckBox4)},
        {"defsave", checkText(Form5->CheckBox5)},
        {"nativewia", checkText(Form5->CheckBox6)},
        {"autoclear", checkText(Form5->CheckBox7)},
        {"folderpath", Form5->Edit1->text().toStdString()},
        {"rej", indexText(Form5->ComboBox1)},
        {"autoopen", checkText(Form5->CheckBox8)},
        {"jpg", indexText(Form5->ComboBox2)},
        {"papersize", indexText(Form5->ComboBox3)},
        {"smartc", checkText(Form5->CheckBox2)},
        {"keepopen", checkText(Form5->CheckBox11)},
        {"twain17", checkText(Form5->CheckBox10)},
        {"edialog", checkText(Form5->CheckBox12)},
        {"wiaconnected", std::to_string(WiaDeviceIndex)},
        {"rsaved224", "True"},
        {"rsaved229", "True"},
        {"rsaved230", "True"},
    });
}

void LoadSettings()
{
    // The first value that is no number ends the loading; what came before stays.
    try {
        // Each marker guards one group; unless it is exactly "True", the group is skipped and its
        // controls keep the state they were built with. All three share one try block, so a bad
        // number in the first group also keeps the second and third from loading.
        if (setting("rsaved224") == "True")
            loadGroup1();
        if (setting("rsaved229") == "True")
            loadGroup2();
        if (setting("rsaved230") == "True")
            loadGroup3();
    } catch (...) {
    }
}
