// The data source of the scanners SANE finds: a library exporting DS_Entry
// with one source identity per SANE device. It negotiates the capabilities
// the TWAIN client uses, maps them onto the device's options (mode,
// resolution, scan area, document source) when a batch starts, and hands
// each page over as a native transfer in global memory.
//
// Asked for its dialog (ShowUI), the source shows it (SourceDialog.h) with
// the device's mode, resolution, document source and paper size, and
// MSG_ENABLEDS returns: Scan starts the batch with what the dialog shows,
// Cancel or closing the dialog asks to be closed, and MSG_DISABLEDS hides
// it. What the user scanned with is kept per device (SaneSettings.h) and is
// where the next open starts. Where no dialog can show (no widget
// application), the source scans at once and asks to be closed when the
// batch is over, so a client that keeps it enabled is not left waiting.
//
// Identities: MSG_GET answers the first device; MSG_GETFIRST and
// MSG_GETNEXT list every device of the last finished listing; MSG_OPENDS
// opens the device whose product name the identity carries (the first one
// for an empty name). Each application (origin) holds at most one device
// open, in a worker process of its own (SaneDevice.h): a device that stops
// answering or whose driver crashes fails the call it was in, the user is
// told why, and the next batch opens it afresh.
#include "platform/sanesource/SaneDevices.h"
#include "platform/sanesource/SaneDib.h"
#include "platform/sanesource/SaneOptions.h"
#include "platform/sanesource/SaneSettings.h"

#include "platform/twaindsm/SourceChoices.h"
#include "platform/twaindsm/SourceDialog.h"
#include "platform/twaindsm/TwainRecords.h"
#include "platform/twaindsm/TwainText.h"
#include "platform/twaindsm/VscanContainers.h"
#include "platform/twaindsm/VscanScript.h"

#include "platform/sane/SaneDiscovery.h"
#include "platform/sane/SaneFrames.h"

#include "platform/win/DescriptorWait.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/MessageBoxes.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/ProgressDialog.h"
#include "platform/win/Rounding.h"
#include "platform/win/Text.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// C linkage keeps the name unmangled and default visibility exports it, so the entry point can be
// looked up by name in the loaded library.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                                                     TW_UINT16, TW_MEMREF);

namespace {

// The message the source posts to the application's window; wParam is the
// event, lParam the enable generation it belongs to.
constexpr UINT kSourceMessage = WM_APP + 0x5A2;
constexpr double kMmPerInch = 25.4;
// A page larger than this is refused as out of memory (DIB sizes are 32-bit).
constexpr size_t kMostPageBytes = size_t{1} << 30;

std::string ProductName(const TW_IDENTITY& identity) {
    return TwainText(identity.ProductName, sizeof identity.ProductName);
}

// To the nearest 1/65536, so that converted units give back whole values.
double Nearest(double value) { return static_cast<double>(Round(value * 65536)) / 65536; }

// The encoder packs the value into a 32-bit item; its bits are copied as they are into the
// structure of the same size.
TW_FIX32 Fix(double value) {
    const TW_UINT32 item = VscanEncodeItem(TWTY_FIX32, Nearest(value));
    TW_FIX32 fix;
    std::memcpy(&fix, &item, sizeof fix);
    return fix;
}

// Whole is signed and Frac always adds to it: -0.5 is Whole -1 with Frac 32768.
double Unfix(TW_FIX32 fix) { return fix.Whole + fix.Frac / 65536.0; }

VscanCapAnswer One(TW_UINT16 itemType, double value) {
    VscanCapAnswer answer;
    answer.kind = VscanCapKind::One;
    answer.itemType = itemType;
    answer.items = {value};
    return answer;
}

// The current item is the one nearest to the given value, the earlier one on a tie: 200 among 75,
// 150 and 300 picks 150. What the device had when it was read also becomes the default that a
// reset returns to.
VscanCapAnswer Enumeration(TW_UINT16 itemType, std::vector<double> items, double current) {
    VscanCapAnswer answer;
    answer.kind = VscanCapKind::Enumeration;
    answer.itemType = itemType;
    answer.items = std::move(items);
    for (size_t i = 0; i < answer.items.size(); ++i)
        if (std::fabs(answer.items[i] - current) < std::fabs(answer.items[answer.currentIndex] - current))
            answer.currentIndex = static_cast<uint32_t>(i);
    answer.defaultIndex = answer.currentIndex;
    return answer;
}

// A step of 0 means any value to SANE and is offered as a step of 1. The current value is clamped,
// so an unreadable resolution passed as 0 becomes the minimum, such as 50 in a range of 50 to
// 1200.
VscanCapAnswer Range(TW_UINT16 itemType, const SaneNumberConstraint& range, double current) {
    VscanCapAnswer answer;
    answer.kind = VscanCapKind::Range;
    answer.itemType = itemType;
    answer.minValue = range.minValue;
    answer.maxValue = range.maxValue;
    answer.step = range.step > 0 ? range.step : 1;
    answer.current = answer.defaultValue = std::clamp(current, range.minValue, range.maxValue);
    return answer;
}

// Only a jam, a lack of memory and an empty feeder have a condition of their own; any other status
// becomes the general failure.
TW_UINT16 ConditionFor(SANE_Status status) {
    switch (status) {
    case SANE_STATUS_JAMMED:
        return TWCC_PAPERJAM;
    case SANE_STATUS_NO_MEM:
        return TWCC_LOWMEMORY;
    case SANE_STATUS_NO_DOCS:
        return TWCC_OPERATIONERROR;
    default:
        return TWCC_BUMMER;
    }
}

// The device's mode (and bit depth, 0 to leave it) for a pixel type.
struct ModeChoice {
    // Spelled as the device lists it, since it is written back to the device. Empty for a device
    // without a known mode, and then no mode is sent.
    std::string mode;
    int depth = 0;
};

class SaneSource {
public:
    explicit SaneSource(const SaneDeviceEntry& device);
    ~SaneSource();
    SaneSource(const SaneSource&) = delete;
    SaneSource& operator=(const SaneSource&) = delete;

    bool Opened() const { return opened_; }
    int State() const { return state_; }
    // Inside a call that waits for the device: events and clicks run
    // meanwhile, and a call they make finds the source busy.
    bool Working() const { return working_; }
    TW_UINT16 Entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 TakeCondition();

private:
    TW_UINT16 Control(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Image(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY& capability);
    TW_UINT16 SetCapability(TW_UINT16 cap, VscanCapAnswer& answer, const TW_CAPABILITY& capability);
    TW_UINT16 UserInterface(TW_UINT16 msg, const TW_USERINTERFACE& ui);
    TW_UINT16 Event(TW_EVENT& event);
    TW_UINT16 Pending(TW_UINT16 msg, TW_PENDINGXFERS& pending);
    TW_UINT16 EndTransfer(TW_PENDINGXFERS& pending);
    TW_UINT16 Layout(TW_UINT16 msg, TW_IMAGELAYOUT& layout);
    bool SetFrame(const SourceFrame& frame);
    TW_UINT16 NativeTransfer(TW_HANDLE& handle);
    TW_UINT16 StreamPage(const SANE_Parameters& parameters, TW_HANDLE& handle);
    TW_UINT16 FailPage(SANE_Status status);
    TW_UINT16 ExtendedInfo(TW_EXTIMAGEINFO& info);
    TW_UINT16 Fail(TW_UINT16 condition);
    TW_UINT16 Dispatch(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

    void ReadCapabilities();
    void ReadPixelTypes();
    void ReadGeometry();
    SourceChoices Choices() const;
    void Adopt(const SourceSettings& settings);
    void ShowDialog();
    void ScanFromDialog(const SourceSettings& settings);
    bool StartBatch();
    SANE_Status ApplySettings();
    SANE_Status StartPage();
    SANE_Status ReadFrames(std::vector<SaneFrame>& frames);
    SANE_Status ReadFrame(SaneFrame& frame);
    void Cancel();
    void EndBatch();
    double Current(TW_UINT16 cap) const;
    bool FeederActive() const;
    TW_UINT16 PendingCount() const;
    double UnitsPerInch() const;
    void Post(TW_UINT16 event);
    bool Faulted();
    bool Indicators() const { return Current(CAP_INDICATORS) != 0; }
    // The user's Cancel, or the application stepping the source down while
    // it works.
    bool Cancelled() const { return progress_.Cancelled() || stopAsked_; }
    // Held while the source works with its device, whose waits let other
    // calls in.
    class Work {
    public:
        explicit Work(SaneSource& source);
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

    private:
        SaneSource& source_;
    };
    bool Ours(const MSG* message) const;  // a message this source posted
    TW_UINT16 Defer(TW_EVENT& event);
    void ShowProgress();
    void PageProgress(size_t received, const SANE_Parameters& parameters);

    SaneDevice device_;
    std::string product_;
    SaneOptions options_{device_};
    TProgressDialog progress_;
    bool working_ = false;
    bool stopAsked_ = false;     // stepped down while a page came in: the batch ends
    std::vector<MSG> deferred_;  // events of this source that came while it worked
    bool opened_ = false;
    std::map<TW_UINT16, VscanCapAnswer> caps_;
    std::map<TW_UINT16, ModeChoice> modes_;
    std::string flatbed_, feeder_;       // the document source's values; empty: none
    bool geometry_ = false;              // the scan area is settable in millimetres
    double paperWidth_ = 0, paperHeight_ = 0;             // inches
    double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // inches
    int state_ = 4;
    TW_UINT16 condition_ = TWCC_SUCCESS;
    HWND parent_ = nullptr;
    bool closeAfterBatch_ = false;  // asked for a dialog where none can show
    std::unique_ptr<SourceDialog> dialog_;
    // Raised on each enable and each disable, so messages still queued from an earlier batch can
    // be told apart.
    long generation_ = 0;
    bool scanning_ = false;     // sane_start was called and not yet cancelled
    bool pageWaiting_ = false;  // a sheet (or its failure) waits for its transfer
    bool pageTaken_ = false;    // that sheet's transfer was tried
    bool lastFailed_ = false;   // the last transfer delivered no page
    bool feederEmpty_ = false;  // the feeder reported no documents
    // The result of starting the waiting page; a failure here is reported by that page's transfer.
    SANE_Status pageStatus_ = SANE_STATUS_GOOD;
    int transfers_ = 0;
    double dpi_ = 0;  // the resolution the device took for the batch
};

SaneSource::SaneSource(const SaneDeviceEntry& device)
    : device_(device.device), product_(device.product), progress_(device.product) {
    device_.SetCancelled([this] { return Cancelled(); });
    if (device_.Open() == SANE_STATUS_GOOD) {
        ReadCapabilities();
        if (std::optional<SourceSettings> saved = SaneSavedSettings(device_.Name())) Adopt(*saved);
    }
    opened_ = device_.IsOpen();
    if (Faulted()) {
        device_.Rest();
        device_.Close();
        opened_ = false;
    }
}

// Closing the device cancels a scan in progress.
SaneSource::~SaneSource() {
    if (!opened_) return;
    device_.Close();
    // Asked after Close, so a worker that hangs while closing is still reported to the user.
    Faulted();
}

// Tells the user once when the device's worker hung or died; the device
// is then closed, and opened again by the next batch.
bool SaneSource::Faulted() {
    const SaneFault fault = device_.TakeFault();
    if (fault == SaneFault::None) return false;
    ShowMessage(SaneFaultText(fault));
    return true;
}

TW_UINT16 SaneSource::Fail(TW_UINT16 condition) {
    condition_ = condition;
    return TWRC_FAILURE;
}

// Reading the condition clears it, so a second query without a new failure answers success.
TW_UINT16 SaneSource::TakeCondition() {
    const TW_UINT16 condition = condition_;
    condition_ = TWCC_SUCCESS;
    return condition;
}

// Matches the device's mode names, ignoring case, to the three TWAIN pixel types. Black and white
// comes from a line art mode or, without one, from the gray mode at a depth of 1 if the device
// lists that depth.
void SaneSource::ReadPixelTypes() {
    const std::vector<std::string> choices = options_.TextChoices(SANE_NAME_SCAN_MODE);
    auto find = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
        for (const char* name : names)
            for (const std::string& choice : choices)
                if (LowerCase(choice) == LowerCase(name)) return choice;
        return std::nullopt;
    };
    std::vector<double> depths;
    if (auto constraint = options_.NumberConstraint(SANE_NAME_BIT_DEPTH)) depths = constraint->values;
    auto offers = [&](double depth) { return std::find(depths.begin(), depths.end(), depth) != depths.end(); };
    // A depth of 8 is requested only when the device lists it; 0 leaves the device's depth alone.
    const int eight = offers(8) ? 8 : 0;
    const std::optional<std::string> gray = find({SANE_VALUE_SCAN_MODE_GRAY, "Grayscale"});
    if (auto colour = find({SANE_VALUE_SCAN_MODE_COLOR})) modes_[TWPT_RGB] = {*colour, eight};
    if (gray) modes_[TWPT_GRAY] = {*gray, eight};
    if (auto lineart = find({SANE_VALUE_SCAN_MODE_LINEART, "Binary"}))
        modes_[TWPT_BW] = {*lineart, 0};
    else if (gray && offers(1))
        modes_[TWPT_BW] = {*gray, 1};

    std::optional<TW_UINT16> current;
    const std::optional<std::string> mode = options_.Text(SANE_NAME_SCAN_MODE);
    const std::optional<double> depth = options_.Number(SANE_NAME_BIT_DEPTH);
    // Two types can share one mode, and then the depth decides. With "Gray" serving both, black
    // and white comes first in the map and is taken for want of another; at depth 8 the gray entry
    // then replaces it, and at depth 1 it does not.
    for (const auto& [type, choice] : modes_)
        if (mode == choice.mode && (!current || (choice.depth == 1) == (depth == 1.0))) current = type;
    if (modes_.empty()) {
        // A device of one fixed kind: what it would deliver now.
        SANE_Parameters parameters{};
        device_.Parameters(parameters);
        current = parameters.format != SANE_FRAME_GRAY ? TWPT_RGB : parameters.depth == 1 ? TWPT_BW : TWPT_GRAY;
        // The empty choice makes ApplySettings leave both mode and depth untouched.
        modes_[*current] = {};
    }
    std::vector<double> types;
    for (const auto& entry : modes_) types.push_back(entry.first);
    // The list has at least one type by now. When the device's mode matches none, the last one is
    // current, which is colour if the device has it.
    caps_[ICAP_PIXELTYPE] = Enumeration(TWTY_UINT16, types, current.value_or(types.back()));
}

// The scan area's largest extent, in inches; a device whose area is not
// set in millimetres keeps its own.
void SaneSource::ReadGeometry() {
    const char* names[] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y};
    geometry_ = true;
    // All four corners must exist in millimetres; a missing option has no unit and so fails the
    // comparison too.
    for (const char* name : names) geometry_ = geometry_ && options_.Unit(name) == SANE_UNIT_MM;
    const std::optional<SaneNumberConstraint> width = options_.NumberConstraint(SANE_NAME_SCAN_BR_X);
    const std::optional<SaneNumberConstraint> height = options_.NumberConstraint(SANE_NAME_SCAN_BR_Y);
    // The largest extent is read from the range's maximum, so a corner constrained in any other
    // way cannot be used.
    geometry_ = geometry_ && width && width->isRange && height && height->isRange;
    if (!geometry_) return;
    // A maximum of 215.9 mm gives 8.5 inches.
    paperWidth_ = width->maxValue / kMmPerInch;
    paperHeight_ = height->maxValue / kMmPerInch;
    left_ = top_ = 0;
    right_ = paperWidth_;
    bottom_ = paperHeight_;
    caps_[ICAP_PHYSICALWIDTH] = One(TWTY_FIX32, paperWidth_);
    caps_[ICAP_PHYSICALHEIGHT] = One(TWTY_FIX32, paperHeight_);
}

// Fills the capability table from the freshly opened device. Whatever the device lacks is left
// out, not entered with a made-up value.
void SaneSource::ReadCapabilities() {
    ReadPixelTypes();
    // An unreadable resolution counts as 0, which selects the lowest one the device offers.
    const double dpi = options_.Number(SANE_NAME_SCAN_RESOLUTION).value_or(0);
    if (auto constraint = options_.NumberConstraint(SANE_NAME_SCAN_RESOLUTION)) {
        caps_[ICAP_XRESOLUTION] = constraint->isRange ? Range(TWTY_FIX32, *constraint, dpi)
                                                      : Enumeration(TWTY_FIX32, constraint->values, dpi);
        caps_[ICAP_YRESOLUTION] = caps_[ICAP_XRESOLUTION];
    }
    ReadGeometry();
    caps_[ICAP_UNITS] = Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS}, TWUN_INCHES);
    caps_[ICAP_XFERMECH] = Enumeration(TWTY_UINT16, {TWSX_NATIVE}, TWSX_NATIVE);
    caps_[ICAP_PIXELFLAVOR] = Enumeration(TWTY_UINT16, {TWPF_CHOCOLATE}, TWPF_CHOCOLATE);
    caps_[ICAP_SUPPORTEDSIZES] = Enumeration(TWTY_UINT16, {TWSS_NONE}, TWSS_NONE);
    caps_[CAP_INDICATORS] = One(TWTY_BOOL, 1);
    caps_[CAP_UICONTROLLABLE] = One(TWTY_BOOL, 1);
    // The value -1 means as many pages as there are.
    caps_[CAP_XFERCOUNT] = One(TWTY_INT16, -1);
    caps_[CAP_CLEARPAGE] = One(TWTY_BOOL, 0);

    const std::optional<std::string> source = options_.Text(SANE_NAME_SCAN_SOURCE);
    // The first name of each kind is kept: from "Flatbed", "ADF" and "ADF Duplex" the flatbed is
    // "Flatbed" and the feeder "ADF". A name that contains neither "adf" nor "feeder" counts as a
    // flatbed.
    for (const std::string& choice : options_.TextChoices(SANE_NAME_SCAN_SOURCE)) {
        const std::string name = LowerCase(choice);
        const bool feeds = name.find("adf") != std::string::npos || name.find("feeder") != std::string::npos;
        std::string& slot = feeds ? feeder_ : flatbed_;
        if (slot.empty()) slot = choice;
    }
    // Without a feeder its three capabilities stay out of the table, and FeederActive is false
    // throughout.
    if (feeder_.empty()) return;
    // A device with nothing but a feeder starts with it enabled; otherwise the device's present
    // source decides.
    const double feeding = flatbed_.empty() || source == feeder_ ? 1 : 0;
    caps_[CAP_FEEDERENABLED] = One(TWTY_BOOL, feeding);
    caps_[CAP_AUTOFEED] = One(TWTY_BOOL, feeding);
    caps_[CAP_FEEDERLOADED] = One(TWTY_BOOL, 1);
}

// A capability that is not in the table reads as 0, so callers need no check of their own.
double SaneSource::Current(TW_UINT16 cap) const {
    auto found = caps_.find(cap);
    return found == caps_.end() ? 0 : found->second.Current();
}

bool SaneSource::FeederActive() const { return !feeder_.empty() && Current(CAP_FEEDERENABLED) == 1; }

// Inches are multiplied by this on the way out, and the application's values are divided by it on
// the way in.
double SaneSource::UnitsPerInch() const { return Current(ICAP_UNITS) == TWUN_CENTIMETERS ? 2.54 : 1.0; }

// The event is only queued here. It takes effect when the application passes the message back to
// Event, so parent_ and generation_ must be set before posting.
void SaneSource::Post(TW_UINT16 event) { PostMessage(parent_, kSourceMessage, event, generation_); }

TW_UINT16 SaneSource::Entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (!data) return Fail(TWCC_BADVALUE);
    if (working_) {
        if (dg == DG_CONTROL && dat == DAT_EVENT) return Defer(*static_cast<TW_EVENT*>(data));
        // An application that ends the scan meanwhile cannot step the source
        // down now: the page in hand stops as at the user's Cancel.
        const bool stepsDown = (dat == DAT_PENDINGXFERS && msg == MSG_RESET) ||
                               (dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS);
        if (dg == DG_CONTROL && stepsDown) {
            stopAsked_ = true;
            InterruptWaits();
        }
        return Fail(TWCC_SEQERROR);
    }
    const Work work(*this);
    return Dispatch(dg, dat, msg, data);
}

bool SaneSource::Ours(const MSG* message) const {
    return message && message->message == kSourceMessage && message->hwnd == parent_;
}

// An event of this source that arrives while it works (a Cancel clicked in
// its dialog meanwhile) is posted again once the work is over.
TW_UINT16 SaneSource::Defer(TW_EVENT& event) {
    const auto* message = static_cast<const MSG*>(event.pEvent);
    event.TWMessage = MSG_NULL;
    if (!Ours(message)) return TWRC_NOTDSEVENT;
    deferred_.push_back(*message);
    return TWRC_DSEVENT;
}

SaneSource::Work::Work(SaneSource& source) : source_(source) { source_.working_ = true; }

SaneSource::Work::~Work() {
    source_.working_ = false;
    for (const MSG& message : std::exchange(source_.deferred_, {}))
        PostMessage(message.hwnd, message.message, message.wParam, message.lParam);
}

TW_UINT16 SaneSource::Dispatch(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (dg == DG_CONTROL) return Control(dat, msg, data);
    if (dg == DG_IMAGE) return Image(dat, msg, data);
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 SaneSource::Control(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    switch (dat) {
    case DAT_CAPABILITY:
        return Capability(msg, *static_cast<TW_CAPABILITY*>(data));
    case DAT_USERINTERFACE:
        return UserInterface(msg, *static_cast<TW_USERINTERFACE*>(data));
    case DAT_EVENT:
        return Event(*static_cast<TW_EVENT*>(data));
    case DAT_PENDINGXFERS:
        return Pending(msg, *static_cast<TW_PENDINGXFERS*>(data));
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 SaneSource::Image(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    switch (dat) {
    case DAT_IMAGELAYOUT:
        return Layout(msg, *static_cast<TW_IMAGELAYOUT*>(data));
    case DAT_IMAGENATIVEXFER:
        // A page can be fetched only while one is ready, and its extended information asked for
        // only after it was handed over.
        return state_ == 6 && msg == MSG_GET ? NativeTransfer(*static_cast<TW_HANDLE*>(data)) : Fail(TWCC_SEQERROR);
    case DAT_EXTIMAGEINFO:
        return state_ == 7 && msg == MSG_GET ? ExtendedInfo(*static_cast<TW_EXTIMAGEINFO*>(data))
                                             : Fail(TWCC_SEQERROR);
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 SaneSource::Capability(TW_UINT16 msg, TW_CAPABILITY& capability) {
    auto found = caps_.find(capability.Cap);
    if (found == caps_.end()) return Fail(TWCC_CAPUNSUPPORTED);
    VscanCapAnswer& answer = found->second;
    const double scale = UnitsPerInch();
    // The stored answer is refreshed on each request, because the units may have changed since: a
    // width of 8.5 inches is answered as 21.59 centimetres.
    if (capability.Cap == ICAP_PHYSICALWIDTH) answer.items.front() = Nearest(paperWidth_ * scale);
    if (capability.Cap == ICAP_PHYSICALHEIGHT) answer.items.front() = Nearest(paperHeight_ * scale);
    // Loaded is assumed until the device reports that it has no documents; the sensor is not
    // asked.
    if (capability.Cap == CAP_FEEDERLOADED) answer.items.front() = feederEmpty_ ? 0 : 1;
    switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
        return VscanAnswerGet(answer, capability, condition_);
    case MSG_SET:
        // Settings are sent to the device when it is enabled, so a change after that would not
        // reach the running batch and is refused.
        return state_ == 4 ? SetCapability(capability.Cap, answer, capability) : Fail(TWCC_SEQERROR);
    case MSG_RESET:
        if (state_ != 4) return Fail(TWCC_SEQERROR);
        if (!VscanResetCurrent(answer)) return Fail(TWCC_CAPUNSUPPORTED);
        // The answer is a reference into the same map. Both resolution entries were created
        // together, so neither assignment adds one.
        if (capability.Cap == ICAP_XRESOLUTION || capability.Cap == ICAP_YRESOLUTION)
            caps_[ICAP_XRESOLUTION] = caps_[ICAP_YRESOLUTION] = answer;
        return VscanAnswerGet(answer, capability, condition_);
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 SaneSource::SetCapability(TW_UINT16 cap, VscanCapAnswer& answer, const TW_CAPABILITY& capability) {
    // These values describe the device or the source and are not the application's to choose.
    if (cap == CAP_FEEDERLOADED || cap == CAP_UICONTROLLABLE || cap == ICAP_PHYSICALWIDTH ||
        cap == ICAP_PHYSICALHEIGHT)
        return Fail(TWCC_BADVALUE);
    const std::optional<double> value = VscanReadOneValue(capability, answer.itemType);
    if (!value) return Fail(TWCC_BADVALUE);
    // Accepts -1 or a count from 1 up; 0 and -2 are both refused.
    if (cap == CAP_XFERCOUNT && *value != -1 && *value < 1) return Fail(TWCC_BADVALUE);
    // A device without a flatbed has no other document source to fall back on.
    if (cap == CAP_FEEDERENABLED && *value == 0 && flatbed_.empty()) return Fail(TWCC_BADVALUE);
    if (!VscanSetCurrent(answer, *value)) return Fail(TWCC_BADVALUE);
    // The device has one resolution for both directions.
    if (cap == ICAP_XRESOLUTION || cap == ICAP_YRESOLUTION) caps_[ICAP_XRESOLUTION] = caps_[ICAP_YRESOLUTION] = answer;
    // An empty report belonged to the earlier choice of source, so CAP_FEEDERLOADED answers 1
    // again until the next attempt.
    if (cap == CAP_FEEDERENABLED) feederEmpty_ = false;
    return TWRC_SUCCESS;
}

TW_UINT16 SaneSource::Layout(TW_UINT16 msg, TW_IMAGELAYOUT& layout) {
    const double scale = UnitsPerInch();
    if (msg == MSG_SET) {
        if (state_ != 4) return Fail(TWCC_SEQERROR);
        const TW_FRAME& frame = layout.Frame;
        const SourceFrame inches{Unfix(frame.Left) / scale, Unfix(frame.Top) / scale, Unfix(frame.Right) / scale,
                                 Unfix(frame.Bottom) / scale};
        return SetFrame(inches) ? TWRC_SUCCESS : Fail(TWCC_BADVALUE);
    }
    if (msg == MSG_RESET) {
        if (state_ != 4) return Fail(TWCC_SEQERROR);
        left_ = top_ = 0;
        right_ = paperWidth_;
        bottom_ = paperHeight_;
    } else if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT) {
        return Fail(TWCC_BADPROTOCOL);
    }
    layout.Frame = TW_FRAME{Fix(left_ * scale), Fix(top_ * scale), Fix(right_ * scale), Fix(bottom_ * scale)};
    layout.DocumentNumber = 1;
    layout.PageNumber = static_cast<TW_UINT32>(transfers_ + 1);
    layout.FrameNumber = 1;
    return TWRC_SUCCESS;
}

// A frame of a device whose area is settable, cut at the paper's edges.
bool SaneSource::SetFrame(const SourceFrame& frame) {
    if (!geometry_) return false;
    const std::optional<SourceFrame> cut = SourceFrameWithin(frame, paperWidth_, paperHeight_);
    if (!cut) return false;
    left_ = cut->left, top_ = cut->top, right_ = cut->right, bottom_ = cut->bottom;
    return true;
}

SourceChoices SaneSource::Choices() const {
    const std::optional<SourceFrame> area =
        geometry_ ? std::optional(SourceFrame{0, 0, paperWidth_, paperHeight_}) : std::nullopt;
    return SourceChoicesOf(caps_, !flatbed_.empty(), area, {left_, top_, right_, bottom_});
}

void SaneSource::Adopt(const SourceSettings& settings) {
    ApplySourceSettings(settings, !flatbed_.empty(), caps_);
    SetFrame(settings.frame);
}

// Every setting goes to the device when a batch starts; the mode first,
// since a backend may change its other options with it.
SANE_Status SaneSource::ApplySettings() {
    // An option the device lacks or cannot set now is no failure where this is used: the device
    // keeps its own value. Mode and document source are stricter, because the wrong one would give
    // a different page.
    auto failed = [](SANE_Status status) { return status != SANE_STATUS_GOOD && status != SANE_STATUS_UNSUPPORTED; };
    auto mode = modes_.find(static_cast<TW_UINT16>(Current(ICAP_PIXELTYPE)));
    if (mode == modes_.end()) return SANE_STATUS_INVAL;
    if (!mode->second.mode.empty()) {
        if (SANE_Status status = options_.SetText(SANE_NAME_SCAN_MODE, mode->second.mode); status != SANE_STATUS_GOOD)
            return status;
    }
    if (mode->second.depth) {
        const SANE_Status status = options_.SetNumber(SANE_NAME_BIT_DEPTH, mode->second.depth);
        // A depth of 1 must be accepted, or a gray page would arrive where black and white was
        // agreed. A refused depth of 8 is passed over if the option is merely unsupported.
        if (mode->second.depth == 1 ? status != SANE_STATUS_GOOD : failed(status)) return status;
    }
    // An empty name means the device offers no such choice, and its source is left as it is.
    const std::string& source = FeederActive() ? feeder_ : flatbed_;
    if (!source.empty()) {
        if (SANE_Status status = options_.SetText(SANE_NAME_SCAN_SOURCE, source); status != SANE_STATUS_GOOD)
            return status;
    }
    if (caps_.count(ICAP_XRESOLUTION)) {
        if (SANE_Status status = options_.SetNumber(SANE_NAME_SCAN_RESOLUTION, Current(ICAP_XRESOLUTION));
            failed(status))
            return status;
    }
    if (!geometry_) return SANE_STATUS_GOOD;
    // Widest first, so no corner ever passes the other.
    const std::pair<const char*, double> edges[] = {
        {SANE_NAME_SCAN_BR_X, paperWidth_}, {SANE_NAME_SCAN_BR_Y, paperHeight_}, {SANE_NAME_SCAN_TL_X, left_},
        {SANE_NAME_SCAN_TL_Y, top_},        {SANE_NAME_SCAN_BR_X, right_},       {SANE_NAME_SCAN_BR_Y, bottom_}};
    // Moving from an area of 100 to 150 mm to one of 160 to 200 mm shows the need: setting the
    // left edge to 160 first would put it past the old right edge. The right edge therefore goes
    // to its maximum, then the left edge to 160, then the right edge back to 200.
    for (const auto& [name, inches] : edges)
        if (SANE_Status status = options_.SetNumber(name, inches * kMmPerInch); failed(status)) return status;
    return SANE_STATUS_GOOD;
}

// Marked as scanning before the call, so that Cancel also reaches the device after a start that
// failed.
SANE_Status SaneSource::StartPage() {
    scanning_ = true;
    pageTaken_ = false;
    return device_.Start();
}

void SaneSource::Cancel() {
    if (scanning_) device_.Cancel();
    scanning_ = false;
    pageWaiting_ = false;
    progress_.Hide();
    stopAsked_ = false;
    Faulted();
}

// The device takes the settings and starts the batch's first sheet; false
// when it cannot (the user has been told of a worker that failed).
bool SaneSource::StartBatch() {
    const SANE_Status opened = device_.Open();
    if (opened != SANE_STATUS_GOOD || ApplySettings() != SANE_STATUS_GOOD) {
        Faulted();
        return false;
    }
    // Read now: a backend may refuse its options while it scans.
    dpi_ = options_.Number(SANE_NAME_SCAN_RESOLUTION).value_or(0);
    transfers_ = 0;
    lastFailed_ = false;
    ShowProgress();
    pageStatus_ = StartPage();
    feederEmpty_ = pageStatus_ == SANE_STATUS_NO_DOCS;
    if (feederEmpty_ || Faulted()) {
        Cancel();
        return false;
    }
    pageWaiting_ = true;
    return true;
}

// From the start of a batch to its end, unless the client switched the
// indicators off.
void SaneSource::ShowProgress() {
    if (!Indicators()) return;
    progress_.SetLine("Page " + std::to_string(transfers_ + 1));
    progress_.SetProgress(0, 0);
    progress_.Show();
}

// The part of the page received, by the bytes its parameters announce.
void SaneSource::PageProgress(size_t received, const SANE_Parameters& parameters) {
    progress_.SetProgress(received, SaneFrameBytes(parameters));
}

TW_UINT16 SaneSource::UserInterface(TW_UINT16 msg, const TW_USERINTERFACE& ui) {
    if (msg == MSG_DISABLEDS) {
        if (state_ != 5) return Fail(TWCC_SEQERROR);
        if (dialog_) dialog_->Hide();
        Cancel();
        ++generation_;
        state_ = 4;
        return TWRC_SUCCESS;
    }
    if (msg != MSG_ENABLEDS) return Fail(TWCC_BADPROTOCOL);
    if (state_ != 4) return Fail(TWCC_SEQERROR);
    const bool withDialog = ui.ShowUI != 0 && SourceDialog::CanShow();
    if (!withDialog && !StartBatch()) return Fail(TWCC_OPERATIONERROR);
    parent_ = static_cast<HWND>(ui.hParent);
    closeAfterBatch_ = ui.ShowUI != 0 && !withDialog;
    ++generation_;
    state_ = 5;
    if (withDialog)
        ShowDialog();
    else
        Post(MSG_XFERREADY);
    return TWRC_SUCCESS;
}

void SaneSource::ShowDialog() {
    if (!dialog_)
        dialog_ = std::make_unique<SourceDialog>(
            "SaneSourceDialog", product_, [this](const SourceSettings& settings) { ScanFromDialog(settings); },
            [this] {
                if (state_ == 5) Post(MSG_CLOSEDSREQ);
            });
    dialog_->Show(Choices(), "");
}

// Scan in the dialog: the batch starts with what the dialog shows, and the
// device keeps it for its next open. The source works meanwhile, as inside
// a call of its client.
void SaneSource::ScanFromDialog(const SourceSettings& settings) {
    if (state_ != 5 || working_) return;
    bool started = false;
    {
        const Work work(*this);
        Adopt(settings);
        SaneSaveSettings(device_.Name(), Choices().current);
        started = StartBatch();
    }
    if (!started) {
        dialog_->SetStatus(feederEmpty_ ? "The document feeder is empty." : "The scan could not start.");
        return;
    }
    dialog_->SetStatus("");
    Post(MSG_XFERREADY);
}

TW_UINT16 SaneSource::Event(TW_EVENT& event) {
    const auto* message = static_cast<const MSG*>(event.pEvent);
    event.TWMessage = MSG_NULL;
    if (!Ours(message)) return TWRC_NOTDSEVENT;
    if (message->lParam != generation_ || state_ != 5) return TWRC_DSEVENT;  // left over from before
    event.TWMessage = static_cast<TW_UINT16>(message->wParam);
    if (event.TWMessage == MSG_XFERREADY) state_ = 6;
    return TWRC_DSEVENT;
}

// A feeder cannot tell how many sheets are left, so it answers 0xFFFF, TWAIN's value for an
// unknown number; a flatbed has just the one page. Below state 6 nothing is pending, even if a
// page has been started.
TW_UINT16 SaneSource::PendingCount() const {
    if (state_ < 6 || !pageWaiting_) return 0;
    return FeederActive() ? 0xFFFF : 1;
}

// The batch is over: the device stops; a dialog stays up for the next
// batch, and a source that could show none asks to be closed.
void SaneSource::EndBatch() {
    Cancel();
    state_ = 5;
    if (closeAfterBatch_) Post(MSG_CLOSEDSREQ);
}

TW_UINT16 SaneSource::Pending(TW_UINT16 msg, TW_PENDINGXFERS& pending) {
    switch (msg) {
    case MSG_GET:
        pending.Count = PendingCount();
        return TWRC_SUCCESS;
    case MSG_ENDXFER:
        return state_ >= 6 ? EndTransfer(pending) : Fail(TWCC_SEQERROR);
    case MSG_RESET:
        // In state 5 there is no batch to end, and the call only answers a count of 0.
        if (state_ != 5 && state_ != 6) return Fail(TWCC_SEQERROR);
        pending.Count = 0;
        if (state_ == 6) EndBatch();
        return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADPROTOCOL);
}

// A feeder goes on to its next sheet after a page that came through; a
// failed page, a skipped one or the transfer count ends the batch, so a
// jammed feeder is reported once rather than retried without end.
TW_UINT16 SaneSource::EndTransfer(TW_PENDINGXFERS& pending) {
    const double count = Current(CAP_XFERCOUNT);
    const bool more =
        FeederActive() && pageTaken_ && !lastFailed_ && !Cancelled() && (count < 0 || transfers_ < count);
    pageWaiting_ = false;
    state_ = 6;
    if (more) {
        ShowProgress();
        pageStatus_ = StartPage();
        if (pageStatus_ == SANE_STATUS_NO_DOCS)
            feederEmpty_ = true;
        else if (!Faulted())
            pageWaiting_ = true;
    }
    pending.Count = PendingCount();
    if (pending.Count == 0) EndBatch();
    return TWRC_SUCCESS;
}

// A frame of unknown length may take the page cap, and must end there.
SANE_Status SaneSource::ReadFrame(SaneFrame& frame) {
    size_t most = SaneFrameBytes(frame.parameters);
    if (most > kMostPageBytes) return SANE_STATUS_NO_MEM;
    if (most > 0)
        frame.bytes.reserve(most);
    else
        most = kMostPageBytes;
    const SANE_Parameters& parameters = frame.parameters;
    return device_.ReadFrameInto(frame.bytes, most, most,
                                 [&](size_t received) { PageProgress(received, parameters); });
}

// One page: one frame, or the three frames of a three-pass device.
SANE_Status SaneSource::ReadFrames(std::vector<SaneFrame>& frames) {
    for (;;) {
        SaneFrame frame;
        if (SANE_Status status = device_.Parameters(frame.parameters); status != SANE_STATUS_GOOD)
            return status;
        if (SANE_Status status = ReadFrame(frame); status != SANE_STATUS_GOOD) return status;
        frames.push_back(std::move(frame));
        if (frames.back().parameters.last_frame) return SANE_STATUS_GOOD;
        // A page has at most three frames; a device that has not marked the third as the last
        // would otherwise keep this loop going.
        if (frames.size() == 3) return SANE_STATUS_INVAL;
        // Each further pass needs its own start, without a cancel in between, which would end the
        // page.
        if (SANE_Status status = device_.Start(); status != SANE_STATUS_GOOD) return status;
    }
}

// Ends a transfer that failed. A plain failure leaves the state at 6 and the page waiting;
// lastFailed_ then makes the end of the transfer finish the batch. A cancelled page moves to state
// 7, as TWAIN expects the transfer to be ended after a cancel too.
TW_UINT16 SaneSource::FailPage(SANE_Status status) {
    // The user has been told of a worker that failed; the application need not.
    if (Faulted()) return Fail(TWCC_OPERATIONERROR);
    device_.Cancel();
    // Cancelling can itself hang or crash the worker, so the fault is asked for a second time.
    Faulted();
    if (status != SANE_STATUS_CANCELLED) return Fail(ConditionFor(status));
    state_ = 7;
    return TWRC_CANCEL;
}

TW_UINT16 SaneSource::NativeTransfer(TW_HANDLE& handle) {
    handle = nullptr;
    ++transfers_;
    pageTaken_ = true;
    lastFailed_ = true;
    if (Cancelled()) return FailPage(SANE_STATUS_CANCELLED);
    if (pageStatus_ != SANE_STATUS_GOOD) return FailPage(pageStatus_);
    SANE_Parameters parameters{};
    if (SANE_Status status = device_.Parameters(parameters); status != SANE_STATUS_GOOD) return FailPage(status);
    if (SaneDibStream::Fits(parameters)) return StreamPage(parameters, handle);
    std::vector<SaneFrame> frames;
    if (SANE_Status status = ReadFrames(frames); status != SANE_STATUS_GOOD) return FailPage(status);
    const std::vector<uint8_t> dib = SaneFramesToDib(frames, dpi_, dpi_);
    if (dib.empty()) return Fail(TWCC_BUMMER);
    HGLOBAL block = GlobalAlloc(GHND, dib.size());
    if (!block) return Fail(TWCC_LOWMEMORY);
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    GlobalUnlock(block);
    handle = block;
    lastFailed_ = false;
    state_ = 7;
    return TWRC_XFERDONE;
}

// A page of a known shape goes from the worker's chunks straight into the
// transfer's block.
TW_UINT16 SaneSource::StreamPage(const SANE_Parameters& parameters, TW_HANDLE& handle) {
    SaneDibStream stream(parameters, dpi_, dpi_);
    const size_t frameBytes = SaneFrameBytes(parameters);
    if (stream.Bytes() > kMostPageBytes || frameBytes > kMostPageBytes) return FailPage(SANE_STATUS_NO_MEM);
    HGLOBAL block = GlobalAlloc(GHND, stream.Bytes());
    if (!block) return FailPage(SANE_STATUS_NO_MEM);
    stream.Begin(static_cast<uint8_t*>(GlobalLock(block)));
    const SANE_Status status = device_.ReadFrame([&](size_t length) { return stream.Room(length); }, frameBytes,
                                                 [&](size_t received) { PageProgress(received, parameters); });
    const size_t rows = stream.Finish();
    GlobalUnlock(block);
    if (status != SANE_STATUS_GOOD || rows == 0) {
        GlobalFree(block);
        return status != SANE_STATUS_GOOD ? FailPage(status) : Fail(TWCC_BUMMER);
    }
    handle = block;
    lastFailed_ = false;
    state_ = 7;
    return TWRC_XFERDONE;
}

TW_UINT16 SaneSource::ExtendedInfo(TW_EXTIMAGEINFO& info) {
    // Each item is answered on its own as not supported, while the call itself succeeds.
    for (TW_UINT32 i = 0; i < info.NumInfos; ++i) info.Info[i].CondCode = TWRC_INFONOTSUPPORTED;
    return TWRC_SUCCESS;
}

// Every application's open device, and the devices of the last listing.
class SaneLibrary {
public:
    // Identity and status requests are answered without an open device; all others go to the
    // source opened for the application.
    TW_UINT16 Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

private:
    TW_UINT16 Identity(TW_UINT32 application, TW_UINT16 msg, TW_IDENTITY* identity);
    TW_UINT16 Open(TW_UINT32 application, TW_IDENTITY& identity);
    TW_UINT16 Close(TW_UINT32 application);
    TW_UINT16 Status(TW_UINT32 application, TW_STATUS* status);
    const SaneDeviceEntry* Device(const std::string& product) const;
    TW_UINT16 Fail(TW_UINT32 application, TW_UINT16 condition);

    std::vector<SaneDeviceEntry> devices_;
    // The position of MSG_GETNEXT in devices_, shared by all applications like the list itself.
    size_t next_ = 0;
    std::map<TW_UINT32, std::unique_ptr<SaneSource>> sources_;  // by application Id
    std::map<TW_UINT32, TW_UINT16> conditions_;                 // of applications without a device
};

// Created on the first call and never deleted, so no source is destroyed when the process ends; a
// device is closed only through MSG_CLOSEDS.
SaneLibrary& TheLibrary() {
    static SaneLibrary* library = new SaneLibrary;
    return *library;
}

// Fills an identity from a device and keeps only the Id it came with. The product name written
// here is the one Open later looks the device up by.
void Describe(const SaneDeviceEntry& device, TW_IDENTITY& identity) {
    const TW_UINT32 id = identity.Id;
    identity = TW_IDENTITY{};
    identity.Id = id;
    identity.Version = TW_VERSION{1, 0, TWLG_USERLOCALE, TWCY_USA, {}};
    CopyTwainText(identity.Version.Info, sizeof identity.Version.Info, "SANE " + device.device);
    identity.ProtocolMajor = 1;
    identity.ProtocolMinor = 9;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyTwainText(identity.Manufacturer, sizeof identity.Manufacturer, device.manufacturer);
    CopyTwainText(identity.ProductFamily, sizeof identity.ProductFamily, device.family);
    CopyTwainText(identity.ProductName, sizeof identity.ProductName, device.product);
}

TW_UINT16 SaneLibrary::Fail(TW_UINT32 application, TW_UINT16 condition) {
    conditions_[application] = condition;
    return TWRC_FAILURE;
}

TW_UINT16 SaneLibrary::Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    // A call without an origin is kept under application 0.
    const TW_UINT32 application = origin ? origin->Id : 0;
    if (dg == DG_CONTROL && dat == DAT_IDENTITY) return Identity(application, msg, static_cast<TW_IDENTITY*>(data));
    if (dg == DG_CONTROL && dat == DAT_STATUS) return Status(application, static_cast<TW_STATUS*>(data));
    auto found = sources_.find(application);
    if (found == sources_.end()) return Fail(application, TWCC_SEQERROR);
    return found->second->Entry(dg, dat, msg, data);
}

// A condition recorded by the library goes before that of the open source, which then stays unread
// until the next query. Either one is cleared by being read.
TW_UINT16 SaneLibrary::Status(TW_UINT32 application, TW_STATUS* status) {
    if (!status) return TWRC_FAILURE;
    auto found = sources_.find(application);
    TW_UINT16& kept = conditions_[application];
    *status = TW_STATUS{found != sources_.end() && kept == TWCC_SUCCESS ? found->second->TakeCondition() : kept, 0};
    conditions_.erase(application);
    return TWRC_SUCCESS;
}

TW_UINT16 SaneLibrary::Identity(TW_UINT32 application, TW_UINT16 msg, TW_IDENTITY* identity) {
    if (!identity) return Fail(application, TWCC_BADVALUE);
    switch (msg) {
    case MSG_OPENDS:
        return Open(application, *identity);
    case MSG_CLOSEDS:
        return Close(application);
    case MSG_GET:
    case MSG_GETFIRST:
        // Both requests fetch the list afresh and restart the walk, so MSG_GETNEXT after MSG_GET
        // goes on with the second device.
        devices_ = SaneListedDevices();
        next_ = 0;
        // An empty list is an error for the default device but a normal end for a walk through the
        // list.
        if (devices_.empty()) return msg == MSG_GET ? Fail(application, TWCC_NODS) : TWRC_ENDOFLIST;
        Describe(devices_[next_++], *identity);
        return TWRC_SUCCESS;
    case MSG_GETNEXT:
        if (next_ >= devices_.size()) return TWRC_ENDOFLIST;
        Describe(devices_[next_++], *identity);
        return TWRC_SUCCESS;
    }
    return Fail(application, TWCC_BADPROTOCOL);
}

const SaneDeviceEntry* SaneLibrary::Device(const std::string& product) const {
    // An empty product name stands for the first device, matching the answer to MSG_GET.
    if (product.empty()) return devices_.empty() ? nullptr : &devices_.front();
    for (const SaneDeviceEntry& device : devices_)
        if (device.product == product) return &device;
    return nullptr;
}

TW_UINT16 SaneLibrary::Open(TW_UINT32 application, TW_IDENTITY& identity) {
    if (sources_.count(application)) return Fail(application, TWCC_SEQERROR);
    const std::string product = ProductName(identity);
    if (!Device(product)) devices_ = SaneListedDevices();
    const SaneDeviceEntry* found = Device(product);
    if (!found) {
        // The open answers from the last listing, never waiting for one on
        // the window's thread; a fresh listing may bring the device for the
        // next open.
        SaneDiscovery::Start();
        return Fail(application, TWCC_NODS);
    }
    // A copy: the listing may be read again while the device opens.
    const SaneDeviceEntry device = *found;
    auto source = std::make_unique<SaneSource>(device);
    if (!source->Opened()) return Fail(application, TWCC_OPERATIONERROR);
    Describe(device, identity);
    sources_[application] = std::move(source);
    return TWRC_SUCCESS;
}

TW_UINT16 SaneLibrary::Close(TW_UINT32 application) {
    auto found = sources_.find(application);
    if (found == sources_.end() || found->second->State() != 4 || found->second->Working())
        return Fail(application, TWCC_SEQERROR);
    sources_.erase(found);
    return TWRC_SUCCESS;
}

}  // namespace

// The callers use a C interface, which no exception may cross. One that gets this far becomes a
// plain failure, with no condition recorded for it.
extern "C" TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    try {
        return TheLibrary().Entry(origin, dg, dat, msg, data);
    } catch (...) {
        return TWRC_FAILURE;
    }
}
