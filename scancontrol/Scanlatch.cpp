/*
 * A Qt widget offers a TWAIN client as a control with properties and methods. Settings such as the
 * device index and the number of images are held here as well as in the client, so EnsureClient
 * can feed them to a new client after Unload; source values such as the resolution live in the
 * client alone. Acquire starts the client and may then dispatch messages until it finishes, while
 * depth counters let InUse see waits and events in progress. The savers work on the client's
 * selected image and write it directly or collect it in page lists for multi-page files.
 */
#include "scancontrol/Scanlatch.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "platform/com/Ole.h"
#include "platform/win/MessageWindows.h"
#include "scancontrol/TIFImage.h"
#include "scancontrol/bmpimage.h"
#include "scancontrol/jpegextra.h"
#include "scancontrol/slPDF.h"
#include "scancontrol/slTwain.h"
#include "scancontrol/sxUtils.h"

// The client is created during construction and fed the default settings, so client_ is null only
// after Unload, until a call through EnsureClient creates the next one.
TScanlatch::TScanlatch(QWidget* owner)
    : QWidget(owner), pdfPages_(std::make_unique<TslPDF>()), tiffPages_(std::make_unique<TTIFList>()) {
    resize(32, 32);
    EnsureClient();
}

TScanlatch::~TScanlatch() = default;

// ---------------------------------------------------------------------------
// The client: created on first need and fed the stored settings.

TslTwain& TScanlatch::EnsureClient() {
    if (client_) {
        // A live client refreshes its source names on each call, so every property read that comes
        // through here pays for that.
        client_->ReadSourceNames();
        return *client_;
    }
    // client_ is assigned before feeding: if FeedClient throws, the client stays, and the next
    // call returns it without feeding it again.
    client_ = std::make_unique<TslTwain>();
    FeedClient(*client_);
    return *client_;
}

// Every setting is copied before the device is set, so a stored device that
// cannot be located costs none of them; its exception still passes out.
void TScanlatch::FeedClient(TslTwain& client) {
    client.UseInterface = useInterface_;
    client.KeepInterfaceOpen = keepInterfaceOpen_;
    client.ShowProgress = showProgress_;
    // The lambda looks up OnAcquire when the event fires, so a handler assigned after the client
    // was fed is still called. Capturing this is sound because the widget owns the client. Relay
    // counts the event as in progress.
    client.OnAcquire = [this](TslTwain* sender) { Relay(OnAcquire, sender); };
    client.OnCancel = [this](TslTwain* sender) { Relay(OnCancel, sender); };
    client.OnFinish = [this](TslTwain* sender) { Relay(OnFinish, sender); };
    client.SetAppName(appName_);
    client.MultiImage = multiImage_;
    client.SetImagesToRead(imagesToRead_);
    client.KeepImages = keepImages_;
    client.SetCurrentDevice(currentDevice_);
    client.SetUseADF(useADF_);
}

// ---------------------------------------------------------------------------
// Stored settings.

int TScanlatch::CurrentDevice() {
    // The stored index follows the client on each read, so a client created after Unload starts
    // with the index last read or set here.
    if (client_) currentDevice_ = client_->CurrentDevice;
    return currentDevice_;
}

void TScanlatch::SetCurrentDevice(int value) {
    // -1 is accepted as well as the indexes 0 to DeviceCount() - 1; other values are ignored.
    // DeviceCount goes through EnsureClient, which is why client_ can be used below without a
    // test.
    if (value < -1 || value >= DeviceCount()) return;
    currentDevice_ = value;
    client_->SetCurrentDevice(value);
}

// A live client's own field answers; the stored copy serves while there is none. The setter writes
// both, so the value also reaches a client created later.
bool TScanlatch::UseInterface() const { return client_ ? client_->UseInterface : useInterface_; }
void TScanlatch::SetUseInterface(bool value) {
    useInterface_ = value;
    if (client_) client_->UseInterface = value;
}

bool TScanlatch::KeepInterfaceOpen() const { return client_ ? client_->KeepInterfaceOpen : keepInterfaceOpen_; }
void TScanlatch::SetKeepInterfaceOpen(bool value) {
    keepInterfaceOpen_ = value;
    if (client_) client_->KeepInterfaceOpen = value;
}

bool TScanlatch::ShowProgress() const { return client_ ? client_->ShowProgress : showProgress_; }
void TScanlatch::SetShowProgress(bool value) {
    showProgress_ = value;
    if (client_) client_->ShowProgress = value;
}

bool TScanlatch::MultiImage() const { return client_ ? client_->MultiImage : multiImage_; }
void TScanlatch::SetMultiImage(bool value) {
    multiImage_ = value;
    if (client_) client_->MultiImage = value;
}

bool TScanlatch::KeepImages() const { return client_ ? client_->KeepImages : keepImages_; }
void TScanlatch::SetKeepImages(bool value) {
    keepImages_ = value;
    if (client_) client_->KeepImages = value;
}

int TScanlatch::ImagesToRead() const { return client_ ? client_->ImagesToRead : imagesToRead_; }
void TScanlatch::SetImagesToRead(int value) {
    imagesToRead_ = value;
    if (client_) client_->SetImagesToRead(value);
}

std::string TScanlatch::AppName() const { return client_ ? client_->GetAppName() : appName_; }
void TScanlatch::SetAppName(const std::string& value) {
    appName_ = value;
    if (client_) client_->SetAppName(value);
}

bool TScanlatch::UseADF() { return client_ ? client_->UseADF() : useADF_; }
void TScanlatch::SetUseADF(bool value) {
    useADF_ = value;
    if (client_) client_->SetUseADF(value);
}

bool TScanlatch::ClearBeforeAcquire() const { return client_ ? client_->ClearBeforeAcquire : clearBeforeAcquire_; }
void TScanlatch::SetClearBeforeAcquire(bool value) {
    clearBeforeAcquire_ = value;
    if (client_) client_->ClearBeforeAcquire = value;
}

// Held within 1 to 100, so the savers can narrow it to a byte without loss.
void TScanlatch::SetJPEGQuality(int value) { jpegQuality_ = value < 1 ? 1 : value > 100 ? 100 : value; }

void TScanlatch::SetBlankBorder(double value) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0. The upper limit of 40 percent per side leaves about a fifth of each dimension to
    // test.
    if (!(value >= 0))
        blankBorder_ = 0.0;
    else if (value > 40)
        blankBorder_ = 40.0;
    else
        blankBorder_ = value;
}

// ---------------------------------------------------------------------------
// Source reads and writes.

int TScanlatch::DeviceCount() { return EnsureClient().DeviceCount(); }
// Reads of the source go through EnsureClient: after Unload the first one creates and feeds a new
// client instead of failing.
std::string TScanlatch::DeviceName(int index) { return EnsureClient().DeviceName(index); }
bool TScanlatch::Connected() { return EnsureClient().Connected(); }
bool TScanlatch::CanDisableInterface() { return EnsureClient().CanDisableInterface(); }
bool TScanlatch::HasADF() { return EnsureClient().HasADF(); }
bool TScanlatch::ADFLoaded() { return EnsureClient().ADFLoaded(); }
int TScanlatch::ImageCount() { return EnsureClient().ImageCount; }
int TScanlatch::PageCount() { return EnsureClient().PageCount; }
int8_t TScanlatch::PixelType() { return static_cast<int8_t>(EnsureClient().PixelType()); }
int8_t TScanlatch::Units() { return static_cast<int8_t>(EnsureClient().Units()); }
int8_t TScanlatch::FileFormat() { return static_cast<int8_t>(EnsureClient().FileFormat()); }
bool TScanlatch::PixelTypeAllowed(uint8_t value) { return EnsureClient().PixelTypeAllowed(value); }
bool TScanlatch::UnitsAllowed(uint8_t value) { return EnsureClient().UnitsAllowed(value); }
bool TScanlatch::FileFormatAllowed(uint8_t value) { return EnsureClient().FileFormatAllowed(value); }
double TScanlatch::Resolution() { return EnsureClient().Resolution(); }
double TScanlatch::ResolutionMin() { return EnsureClient().ResolutionMin(); }
double TScanlatch::ResolutionMax() { return EnsureClient().ResolutionMax(); }
double TScanlatch::ResolutionStep() { return EnsureClient().ResolutionStep(); }
double TScanlatch::XResolution() { return EnsureClient().XResolution(); }
double TScanlatch::XResolutionMin() { return EnsureClient().XResolutionMin(); }
double TScanlatch::XResolutionMax() { return EnsureClient().XResolutionMax(); }
double TScanlatch::XResolutionStep() { return EnsureClient().XResolutionStep(); }
double TScanlatch::YResolution() { return EnsureClient().YResolution(); }
double TScanlatch::YResolutionMin() { return EnsureClient().YResolutionMin(); }
double TScanlatch::YResolutionMax() { return EnsureClient().YResolutionMax(); }
double TScanlatch::YResolutionStep() { return EnsureClient().YResolutionStep(); }
double TScanlatch::ImageLeft() { return EnsureClient().ImageLeft(); }
double TScanlatch::ImageTop() { return EnsureClient().ImageTop(); }
double TScanlatch::ImageRight() { return EnsureClient().ImageRight(); }
double TScanlatch::ImageBottom() { return EnsureClient().ImageBottom(); }
double TScanlatch::Contrast() { return EnsureClient().Contrast(); }
double TScanlatch::ContrastMin() { return EnsureClient().ContrastMin(); }
double TScanlatch::ContrastMax() { return EnsureClient().ContrastMax(); }
double TScanlatch::ContrastStep() { return EnsureClient().ContrastStep(); }
double TScanlatch::Brightness() { return EnsureClient().Brightness(); }
double TScanlatch::BrightnessMin() { return EnsureClient().BrightnessMin(); }
double TScanlatch::BrightnessMax() { return EnsureClient().BrightnessMax(); }
double TScanlatch::BrightnessStep() { return EnsureClient().BrightnessStep(); }
bool TScanlatch::AutoBright() { return EnsureClient().AutoBright(); }
bool TScanlatch::AutoDeskew() { return EnsureClient().AutoDeskew(); }
bool TScanlatch::AutoBorder() { return EnsureClient().AutoBorder(); }
double TScanlatch::Threshold() { return EnsureClient().Threshold(); }
int TScanlatch::DuplexSupported() { return EnsureClient().DuplexSupported(); }
bool TScanlatch::DuplexEnabled() { return EnsureClient().DuplexEnabled(); }
double TScanlatch::MaxWidth() { return EnsureClient().MaxWidth(); }
double TScanlatch::MaxHeight() { return EnsureClient().MaxHeight(); }
bool TScanlatch::FileTransferSupported() { return EnsureClient().FileTransferSupported(); }
bool TScanlatch::MICREnabled() { return EnsureClient().MICREnabled(); }
int TScanlatch::MICRHandle() { return static_cast<int>(EnsureClient().MICRHandle()); }
bool TScanlatch::SelectDeviceByName(const std::string& name) { return EnsureClient().SelectDeviceByName(name); }

// Writes to the source have no stored copy. Without a client they are dropped, and unlike the
// reads above they do not create one, so a value set after Unload and before such a read is lost.
void TScanlatch::SetPixelType(uint8_t value) { if (client_) client_->SetPixelType(value); }
void TScanlatch::SetUnits(uint8_t value) { if (client_) client_->SetUnits(value); }
void TScanlatch::SetFileFormat(uint8_t value) { if (client_) client_->SetFileFormat(value); }
void TScanlatch::SetResolution(double value) { if (client_) client_->SetResolution(value); }
void TScanlatch::SetXResolution(double value) { if (client_) client_->SetXResolution(value); }
void TScanlatch::SetYResolution(double value) { if (client_) client_->SetYResolution(value); }
void TScanlatch::SetImageLeft(double value) { if (client_) client_->SetImageLeft(value); }
void TScanlatch::SetImageTop(double value) { if (client_) client_->SetImageTop(value); }
void TScanlatch::SetImageRight(double value) { if (client_) client_->SetImageRight(value); }
void TScanlatch::SetImageBottom(double value) { if (client_) client_->SetImageBottom(value); }
void TScanlatch::SetImageLayout(double left, double right, double top, double bottom) {
    if (client_) client_->SetImageLayout(left, right, top, bottom);
}
void TScanlatch::SetContrast(double value) { if (client_) client_->SetContrast(value); }
void TScanlatch::SetBrightness(double value) { if (client_) client_->SetBrightness(value); }
void TScanlatch::SetThreshold(double value) { if (client_) client_->SetThreshold(value); }
void TScanlatch::SetAutoBright(bool value) { if (client_) client_->SetAutoBright(value); }
void TScanlatch::SetAutoDeskew(bool value) { if (client_) client_->SetAutoDeskew(value); }
void TScanlatch::SetAutoBorder(bool value) { if (client_) client_->SetAutoBorder(value); }
void TScanlatch::SetDuplexEnabled(bool value) { if (client_) client_->SetDuplexEnabled(value); }
void TScanlatch::SetMICREnabled(bool value) { if (client_) client_->SetMICREnabled(value); }
void TScanlatch::SetSelectedImage(int value) { if (client_) client_->SetSelectedImage(value); }

// ---------------------------------------------------------------------------
// Image and selection operations.

int TScanlatch::SelectedImage() const { return client_ ? client_->SelectedImage : 1; }
// Image queries do not create a client either; without one they answer as if no image were there.
HBITMAP TScanlatch::BMPHandle() const { return client_ ? client_->BMPHandle() : 0; }
TBMPImage* TScanlatch::SelectedBitmap() const { return client_ ? client_->SelectedBitmap() : nullptr; }
bool TScanlatch::HasSelectedImage() const { return SelectedBitmap() != nullptr; }
bool TScanlatch::Busy() const { return client_ && client_->Busy(); }
void TScanlatch::Clear() { if (client_) client_->ClearImages(); }

void TScanlatch::Copy() {
    // With no image selected the clipboard keeps what it holds.
    if (TBMPImage* bitmap = SelectedBitmap()) QApplication::clipboard()->setImage(bitmap->ToQImage());
}

bool TScanlatch::SelectDevice() { return client_ && client_->SelectDevice(); }

// ---------------------------------------------------------------------------
// Acquisition and the client's lifetime.

void TScanlatch::Acquire() {
    TslTwain& client = EnsureClient();
    // Checked before FileMode is written, so a refused call does not change the mode of the
    // acquisition under way. AcquireToFile keeps the same order for its file name.
    client.RefuseWhileAcquiring();
    client.FileMode = false;
    client.Acquire();
    WaitUntilFinished();
}

void TScanlatch::AcquireToFile(const std::string& fileName) {
    TslTwain& client = EnsureClient();
    client.RefuseWhileAcquiring();
    client.FileMode = true;
    client.FileName = fileName;
    client.Acquire();
    WaitUntilFinished();
}

// Sleeps until the next message of the thread, which drives the transfer and
// its events, until the client says the acquisition is over or is gone. The
// client is looked up afresh on every pass. When the application quits the
// acquisition ends with it.
void TScanlatch::WaitUntilFinished() {
    // Without waiting, Acquire returns as soon as the client has started, and the owner learns of
    // progress through the events.
    if (!waitForAcquire_) return;
    ++waitDepth_;
    // The destructor lowers the count on every way out, including an exception from a window
    // procedure that WaitForMessages lets through. Otherwise InUse would answer true from then on.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{waitDepth_};
    while (client_ && !client_->Finished) {
        if (WaitForMessages()) continue;
        // WaitForMessages returned false because the application is quitting; trying again would
        // return at once and spin. The client is tested again since events handled during the wait
        // may have called Unload.
        if (client_) client_->StopAndClose();
        return;
    }
}

bool TScanlatch::InUse() const {
    // True while a wait loop or an event handler of this widget is on the call stack, or while the
    // client reports a notification or work in progress. The depths are tested apart from the
    // client because they stay raised after a handler has unloaded it.
    return waitDepth_ > 0 || eventDepth_ > 0 || (client_ && (client_->InNotification() || client_->Busy()));
}

// Ends any acquisition, also from inside an event or a wait loop: the client
// steps the source down and closes it, its dialog with it, and leaves a batch
// it is in. A source that refuses to close twice keeps the client, and the
// error passes on.
void TScanlatch::Unload() {
    // A second Unload does nothing. The stored settings are left alone and go to the next client.
    if (!client_) return;
    client_->StopAndClose();
    client_.reset();
}

// The counter, not a flag, keeps InUse true while events nest: an inner event that returns lowers
// it from 2 to 1. The guard also lowers it when the handler throws. An event without a handler is
// skipped.
void TScanlatch::Relay(const TNotifyEvent& event, void* sender) {
    ++eventDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{eventDepth_};
    if (event) event(sender);
}

// ---------------------------------------------------------------------------
// Design mode: decided at the first window creation.

void TScanlatch::showEvent(QShowEvent* event) {
    // Later shows keep the first decision, so hiding and showing the widget does not switch its
    // mode.
    if (!windowCreated_) {
        windowCreated_ = true;
        UpdateDesignFlag();
        KeepIconSize();
    }
    QWidget::showEvent(event);
}

void TScanlatch::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The correcting resize raises another event, whose size is 32 by 32, and that ends the
    // recursion. Before the first show any size is let through.
    if (windowCreated_ && event->size() != QSize(32, 32)) KeepIconSize();
}

void TScanlatch::KeepIconSize() { resize(32, 32); }

void TScanlatch::UpdateDesignFlag() {
    // Asked before container_ is dropped, since IsDesignMode answers false without a container.
    designMode_ = IsDesignMode();
    container_ = nullptr;
}

// The class library's own designing state is never set here, so without a
// container the answer is run mode.
bool TScanlatch::IsDesignMode() {
    if (!container_) return false;
    // True from ReadAmbientUserMode means design mode, the opposite of the ambient property it
    // reads.
    if (ReadAmbientUserMode()) return true;
    return designMode_;
}

// Design mode is the container's ambient UserMode False; any failure on the
// way answers run mode.
bool TScanlatch::ReadAmbientUserMode() {
    // The path runs from the container's IOleObject to its client site and on to the site's
    // IDispatch. Each interface is released as soon as the next step has been tried and before its
    // result is tested, so no early return leaks a reference.
    IOleObject* object = nullptr;
    if (FAILED(container_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) return false;
    IOleClientSite* site = nullptr;
    const HRESULT hasSite = object->GetClientSite(&site);
    object->Release();
    if (FAILED(hasSite) || !site) return false;
    IDispatch* ambient = nullptr;
    const HRESULT hasDispatch = site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient));
    site->Release();
    if (FAILED(hasDispatch) || !ambient) return false;
    DISPPARAMS none;
    VARIANT userMode;
    const HRESULT hr = ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &userMode,
                                       nullptr, nullptr);
    ambient->Release();
    // The container may deliver UserMode in another variant type, so it is converted to VT_BOOL
    // before it is compared. asBool is read only when both the call and the conversion succeeded.
    VARIANT asBool;
    const bool read = SUCCEEDED(hr) && SUCCEEDED(VariantChangeType(&asBool, &userMode, 0, VT_BOOL));
    // Cleared on failure too, because the variant may own a string or an interface.
    VariantClear(&userMode);
    return read && asBool.boolVal == VARIANT_FALSE;
}

// The design-mode icon: a 32 by 32 picture of a scanner in 16 colours.
void TScanlatch::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!designMode_) return;
    QPainter painter(this);
    painter.fillRect(0, 0, 32, 32, QColor(192, 192, 192));
    painter.setPen(Qt::black);
    painter.setBrush(QColor(128, 128, 128));
    // With a one-pixel pen drawRect covers one pixel more each way: the body spans columns 3 to 28
    // and rows 12 to 24. The lid drawn next ends on row 12, so the two share an edge.
    painter.drawRect(3, 12, 25, 12);
    painter.setBrush(QColor(0, 255, 255));
    painter.drawRect(6, 8, 19, 4);
    painter.fillRect(6, 18, 19, 2, QColor(0, 128, 0));
}

// ---------------------------------------------------------------------------
// Savers and the blank-page test.

namespace {

// Trim: every character up to and including the space goes at both ends.
std::string TrimName(const std::string& name) {
    // A name made only of blanks gives an empty text; blanks inside a name stay.
    std::size_t first = 0, last = name.size();
    while (first < last && static_cast<unsigned char>(name[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(name[last - 1]) <= ' ') --last;
    return name.substr(first, last - first);
}

}  // namespace

std::string FileExtension(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    const std::size_t slash = fileName.rfind('/');
    // A dot before the last slash belongs to a folder: "/a.b/scan" has no extension, while
    // "/a.b/Scan.TIF" gives ".tif". The result includes the dot and is in lower case, which the
    // callers' comparisons rely on.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = fileName.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

uint32_t DpiFromPelsPerMeter(int32_t pelsPerMeter) {
    if (pelsPerMeter <= 0) return 0;
    // An inch is 0.0254 m, so the factor is 254 / 10000, and adding 5000 rounds to the nearest:
    // 11811 gives 3004994 / 10000 = 300. Zero or negative input counts as unknown and gives 0.
    return (static_cast<uint32_t>(pelsPerMeter) * 254u + 5000u) / 10000u;
}

void InvertBilevel(TBitmap& bitmap) {
    if (bitmap.PixelFormat() != TPixelFormat::pf1bit) return;
    // Eight pixels share a byte and a started byte counts: width 8 needs 1 byte, width 9 needs 2.
    // Unused bits in the last byte are inverted too.
    const int bytes = (bitmap.Width() - 1) / 8 + 1;
    for (int row = 0; row < bitmap.Height(); ++row) {
        uint8_t* line = bitmap.ScanLine(row);
        for (int i = 0; i < bytes; ++i) line[i] = static_cast<uint8_t>(255 - line[i]);
    }
}

namespace {

// Darkness of one row between two columns, by pixel format.
int64_t RowDarkness(const TBitmap& bitmap, int row, int left, int right, const int* paletteDark) {
    // White adds 0. A dark bilevel pixel adds 1, while black in the other formats adds 765, three
    // channels of 255; the caller's limit uses the same two scales. Both columns are inclusive and
    // must lie inside the row.
    const uint8_t* line = bitmap.ScanLine(row);
    int64_t sum = 0;
    switch (bitmap.PixelFormat()) {
    case TPixelFormat::pf1bit:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5. A clear
        // bit counts as dark without consulting the palette.
        for (int x = left; x <= right; ++x) sum += (line[x >> 3] >> (7 - (x & 7)) & 1) == 0;
        break;
    case TPixelFormat::pf4bit:
        // Two pixels share a byte, the even column in the high half and the odd one in the low
        // half.
        for (int x = left; x <= right; ++x) sum += paletteDark[(x & 1) ? line[x >> 1] & 0x0F : line[x >> 1] >> 4];
        break;
    case TPixelFormat::pf8bit:
        for (int x = left; x <= right; ++x) sum += paletteDark[line[x]];
        break;
    default:
        for (int x = left; x <= right; ++x) sum += 765 - (line[3 * x] + line[3 * x + 1] + line[3 * x + 2]);
        break;
    }
    return sum;
}

}  // namespace

// Judges a page blank when the darkness inside its borders stays within a limit. border is a
// percentage cut from each side, tolerance the allowed share of full darkness in parts per
// million. A pixel format other than 1, 4, 8 or 24 bit is not judged blank.
bool IsBlankBitmap(const TBitmap& bitmap, double border, int tolerance) {
    const TPixelFormat format = bitmap.PixelFormat();
    const bool bilevel = format == TPixelFormat::pf1bit;
    if (!bilevel && format != TPixelFormat::pf4bit && format != TPixelFormat::pf8bit &&
        format != TPixelFormat::pf24bit)
        return false;
    const int width = bitmap.Width(), height = bitmap.Height();
    // An image without pixels has nothing to test; it is not judged blank.
    if (width <= 0 || height <= 0) return false;
    // Adding 0.5 before truncating rounds to the nearest pixel: a height of 1000 with a border of
    // 5 cuts 50 rows from each end and tests rows 50 to 949.
    const int bh = static_cast<int>(std::trunc(height * border / 100 + 0.5));
    const int bw = static_cast<int>(std::trunc(width * border / 100 + 0.5));
    int top = bh < 0 ? 0 : bh, bottom = height - 1 - bh, left = bw < 0 ? 0 : bw, right = width - 1 - bw;
    // Large borders on their own could cross over; these steps keep at least one row and one
    // column. Height 10 with border 60 gives top 6 and bottom 3, and bottom is raised to 6.
    if (top >= height) top = height - 1;
    if (left >= width) left = width - 1;
    if (bottom < top) bottom = top;
    if (right < left) right = left;
    const int64_t tested = int64_t{bottom - top + 1} * (right - left + 1);
    // A million parts per million already lets any page pass; beyond it the
    // limit would overflow.
    const int64_t parts = std::min(tolerance, 1000000);
    // With 648000 tested pixels and a tolerance of 1000, a bilevel page may have 648 dark pixels,
    // and any other page a darkness sum of 495720.
    const int64_t limit = bilevel ? tested * parts / 1000000 : tested * 765 * parts / 1000000;
    // Entries beyond the palette's end stay 0, so pixels with such an index count as white.
    int paletteDark[256] = {};
    const TPalette& palette = bitmap.Palette();
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i)
        paletteDark[i] = 765 - (palette[i].peRed + palette[i].peGreen + palette[i].peBlue);
    int64_t sum = 0;
    // Darkness is never negative, so once the sum passes the limit the remaining rows cannot
    // change the answer.
    for (int row = top; row <= bottom && sum <= limit; ++row)
        sum += RowDarkness(bitmap, row, left, right, paletteDark);
    return sum <= limit;
}

void TScanlatch::SaveToFile(const std::string& fileName) {
    TBMPImage* image = SelectedBitmap();
    // Without an image nothing is written and even an unsupported extension raises no error. An
    // image also implies a client, so client_ needs no test in the branches below.
    if (!image) return;
    const std::string name = TrimName(fileName);
    const std::string extension = FileExtension(name);
    if (extension == ".bmp") {
        image->SaveToFile(name);
    } else if (extension == ".jpg" || extension == ".jpeg") {
        TJPEGImageExtra jpeg;
        jpeg.Assign(image);
        jpeg.Quality = static_cast<uint8_t>(jpegQuality_);
        // The resolution comes from the client's record of the selected image; when it is unknown
        // the density is set to 0.
        jpeg.SetXDensity(DpiFromPelsPerMeter(client_->SelectedXPelsPerMeter()));
        jpeg.SetYDensity(DpiFromPelsPerMeter(client_->SelectedYPelsPerMeter()));
        jpeg.Grayscale = image->IsGrayPalette();
        jpeg.SaveToFile(name);
    } else if (extension == ".tif" || extension == ".tiff") {
        MakeTIFFPage(*image, false)->SaveToFile(name);
    } else if (extension == ".pdf") {
        SavePDFFile(*image, name);
    } else {
        throw EInvalidFormat("File extension is not a supported graphics format");
    }
}

// The caller must have a selected image, because the resolution is read from client_ without a
// test.
std::unique_ptr<TTIFImage> TScanlatch::MakeTIFFPage(TBMPImage& image, bool forInsertion) const {
    auto page = std::make_unique<TTIFImage>();
    switch (image.PixelFormat()) {
    // These are TIFF compression codes: 4 is CCITT Group 4, which only fits bilevel pixels, 1 is
    // uncompressed and 32773 is PackBits. Only the remaining formats depend on forInsertion, which
    // makes them uncompressed.
    case TPixelFormat::pf1bit: page->Compression = 4; break;
    case TPixelFormat::pf24bit: page->Compression = 1; break;
    default: page->Compression = forInsertion ? 1 : 32773; break;
    }
    page->Assign(&image);
    page->XDpi = static_cast<int32_t>(DpiFromPelsPerMeter(client_->SelectedXPelsPerMeter()));
    page->YDpi = static_cast<int32_t>(DpiFromPelsPerMeter(client_->SelectedYPelsPerMeter()));
    return page;
}

void TScanlatch::SaveMultiPageTIF(const std::string& fileName) {
    if (!client_ || client_->ImageCount == 0) return;
    std::string name = TrimName(fileName);
    const std::string extension = FileExtension(name);
    // Any other extension is kept and extended: "scan.bmp" becomes "scan.bmp.tif".
    if (extension != ".tif" && extension != ".tiff") name += ".tif";
    const int remembered = client_->SelectedImage;
    // The loop below moves the client's selection to reach each image. The guard puts it back on
    // return and also when building or writing a page throws.
    struct Restore {
        TslTwain& client;
        int selected;
        ~Restore() { client.SetSelectedImage(selected); }
    } restore{*client_, remembered};
    TTIFList list;
    const int count = client_->ImageCount;
    for (int i = 1; i <= count; ++i) {
        client_->SetSelectedImage(i);
        if (TBMPImage* image = SelectedBitmap()) list.Insert(MakeTIFFPage(*image, false), 0);
    }
    WriteMultiPageTIFF(list, name);
}

void TScanlatch::InsertTIF(const std::string& source, const std::string& dest, int page) {
    TBMPImage* image = SelectedBitmap();
    if (!image) return;
    // The page is built for insertion, so palette images go in uncompressed, unlike in the other
    // TIFF savers.
    InsertTIFFPage(TrimName(source), TrimName(dest), page, *MakeTIFFPage(*image, true));
}

void TScanlatch::AddToTIF(int page) {
    TBMPImage* image = SelectedBitmap();
    if (!image) return;
    // tiffPages_ belongs to the widget, not the client, so Unload leaves the list in place.
    // WriteTIF writes from it and ClearTIF empties it.
    tiffPages_->Insert(MakeTIFFPage(*image, false), static_cast<uint32_t>(page));
}

void TScanlatch::WriteTIF(const std::string& fileName) {
    // With no pages collected, no file is created or replaced.
    if (tiffPages_->Count() == 0) return;
    std::string name = TrimName(fileName);
    const std::string extension = FileExtension(name);
    if (extension != ".tif" && extension != ".tiff") name += ".tif";
    WriteMultiPageTIFF(*tiffPages_, name);
}

void TScanlatch::ClearTIF() { tiffPages_->Clear(); }

void TScanlatch::Invert() {
    if (TBMPImage* image = SelectedBitmap()) InvertBilevel(*image);
}

bool TScanlatch::IsBlank() const {
    const TBMPImage* image = SelectedBitmap();
    return image && IsBlankBitmap(*image, blankBorder_, blankTol_);
}

void TScanlatch::AddPDFPage(TslPDF& pdf, const TBMPImage& image, uint32_t position) const {
    // Bilevel pages take the CCITT route; all other formats go in as JPEG, with the same quality
    // setting as JPEG files.
    if (image.PixelFormat() == TPixelFormat::pf1bit)
        pdf.AddCCITTPage(image, position);
    else
        pdf.AddJPEGPage(image, position, static_cast<uint8_t>(jpegQuality_));
}

void TScanlatch::SetPDFTexts(TslPDF& pdf) const {
    // AppName asks the live client first, so the producer text is the name the client is using at
    // this moment.
    pdf.Producer = AppName();
    pdf.Title = PDFTitle;
    pdf.Subject = PDFSubject;
    pdf.Author = PDFAuthor;
    pdf.Keywords = PDFKeywords;
}

void TScanlatch::SavePDFFile(const TBMPImage& image, const std::string& name) const {
    TslPDF pdf;
    AddPDFPage(pdf, image, 1);
    SetPDFTexts(pdf);
    pdf.SaveToFile(name);
}

namespace {

std::string WithExtension(const std::string& name, const char* wanted) {
    // wanted must be in lower case with its dot, as FileExtension returns it. "A.PDF" is kept as
    // it is, "a.tif" becomes "a.tif.pdf", and an empty name becomes just ".pdf".
    return FileExtension(name) == wanted ? name : name + wanted;
}

}  // namespace

void TScanlatch::SaveMultiPagePDF(const std::string& fileName) {
    if (!client_ || client_->ImageCount == 0) return;
    const std::string name = WithExtension(TrimName(fileName), ".pdf");
    TslPDF pdf;
    const int count = client_->ImageCount;
    for (int i = 1; i <= count; ++i) {
        client_->SetSelectedImage(i);
        // An image number that yields no bitmap is skipped, so the document can have fewer pages
        // than ImageCount.
        if (TBMPImage* image = SelectedBitmap()) AddPDFPage(pdf, *image, 0);
    }
    SetPDFTexts(pdf);
    pdf.SaveToFile(name);
}

void TScanlatch::AddToPDF(int page) {
    if (TBMPImage* image = SelectedBitmap()) AddPDFPage(*pdfPages_, *image, static_cast<uint32_t>(page));
}

void TScanlatch::WritePDF(const std::string& fileName) {
    // An empty page list writes nothing, as in WriteTIF.
    if (pdfPages_->PageCount() == 0) return;
    pdfPages_->Producer = AppName();
    pdfPages_->SaveToFile(WithExtension(TrimName(fileName), ".pdf"));
}

void TScanlatch::ClearPDF() { pdfPages_->Clear(); }

void TScanlatch::InsertPDF(const std::string& source, const std::string& dest, int page) {
    TBMPImage* image = SelectedBitmap();
    if (!image) return;
    const std::string sourceName = WithExtension(TrimName(source), ".pdf");
    std::string destName = TrimName(dest);
    // An empty destination means the source file itself is the target: source "a" with no
    // destination reads and writes "a.pdf".
    destName = WithExtension(destName.empty() ? sourceName : destName, ".pdf");
    // Without a source file there is nothing to insert into, so the image becomes a one-page
    // document at the destination and the page number is not used.
    if (!FileExistsByAttributes(sourceName)) {
        SavePDFFile(*image, destName);
        return;
    }
    TslPDF pdf;
    AddPDFPage(pdf, *image, 1);
    pdf.InsertIntoFile(sourceName, destName, page);
}
