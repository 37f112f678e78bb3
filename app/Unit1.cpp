/*
 * Shows a borderless start-up window and prepares the folder for the program's work files. The
 * constructor builds the contents and a stopped timer, then FormCreate sets the shared folder
 * paths, shows the window and starts the timer, whose tick hides it again. While visible, the
 * window filters the application's events to stay above windows opened later.
 */
#include "app/Unit1.h"

#include "app/FormLayout.h"
#include "app/Globals.h"
#include "platform/win/Paths.h"
#include "platform/win/Timer.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

TForm1* Form1 = nullptr;

namespace {

const char* const WorkFolderPath = "Quorbel/LMDOC1";

QPixmap logoPicture()
{
    QPixmap logo(48, 48);
    // A new QPixmap has undefined content, so the area around the shapes must be cleared first;
    // the band needs no such fill because its gradient covers the whole picture.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 45, 89));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(4, 2, 34, 44, 4, 4);
    painter.setBrush(Qt::white);
    painter.drawRect(10, 10, 22, 3);
    painter.drawRect(10, 17, 22, 3);
    painter.drawRect(10, 24, 16, 3);
    painter.setBrush(QColor(40, 160, 90));
    painter.drawEllipse(26, 28, 18, 18);
    return logo;
}

QPixmap bandPicture()
{
    QPixmap band(280, 6);
    QPainter painter(&band);
    QLinearGradient gradient(0, 0, 280, 0);
    gradient.setColorAt(0, QColor(0, 0, 128));
    gradient.setColorAt(1, QColor(0, 90, 160));
    painter.fillRect(band.rect(), gradient);
    return band;
}

// A refused folder must not receive pages: a fresh one of our own does.
std::string freshPrivateFolder(const std::string& base)
{
    std::string pattern = JoinPath(base, "Quorbel-LMDOC1-XXXXXX");
    // mkdtemp replaces the six X's in place, so it needs a writable buffer with a closing zero; it
    // creates the folder with access for this user only.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return JoinPath(base, WorkFolderPath);
    return name.data();
}

} // namespace

std::string MakeWorkFolder(const std::string& base)
{
    const std::string folder = JoinPath(base, WorkFolderPath);
    ::mkdir(base.c_str(), 0700);
    if (CreatePrivateFolders(base, WorkFolderPath))
        return folder;
    // Present but refused (someone else's, or not a real folder): go elsewhere.
    // Absent: later writes into it fail with their own messages.
    struct stat info {};
    // lstat does not follow links, so a symbolic link named Quorbel counts as present even when
    // its target is missing.
    const bool refused = ::lstat(JoinPath(base, "Quorbel").c_str(), &info) == 0;
    return refused ? freshPrivateFolder(base) : folder;
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("Form1");
    setFixedSize(280, 122);
    setAutoFillBackground(true);
    QPalette silver = palette();
    silver.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(silver);

    Image1 = NewLabel(this, "Image1", QString());
    Image1->setPixmap(logoPicture());
    Image1->setGeometry(12, 14, 48, 48);
    Label1 = NewLabel(this, "Label1", "Quorbel Leafmint");
    QFont title("Arial");
    title.setPixelSize(21);
    title.setBold(true);
    Label1->setFont(title);
    Label1->setStyleSheet("color: navy;");
    Label1->setGeometry(70, 16, 200, 26);
    Label2 = NewLabel(this, "Label2", "Version 2.50");
    Label2->setStyleSheet("color: blue;");
    Label2->setGeometry(72, 44, 150, 17);
    Image2 = NewLabel(this, "Image2", QString());
    Image2->setPixmap(bandPicture());
    Image2->setScaledContents(true);
    Image2->setGeometry(0, 74, 280, 6);
    Label3 = NewLabel(this, "Label3", "Copyright Quorbel Software");
    Label3->setGeometry(12, 92, 256, 17);

    // FormCreate starts this timer, so the timer must exist before that call at the end.
    Timer1 = std::make_unique<TTimer>();
    Timer1->SetInterval(4000);
    Timer1->SetEnabled(false);
    Timer1->SetOnTimer([this] { Timer1Timer(); });
    FormCreate();
}

// Defined here because the header only declares TTimer, and unique_ptr needs the complete type to
// delete it.
TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    const std::string base = TempDirectory();
    WorkFolder = MakeWorkFolder(base);
    OcrFolder = WorkFolder;
    show();
    Timer1->SetEnabled(true);
}

void TForm1::Timer1Timer()
{
    // Stopped first, so the window is hidden once per start.
    Timer1->SetEnabled(false);
    hide();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    CenterOnScreen(this);
    // Qt keeps a filter object only once per target, so a repeated show does not double the calls.
    qApp->installEventFilter(this);
}

void TForm1::hideEvent(QHideEvent* event)
{
    qApp->removeEventFilter(this);
    QWidget::hideEvent(event);
}

// Staying on top is the window manager's work; without one, a window shown
// later covers this one. So it rises again over every window shown while it
// is up, once that window has been mapped.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // isWidgetType must come before the cast, since the filter also sees objects that are no
    // widgets. The window may be hidden before the queued call runs, hence the second visibility
    // test there.
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->isWindow())
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                raise();
        });
    return QWidget::eventFilter(watched, event);
}
