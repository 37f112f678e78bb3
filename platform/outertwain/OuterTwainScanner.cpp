/*
 * Runs scans over TWAIN for the control, from loading the data source manager to keeping copies of
 * the transferred images. StartAcquire drives it: it opens a source, sends the changed settings,
 * enables the source and hands over to RunScan. Messages arriving at the session window go through
 * PassToSource, which queues the source's replies in events_; RunScan takes them from there and
 * starts the transfers. sourceState_ records how far the source has been brought up, and EndScan
 * walks it back down one state at a time. Failures are recorded through Fail, and several paths
 * then also throw EOuterTwain.
 */
#include "platform/outertwain/OuterTwainScanner.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "platform/outertwain/DibImage.h"
#include "platform/outertwain/OuterTwain.h"
#include "platform/twaindsm/TwainLoader.h"
#include "platform/twaindsm/TwainOneValue.h"
#include "platform/twaindsm/TwainText.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/MessageWindows.h"

namespace {

constexpr const char* kWindowClass = "OuterTwainSession";

// One negotiated capability: its TWAIN number, the item type it is sent with and the value Setting
// reports until one is written. The initial value itself is not sent, because only written values
// are marked unsent.
struct SettingInfo {
    TW_UINT16 cap;
    TW_UINT16 itemType;
    int initial;
};

// In the order a scan sends them: units before the values measured in
// them, the feeder before the transfer count.
constexpr SettingInfo kSettings[] = {
    {ICAP_UNITS, TWTY_UINT16, TWUN_INCHES},   {ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB},
    {ICAP_XRESOLUTION, TWTY_FIX32, 100},      {CAP_FEEDERENABLED, TWTY_BOOL, 0},
    {CAP_AUTOFEED, TWTY_BOOL, 0},             {CAP_DUPLEXENABLED, TWTY_BOOL, 0},
    {CAP_XFERCOUNT, TWTY_INT16, -1},
};

// The enum value is the index into both kSettings and settings_, so the enum, the table and the
// vector must keep the same order.
std::size_t IndexOf(OuterTwainSetting setting) { return static_cast<std::size_t>(setting); }

// Splits a number into a signed whole part and an unsigned fraction of 1/65536 steps, rounding
// half a step away from zero. 8.5 scales to 557056, giving whole 8 and fraction 32768. For
// negatives the whole part is rounded down and the fraction adds back up: -0.25 scales to -16384,
// giving -1 and 49152, which is -1 + 0.75.
TW_FIX32 Fix32(double value) {
    const auto scaled = static_cast<TW_INT32>(value * 65536.0 + (value < 0 ? -0.5 : 0.5));
    return TW_FIX32{static_cast<TW_INT16>(scaled >> 16), static_cast<TW_UINT16>(scaled & 0xFFFF)};
}

// Packs a value into the 32-bit item field of a one-value capability. A transfer count of -1
// becomes 0xFFFF here, with the upper half zero, which a source reading a 16-bit signed item sees
// as -1 again.
TW_UINT32 ItemOf(TW_UINT16 itemType, int value) {
    if (itemType == TWTY_FIX32) {
        const TW_FIX32 fix = Fix32(value);
        TW_UINT32 item = 0;
        // The bytes are copied as they lie in memory, since the source reads the field as a
        // TW_FIX32 and not as a number.
        std::memcpy(&item, &fix, sizeof fix);
        return item;
    }
    // Two-byte items sit in the first two bytes of the field.
    return static_cast<TW_UINT16>(value);
}

// strnlen stops at the end of the field, so a name that fills it without a terminating zero is not
// read past its end.
std::string TextOf(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

std::string ConditionText(TW_UINT16 condition) {
    switch (condition) {
    case TWCC_BUMMER: return "The scanner failed";
    case TWCC_LOWMEMORY: return "Not enough memory for the image";
    case TWCC_NODS: return "No TWAIN source was found";
    case TWCC_OPERATIONERROR: return "The scanner reported an error";
    case TWCC_BADCAP:
    case TWCC_CAPUNSUPPORTED: return "The scanner does not support a setting";
    case TWCC_BADPROTOCOL: return "The scanner does not support the request";
    case TWCC_BADVALUE: return "The scanner refused a value";
    case TWCC_SEQERROR: return "The request came out of sequence";
    case TWCC_BADDEST: return "The TWAIN source is not open";
    case TWCC_PAPERJAM: return "Paper jam";
    case TWCC_FILEWRITEERROR: return "The scanner could not write its file";
    }
    // Conditions without a text of their own keep their number, so the error text still tells them
    // apart.
    return "TWAIN condition code " + std::to_string(condition);
}

}  // namespace

// Fills settings_ with one entry per row of kSettings, in that order, which Setting, SetSetting
// and SendSettings rely on. No library is loaded here; the session starts with the first call that
// needs it.
OuterTwainScanner::OuterTwainScanner(PostScanHandler onPostScan) : onPostScan_(std::move(onPostScan)) {
    for (const SettingInfo& info : kSettings) settings_.push_back(Value{info.initial});
    app_.Version = TW_VERSION{1, 0, TWLG_USERLOCALE, TWCY_USA, {}};
    CopyTwainText(app_.Version.Info, sizeof app_.Version.Info, "1.0");
    app_.ProtocolMajor = 1;
    app_.ProtocolMinor = 9;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
}

// Goes down in the order TWAIN expects: the scan, then the source, then the manager.
// CloseOpenSource is used instead of CloseSource because that one throws when the source refuses,
// and a destructor must not.
OuterTwainScanner::~OuterTwainScanner() {
    if (sourceOpen_) {
        EndScan();
        CloseOpenSource();
    }
    EndSession();
}

// ---------------------------------------------------------------------------
// Session and sources

void OuterTwainScanner::BeginSession() {
    // entry_ doubles as the mark of a running session. It is set only after every step has
    // succeeded, so a failed attempt leaves the members as they were and the next call tries again
    // from the start.
    if (entry_) return;
    const std::string path = TwainManagerPath();
    // The manager keeps its state and its widget types for the process.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) throw EOuterTwain("Cannot load the TWAIN data source manager " + path);
    auto entry = reinterpret_cast<DSMENTRYPROC>(dlsym(library, "DSM_Entry"));
    if (!entry) {
        dlclose(library);
        throw EOuterTwain("The TWAIN data source manager " + path + " has no DSM_Entry");
    }
    WNDCLASS windowClass;
    windowClass.lpfnWndProc = &OuterTwainScanner::Procedure;
    windowClass.lpszClassName = kWindowClass;
    RegisterClass(&windowClass);  // taken already by an earlier session: the same procedure
    HWND window = CreateWindow(kWindowClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Procedure finds its scanner through this pointer. Messages sent while the window was being
    // created found none and got only the default handling.
    SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The manager assigns the Id when it opens, so one left from an earlier session is cleared
    // first.
    app_.Id = 0;
    TW_HANDLE parent = window;
    // Calls the local entry directly, since ToManager goes through entry_, which is not set yet.
    if (!window || entry(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) {
        if (window) DestroyWindow(window);
        dlclose(library);
        throw EOuterTwain("The TWAIN data source manager cannot be opened");
    }
    library_ = library;
    entry_ = entry;
    window_ = window;
}

// Turns the exception of BeginSession into a recorded error and a false result, for the queries
// that answer "no source" instead of raising.
bool OuterTwainScanner::TryBeginSession() {
    try {
        BeginSession();
        return true;
    } catch (const EOuterTwain& error) {
        Fail(TWCC_BUMMER, error.Message());
        return false;
    }
}

// The manager was given this window as its parent, so it is closed before the window is destroyed,
// and the library is released after its last call. Clearing entry_ lets BeginSession start a new
// session later.
void OuterTwainScanner::EndSession() {
    if (!entry_) return;
    TW_HANDLE parent = window_;
    ToManager(DAT_PARENT, MSG_CLOSEDSM, &parent);
    DestroyWindow(window_);
    dlclose(library_);
    entry_ = nullptr;
    library_ = nullptr;
    window_ = nullptr;
}

// A null destination addresses the manager itself; ToSource names source_ instead. Both need a
// session, as entry_ is called without a check.
TW_UINT16 OuterTwainScanner::ToManager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, nullptr, DG_CONTROL, dat, msg, data);
}

TW_UINT16 OuterTwainScanner::ToSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, &source_, dg, dat, msg, data);
}

// Never TWCC_SUCCESS, so a failure always shows as a nonzero vsErrorCode.
TW_UINT16 OuterTwainScanner::Condition(bool ofSource) {
    TW_STATUS status{};
    entry_(&app_, ofSource ? &source_ : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode != TWCC_SUCCESS ? status.ConditionCode : TWCC_BUMMER;
}

// Keeps the last failure for ErrorCode and ErrorText. A later good page does not clear it;
// StartAcquire does, by passing TWCC_SUCCESS with an empty text.
void OuterTwainScanner::Fail(TW_UINT16 condition, const std::string& text) {
    errorCode_ = condition;
    errorText_ = text;
}

// Lists the sources afresh on each call. The walk ends at the first answer other than success, so
// a failure halfway looks like the end of the list.
std::vector<TW_IDENTITY> OuterTwainScanner::Sources() {
    std::vector<TW_IDENTITY> sources;
    TW_IDENTITY identity{};
    for (TW_UINT16 rc = ToManager(DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
         rc = ToManager(DAT_IDENTITY, MSG_GETNEXT, &identity))
        sources.push_back(identity);
    return sources;
}

int OuterTwainScanner::SourceCount() {
    return TryBeginSession() ? static_cast<int>(Sources().size()) : 0;
}

int OuterTwainScanner::SourceIndex() {
    return TryBeginSession() ? CurrentIn(Sources()) : -1;
}

// The manager's list may grow (a SANE listing that comes in late sorts its
// devices in front), so the current source is found by its Id: the open
// source, else the one chosen, else the first.
int OuterTwainScanner::CurrentIn(const std::vector<TW_IDENTITY>& sources) const {
    // An open source wins over a chosen one. When the Id is no longer listed the result is -1; it
    // does not fall back to the first source, which is used only when nothing was chosen.
    const std::optional<TW_UINT32> current = sourceOpen_ ? source_.Id : chosenId_;
    if (!current) return sources.empty() ? -1 : 0;
    const auto found = std::find_if(sources.begin(), sources.end(),
                                    [&](const TW_IDENTITY& source) { return source.Id == *current; });
    return found == sources.end() ? -1 : static_cast<int>(found - sources.begin());
}

// The index counts in the list as it stands at this call, so one kept from an earlier listing may
// name another source by now. Out of range gives an empty name.
std::string OuterTwainScanner::SourceName(int index) {
    if (!TryBeginSession() || index < 0) return {};
    const std::vector<TW_IDENTITY> sources = Sources();
    if (static_cast<std::size_t>(index) >= sources.size()) return {};
    return TextOf(sources[index].ProductName, sizeof sources[index].ProductName);
}

void OuterTwainScanner::ChooseSource() {
    RefuseWhileScanning("choose a source");
    if (!TryBeginSession()) return;
    const std::vector<TW_IDENTITY> sources = Sources();
    const int current = CurrentIn(sources);
    // The dialog starts on the current source, or on an empty identity when there is none.
    TW_IDENTITY chosen = current >= 0 ? sources[current] : TW_IDENTITY{};
    const TW_UINT16 rc = ToManager(DAT_IDENTITY, MSG_USERSELECT, &chosen);
    if (rc == TWRC_FAILURE) {
        const TW_UINT16 condition = Condition(false);
        Fail(condition, ConditionText(condition));
    }
    // A cancel ends here too, but without recording an error.
    if (rc != TWRC_SUCCESS) return;
    // Choosing the source that is already open leaves it open. Another choice closes the open one,
    // and the new one is opened only when OpenSource runs. If the close fails, chosenId_ keeps its
    // old value.
    if (sourceOpen_ && chosen.Id != source_.Id) {
        try {
            CloseSource();
        } catch (const EOuterTwain& error) {
            Fail(TWCC_OPERATIONERROR, error.Message());
            return;
        }
    }
    // Also the first source, when chosen, stays chosen as the list grows.
    chosenId_ = chosen.Id;
}

void OuterTwainScanner::OpenSource() {
    RefuseWhileScanning("open the source");
    if (sourceOpen_) return;
    BeginSession();
    const std::vector<TW_IDENTITY> sources = Sources();
    const int current = CurrentIn(sources);
    if (current < 0) throw EOuterTwain("No TWAIN source is available");
    // source_ must be a member and not a local copy: the manager fills it in while opening, and
    // every later triplet passes it as the destination.
    source_ = sources[current];
    if (ToManager(DAT_IDENTITY, MSG_OPENDS, &source_) != TWRC_SUCCESS) {
        const TW_UINT16 condition = Condition(false);
        Fail(condition, ConditionText(condition));
        throw EOuterTwain("Cannot open the TWAIN source \"" + TextOf(source_.ProductName, sizeof source_.ProductName) +
                          "\": " + errorText_);
    }
    sourceOpen_ = true;
    sourceState_ = 4;
    // A newly opened source starts with its own values, so everything ever written is due again,
    // even what an earlier source already got. Values never written stay unsent.
    for (Value& value : settings_) value.unsent = value.written;
    layoutUnsent_ = layout_.has_value();
}

// Also from inside a scan, which ends: the source is disabled, its dialog
// goes, and vsStartAcquire returns.
void OuterTwainScanner::CloseSource() {
    if (!sourceOpen_) return;
    if (scanning_) {
        // Takes the source down from state 6 or 5 to 4, the state in which it can be closed, and
        // clears scanning_, which is what stops RunScan. Inside a post-scan handler the state
        // change also ends the loop in TransferPages.
        EndScan();
        PostMessage(nullptr, WM_NULL, 0, 0);  // a wait for the source's next message looks again
    }
    if (!CloseOpenSource()) {
        const TW_UINT16 condition = Condition(true);
        Fail(condition, ConditionText(condition));
        throw EOuterTwain("Cannot close the TWAIN source: " + errorText_);
    }
}

// A close the source refuses is tried once more.
bool OuterTwainScanner::CloseOpenSource() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ToManager(DAT_IDENTITY, MSG_CLOSEDS, &source_) == TWRC_SUCCESS) {
            sourceOpen_ = false;
            sourceState_ = 0;
            return true;
        }
    }
    return false;
}

void OuterTwainScanner::RefuseWhileScanning(const char* what) const {
    if (scanning_) throw EOuterTwain(std::string("Cannot ") + what + " while a scan runs");
}

void OuterTwainScanner::SetProductName(const std::string& name) {
    productName_ = name;
    CopyTwainText(app_.ProductName, sizeof app_.ProductName, name);
}

// ---------------------------------------------------------------------------
// Values sent to the source

int OuterTwainScanner::Setting(OuterTwainSetting setting) const { return settings_[IndexOf(setting)].value; }

// Marks the value as due even when it equals the old one. It reaches the source with the next
// StartAcquire.
void OuterTwainScanner::SetSetting(OuterTwainSetting setting, int value) {
    settings_[IndexOf(setting)] = Value{value, true, true};
}

void OuterTwainScanner::SetLayout(const OuterTwainFrame& frame) {
    layout_ = frame;
    layoutUnsent_ = true;
}

// A value the source refuses leaves the source's own; the scan goes on.
void OuterTwainScanner::SendSettings() {
    // Sent before every scan, written settings or not, because TransferOnePage knows only the
    // native transfer.
    SendOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE);
    for (std::size_t i = 0; i < settings_.size(); ++i) {
        Value& value = settings_[i];
        if (!value.unsent) continue;
        const SettingInfo& info = kSettings[i];
        SendOneValue(info.cap, info.itemType, ItemOf(info.itemType, value.value));
        // The one resolution setting serves both axes, so the same item goes out twice.
        if (info.cap == ICAP_XRESOLUTION)
            SendOneValue(ICAP_YRESOLUTION, info.itemType, ItemOf(info.itemType, value.value));
        // Cleared whatever the source answered: a refused value is not offered again until it is
        // rewritten or the source is reopened.
        value.unsent = false;
    }
    // Comes last because the frame is measured in the units sent above.
    if (layoutUnsent_) SendLayout();
}

void OuterTwainScanner::SendOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
    SendOneValueCapability(cap, itemType, item,
                           [&](TW_CAPABILITY& capability) { ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability); });
}

void OuterTwainScanner::SendLayout() {
    TW_IMAGELAYOUT layout{};
    // layout_ is dereferenced unchecked. That holds because layoutUnsent_ is set only where
    // layout_ has a value.
    layout.Frame = TW_FRAME{Fix32(layout_->left), Fix32(layout_->top), Fix32(layout_->right), Fix32(layout_->bottom)};
    ToSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
    layoutUnsent_ = false;
}

// ---------------------------------------------------------------------------
// The scan

void OuterTwainScanner::StartAcquire() {
    RefuseWhileScanning("start a scan");
    OpenSource();
    if (autoCleanBuffer) images_.clear();
    Fail(TWCC_SUCCESS, "");
    SendSettings();
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUI ? 1 : 0), 0, window_};
    events_.clear();
    const TW_UINT16 rc = ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    // A cancel while enabling is no error: the source is still in state 4, so there is nothing to
    // disable.
    if (rc == TWRC_CANCEL) return;
    if (rc != TWRC_SUCCESS) {
        const TW_UINT16 condition = Condition(true);
        Fail(condition, ConditionText(condition));
        throw EOuterTwain("The TWAIN source cannot start the scan: " + errorText_);
    }
    sourceState_ = 5;
    scanning_ = true;
    bool quitting = false;
    try {
        quitting = !RunScan();
    } catch (...) {
        EndScan();
        throw;
    }
    EndScan();
    // The application quits: the scan leaves no source open behind it.
    if (quitting) CloseSource();
}

// With the dialog kept open the scan runs batch after batch until the
// source asks to be closed; otherwise it ends with the first batch. Between
// the source's messages it sleeps. False when the application quits.
bool OuterTwainScanner::RunScan() {
    const bool batchAfterBatch = showUI && !disableAfterAcquire;
    for (;;) {
        if (!WaitForMessages()) return false;
        while (scanning_ && !events_.empty()) {
            const TW_UINT16 event = events_.front();
            // Taken off before it is handled: TransferPages calls the handler, which may close the
            // source and so empty the queue.
            events_.pop_front();
            if (event == MSG_CLOSEDSREQ) return true;
            if (event != MSG_XFERREADY) continue;
            sourceState_ = 6;
            TransferPages();
            if (!batchAfterBatch) return true;
        }
        if (!scanning_) return true;  // the source was closed meanwhile
    }
}

// Transfers until sourceState_ leaves 6: the pages run out, the batch is reset, or the handler
// closes the source. The count read first gives the first page something to be compared with.
void OuterTwainScanner::TransferPages() {
    Transfer last;
    last.pending = PendingCount();
    while (sourceState_ == 6) {
        last = TransferOnePage(last);
        onPostScan_(last.flag);
    }
}

// Two failures match when return code and condition agree. The Transfer a batch begins with
// matches none, since its success code with a success condition is never the outcome of a failed
// transfer.
bool OuterTwainScanner::Transfer::SameFailureAs(const Transfer& other) const {
    return flag != kOuterTwainTransferDone && other.flag != kOuterTwainTransferDone && rc == other.rc &&
           condition == other.condition;
}

// One native transfer. A sheet that fails costs that sheet and the batch
// goes on, unless the failure repeats the one before or the pending count
// did not fall, as with a jam that stays.
OuterTwainScanner::Transfer OuterTwainScanner::TransferOnePage(const Transfer& last) {
    Transfer transfer;
    TW_HANDLE dib = nullptr;
    transfer.rc = ToSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    if (transfer.rc == TWRC_XFERDONE) {
        transfer.flag = KeepImage(dib) ? kOuterTwainTransferDone : kOuterTwainTransferFailed;
    } else if (transfer.rc == TWRC_CANCEL) {
        transfer.flag = kOuterTwainTransferCancelled;
    } else {
        transfer.flag = kOuterTwainTransferFailed;
        // Read before EndTransfer, whose own call would replace the status.
        transfer.condition = Condition(true);
        Fail(transfer.condition, ConditionText(transfer.condition));
    }
    // The application owns the handle it was given. KeepImage has copied the bytes by now, so the
    // memory can go before the handler runs.
    GlobalFree(dib);
    transfer.pending = EndTransfer();
    // An unknown count on either side passes as fallen, so it alone never ends a batch. With 3
    // pending, a failure that leaves 2 goes on to the next page; one that leaves 3 resets the
    // batch.
    const bool fell = last.pending == Transfer::kUnknownCount || transfer.pending == Transfer::kUnknownCount ||
                      transfer.pending < last.pending;
    if (transfer.pending == 0)
        sourceState_ = 5;
    else if (transfer.flag != kOuterTwainTransferDone && (transfer.SameFailureAs(last) || !fell))
        ResetTransfers();
    return transfer;
}

TW_UINT16 OuterTwainScanner::PendingCount() {
    TW_PENDINGXFERS pending{};
    return ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending) == TWRC_SUCCESS ? pending.Count
                                                                                    : Transfer::kUnknownCount;
}

// Copies the image into images_ and leaves the handle to the caller. Only the length
// DibImageLength finds is kept, as the memory block may be larger than the image. A length of 0
// counts as a failed page although the transfer itself succeeded.
bool OuterTwainScanner::KeepImage(TW_HANDLE dib) {
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(dib));
    const std::size_t length = DibImageLength(bytes, GlobalSize(dib));
    if (length > 0) images_.emplace_back(bytes, bytes + length);
    GlobalUnlock(dib);
    if (length == 0) {
        Fail(TWCC_BUMMER, bytes ? "The scanner returned a damaged image" : "The scanner returned no image");
        return false;
    }
    // Drops the oldest images first: with maxImages 2 and a third page arriving, the first goes
    // and the rest move down one index. Zero or less keeps them all.
    if (maxImages > 0 && images_.size() > static_cast<std::size_t>(maxImages))
        images_.erase(images_.begin(), images_.end() - maxImages);
    return true;
}

// The pages still to come; a source that refuses the end of a transfer
// twice has its batch ended.
TW_UINT16 OuterTwainScanner::EndTransfer() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        TW_PENDINGXFERS pending{};
        if (ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS) return pending.Count;
    }
    ResetTransfers();
    // Zero makes the caller treat the batch as finished.
    return 0;
}

void OuterTwainScanner::ResetTransfers() {
    TW_PENDINGXFERS pending{};
    ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    sourceState_ = 5;
}

void OuterTwainScanner::EndScan() {
    // The two checks build on each other: ResetTransfers leaves state 5, which the next one takes
    // to 4. In state 4 or 0 the source is sent nothing, so calling this again after CloseSource
    // only clears the flag and the queue.
    if (sourceState_ == 6) ResetTransfers();
    if (sourceState_ == 5) {
        TW_USERINTERFACE ui{0, 0, window_};
        ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        sourceState_ = 4;
    }
    scanning_ = false;
    events_.clear();
}

void OuterTwainScanner::WriteImage(int index, const std::string& fileName) const {
    if (index < 0 || static_cast<std::size_t>(index) >= images_.size())
        throw EOuterTwain("There is no image " + std::to_string(index) + " to write");
    WriteDibAsBmp(images_[index], fileName);
}

// ---------------------------------------------------------------------------
// Window messages reach the enabled source, which picks out its own events.

LRESULT OuterTwainScanner::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (auto* scanner = reinterpret_cast<OuterTwainScanner*>(GetWindowLongPtr(window, GWLP_USERDATA)))
        scanner->PassToSource(window, message, wParam, lParam);
    return DefWindowProc(window, message, wParam, lParam);
}

void OuterTwainScanner::PassToSource(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A source accepts events only while enabled, so messages before and after a scan get just the
    // default handling.
    if (!scanning_ || sourceState_ < 5) return;
    MSG record{window, message, wParam, lParam, 0, {0, 0}};
    TW_EVENT event{&record, MSG_NULL};
    // The event is queued and not acted on here, because the source is still inside its own call
    // and the transfers need further calls to it. A message the source consumed without an
    // announcement gives MSG_NULL and is not queued.
    if (ToSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT && event.TWMessage != MSG_NULL)
        events_.push_back(event.TWMessage);
}
