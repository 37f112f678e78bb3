// The virtual scanner: a data source library exporting DS_Entry. It scans
// drawn test pages from a flatbed or a feeder, negotiates its capabilities
// from a script, and logs every triplet it gets with its state before and
// after, so tests can check what a client sent.
#include "platform/twaindsm/SourceChoices.h"
#include "platform/twaindsm/SourceDialog.h"
#include "platform/twaindsm/TwainNames.h"
#include "platform/twaindsm/TwainRecords.h"
#include "platform/twaindsm/TwainText.h"
#include "platform/twaindsm/VscanContainers.h"
#include "platform/twaindsm/VscanPage.h"
#include "platform/twaindsm/VscanScript.h"

#include "platform/win/GlobalMemory.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/ProgressDialog.h"
#include "platform/win/Paths.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

// Declared ahead of its definition because ScriptText takes its address to find the library it was
// loaded from. Default visibility keeps the name exported even if the build hides symbols.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                                                     TW_UINT16, TW_MEMREF);

namespace {

// The message the source posts to the application's window; wParam is the
// event, lParam the enable generation it belongs to.
constexpr UINT kSourceMessage = WM_APP + 0x5A1;

// A file that can't be opened gives empty text, which leaves the scanner with its built-in
// capabilities.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// "<library>.script" beside this library, else LEAFMINT_VSCAN_SCRIPT.
std::string ScriptText() {
    Dl_info info{};
    // dladdr names the file that holds DS_Entry, so copies of the library under other names each
    // find their own script: "jam.ds" reads "jam.script".
    if (dladdr(reinterpret_cast<void*>(&DS_Entry), &info) && info.dli_fname) {
        fs::path own = fs::path(info.dli_fname).replace_extension(".script");
        // With an error code the check reports false instead of throwing, and the environment
        // variable gets its turn.
        std::error_code error;
        if (fs::is_regular_file(own, error)) return ReadFile(own);
    }
    if (const char* path = std::getenv("LEAFMINT_VSCAN_SCRIPT"); path && *path) return ReadFile(path);
    return "";
}

// A unit other than centimetres counts as inches.
double UnitsPerInch(double units) { return units == TWUN_CENTIMETERS ? 2.54 : 1.0; }

TW_FIX32 Fix(double value) {
    const TW_UINT32 item = VscanEncodeItem(TWTY_FIX32, value);
    TW_FIX32 fix;
    // The encoded item and TW_FIX32 are both 32 bits wide; copying the bytes avoids reading one
    // type through a pointer to another.
    std::memcpy(&fix, &item, sizeof fix);
    return fix;
}

// Whole is signed and Frac adds upwards from it: 8 and 32768 give 8.5, while -2 and 32768 give
// -1.5.
double Unfix(TW_FIX32 fix) { return fix.Whole + fix.Frac / 65536.0; }

// One scanning session as a machine over the TWAIN states in state_. Open leads from 3 to 4,
// enabling to 5, the client's return of the posted MSG_XFERREADY to 6, a transfer to 7.
// EndTransfer goes back to 6 while pages are pending, or through EndBatch to 5; disabling and
// closing lead down to 4 and 3. Open, close, enable, disable and transfer calls in the wrong state
// answer TWCC_SEQERROR and change nothing.
class VirtualScanner {
public:
    TW_UINT16 Entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

private:
    TW_UINT16 Control(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Image(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Identity(TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Open();
    TW_UINT16 Close();
    TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* capability);
    TW_UINT16 SetCapability(VscanCapAnswer& answer, const TW_CAPABILITY& capability);
    TW_UINT16 UserInterface(TW_UINT16 msg, TW_USERINTERFACE* ui);
    TW_UINT16 Event(TW_EVENT* event);
    TW_UINT16 Pending(TW_UINT16 msg, TW_PENDINGXFERS* pending);
    TW_UINT16 EndTransfer(TW_PENDINGXFERS* pending);
    TW_UINT16 Layout(TW_UINT16 msg, TW_IMAGELAYOUT* layout);
    TW_UINT16 SetupFile(TW_UINT16 msg, TW_SETUPFILEXFER* setup);
    TW_UINT16 NativeTransfer(TW_HANDLE* handle);
    TW_UINT16 FileTransfer();
    TW_UINT16 ExtendedInfo(TW_EXTIMAGEINFO* info);
    TW_UINT16 Fail(TW_UINT16 condition);

    std::string NextOutcome();
    VscanPageRequest PageRequest() const;
    double Current(TW_UINT16 cap) const;
    bool FeederActive() const;
    TW_UINT16 PendingCount() const;
    void Post(TW_UINT16 event);
    void ShowDialog();
    void ScanFromDialog(const SourceSettings& settings);
    SourceFrame Area() const;
    bool SetFrame(const SourceFrame& frame);
    void NextDialogAction();
    void Idle();
    void ShowProgress();
    bool Cancelled() const { return progress_ && progress_->Cancelled(); }
    void EndBatch();
    std::string Status() const;
    void Log(const std::string& line) const;
    std::string Detail(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) const;

    // Also holds the live capability values: a client's MSG_SET changes script_.caps, so reading
    // the script again discards what was negotiated.
    VscanScript script_;
    int state_ = 3;
    // The reason for the latest failure. It stays until DAT_STATUS reads it; a successful call in
    // between doesn't clear it.
    TW_UINT16 condition_ = TWCC_SUCCESS;
    HWND parent_ = nullptr;
    bool showUI_ = false;
    // Raised on enabling and on disabling, so a message still queued from an earlier session can
    // be told apart. If the first enable posts with 1, disabling makes it 2 and the next enable 3,
    // and the late message with 1 is swallowed by Event.
    long generation_ = 0;
    size_t dialogStep_ = 0;
    std::unique_ptr<SourceDialog> dialog_;
    std::unique_ptr<TProgressDialog> progress_;
    // Filled by Open alone, so a second enable goes on with the sheets the first one left.
    int pagesLeft_ = 0;
    bool flatbedPage_ = false;  // the flatbed's page of this batch is still pending
    // Attempts since Open, failed ones included, across batches. It is the K of the page.K and
    // fail.endxfer keys and the page number drawn on the picture request.
    int transfers_ = 0;
    // While set, EndTransfer keeps the sheet in the count and transfers without a scripted outcome
    // jam again. Pending's MSG_RESET or a new Open clears it.
    bool jammed_ = false;
    bool closeFailed_ = false;
    // Transfers whose scripted MSG_ENDXFER failure has been given already, so that the client's
    // repeated call succeeds.
    std::set<int> endTransferFailed_;
    // The scan frame stays in inches whatever ICAP_UNITS says; Layout converts on the way in and
    // out.
    double left_ = 0, top_ = 0, right_ = 8.5, bottom_ = 14;  // inches
    std::string fileName_;
    TW_UINT16 fileFormat_ = TWFF_BMP;
};

VirtualScanner& TheScanner() {
    // One scanner serves the whole library, whatever identity calls it. It is never deleted, so no
    // destructor closes its windows during process exit.
    static VirtualScanner* scanner = new VirtualScanner;
    return *scanner;
}

TW_UINT16 VirtualScanner::Fail(TW_UINT16 condition) {
    condition_ = condition;
    return TWRC_FAILURE;
}

TW_UINT16 VirtualScanner::Entry(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    const int before = state_;
    // For MSG_SET the data is the client's request, so it is described before the handler runs.
    // For other messages the handler fills the data in, such as the pending count, so it is
    // described afterwards.
    const std::string detailBefore = msg == MSG_SET ? Detail(dg, dat, msg, data) : "";
    const TW_UINT16 rc = dg == DG_CONTROL ? Control(dat, msg, data)
                         : dg == DG_IMAGE ? Image(dat, msg, data)
                                          : Fail(TWCC_BADPROTOCOL);
    if (!(dg == DG_CONTROL && dat == DAT_STATUS)) {
        const std::string detail = msg == MSG_SET ? detailBefore : Detail(dg, dat, msg, data);
        Log(TwainTripletName(dg, dat, msg) + " " + std::to_string(before) + "->" + std::to_string(state_) + " " +
            TwainReturnName(rc) + (rc == TWRC_FAILURE ? " " + TwainConditionName(condition_) : "") +
            (detail.empty() ? "" : " " + detail));
    }
    return rc;
}

std::string VirtualScanner::Detail(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) const {
    if (!data) return "";
    if (dg == DG_CONTROL && dat == DAT_CAPABILITY) {
        const auto* capability = static_cast<const TW_CAPABILITY*>(data);
        std::string text = TwainCapabilityName(capability->Cap);
        if (msg != MSG_SET) return text;
        text += " " + TwainContainerName(capability->ConType);
        // A block too small for a TW_ONEVALUE isn't read, and the text ends with the container's
        // name.
        if (GlobalSize(capability->hContainer) >= sizeof(TW_ONEVALUE)) {
            TW_ONEVALUE one;
            std::memcpy(&one, GlobalLock(capability->hContainer), sizeof one);
            GlobalUnlock(capability->hContainer);
            std::ostringstream value;
            value << VscanDecodeItem(one.ItemType, one.Item);
            text += " " + TwainItemTypeName(one.ItemType) + " " + value.str();
        }
        return text;
    }
    if (dg == DG_CONTROL && dat == DAT_EVENT) {
        const auto* event = static_cast<const TW_EVENT*>(data);
        return event->TWMessage == MSG_NULL ? "" : TwainMessageName(event->TWMessage);
    }
    // The cast to a signed number shows an unknown count, 0xFFFF, as -1.
    if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS)
        return "count=" + std::to_string(static_cast<int16_t>(static_cast<const TW_PENDINGXFERS*>(data)->Count));
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
        const auto* ui = static_cast<const TW_USERINTERFACE*>(data);
        return "ShowUI=" + std::to_string(ui->ShowUI) + " ModalUI=" + std::to_string(ui->ModalUI);
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGELAYOUT && msg == MSG_SET) {
        const TW_FRAME& frame = static_cast<const TW_IMAGELAYOUT*>(data)->Frame;
        std::ostringstream text;
        text << "frame=" << Unfix(frame.Left) << "," << Unfix(frame.Top) << "," << Unfix(frame.Right) << ","
             << Unfix(frame.Bottom);
        return text.str();
    }
    if (dg == DG_CONTROL && dat == DAT_SETUPFILEXFER && msg == MSG_SET) {
        const auto* setup = static_cast<const TW_SETUPFILEXFER*>(data);
        // strnlen keeps the read inside the field when the client's name fills it without a
        // terminating zero.
        return "format=" + std::to_string(setup->Format) + " file=" +
               std::string(setup->FileName, strnlen(setup->FileName, sizeof setup->FileName));
    }
    return "";
}

void VirtualScanner::Log(const std::string& line) const {
    if (script_.log.empty()) return;
    // Opening and closing the file for every line puts the line in the file before the call
    // returns, so a test can read it while the source is still open. A path that can't be opened
    // drops the line silently.
    if (FILE* file = std::fopen(script_.log.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

TW_UINT16 VirtualScanner::Control(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    switch (dat) {
    case DAT_IDENTITY:
        return Identity(msg, data);
    case DAT_STATUS: {
        auto* status = static_cast<TW_STATUS*>(data);
        if (!status) return TWRC_FAILURE;
        *status = TW_STATUS{condition_, 0};
        // A condition is reported once; a second status call gets TWCC_SUCCESS.
        condition_ = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    case DAT_CAPABILITY:
        // Null data is refused in this switch, so the handlers behind it may use their pointer
        // without a test.
        return data ? Capability(msg, static_cast<TW_CAPABILITY*>(data)) : Fail(TWCC_BADVALUE);
    case DAT_USERINTERFACE:
        return data ? UserInterface(msg, static_cast<TW_USERINTERFACE*>(data)) : Fail(TWCC_BADVALUE);
    case DAT_EVENT:
        return data ? Event(static_cast<TW_EVENT*>(data)) : Fail(TWCC_BADVALUE);
    case DAT_PENDINGXFERS:
        return data ? Pending(msg, static_cast<TW_PENDINGXFERS*>(data)) : Fail(TWCC_BADVALUE);
    case DAT_SETUPFILEXFER:
        return data ? SetupFile(msg, static_cast<TW_SETUPFILEXFER*>(data)) : Fail(TWCC_BADVALUE);
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 VirtualScanner::Image(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    switch (dat) {
    case DAT_IMAGELAYOUT:
        return data ? Layout(msg, static_cast<TW_IMAGELAYOUT*>(data)) : Fail(TWCC_BADVALUE);
    case DAT_IMAGENATIVEXFER:
        return data && state_ == 6 ? NativeTransfer(static_cast<TW_HANDLE*>(data)) : Fail(TWCC_SEQERROR);
    case DAT_IMAGEFILEXFER:
        return state_ == 6 ? FileTransfer() : Fail(TWCC_SEQERROR);
    // Allowed between a transfer and its MSG_ENDXFER, the stretch spent in state 7.
    case DAT_EXTIMAGEINFO:
        return data && state_ == 7 ? ExtendedInfo(static_cast<TW_EXTIMAGEINFO*>(data)) : Fail(TWCC_SEQERROR);
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 VirtualScanner::Identity(TW_UINT16 msg, TW_MEMREF data) {
    auto* identity = static_cast<TW_IDENTITY*>(data);
    // Opening and closing don't touch the identity, so its pointer is first checked below them.
    if (msg == MSG_OPENDS) return state_ == 3 ? Open() : Fail(TWCC_SEQERROR);
    if (msg == MSG_CLOSEDS) return state_ == 4 ? Close() : Fail(TWCC_SEQERROR);
    if (msg != MSG_GET || !identity) return Fail(TWCC_BADPROTOCOL);
    // A closed source picks up script changes before it gives its name. An open one must keep its
    // script, or the capabilities the client has set would be lost.
    if (state_ == 3) script_ = VscanReadScript(ScriptText());
    // The Id belongs to the manager, so it is saved across the wipe of the record.
    const TW_UINT32 id = identity->Id;
    *identity = TW_IDENTITY{};
    identity->Id = id;
    identity->Version = TW_VERSION{1, 0, TWLG_USERLOCALE, TWCY_USA, {}};
    CopyTwainText(identity->Version.Info, sizeof identity->Version.Info, "1.0");
    identity->ProtocolMajor = 1;
    identity->ProtocolMinor = 9;
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyTwainText(identity->Manufacturer, sizeof identity->Manufacturer, script_.manufacturer);
    CopyTwainText(identity->ProductFamily, sizeof identity->ProductFamily, script_.family);
    CopyTwainText(identity->ProductName, sizeof identity->ProductName, script_.name);
    return TWRC_SUCCESS;
}

TW_UINT16 VirtualScanner::Open() {
    script_ = VscanReadScript(ScriptText());
    // Has to follow the reading of the script, which may name the log these lines go to.
    for (const std::string& error : script_.errors) Log("# script line not understood: " + error);
    // Fails ahead of the state change, so the source stays in state 3 and can be opened again.
    if (script_.failOpen) return Fail(TWCC_OPERATIONERROR);
    pagesLeft_ = script_.pages;
    transfers_ = 0;
    jammed_ = false;
    closeFailed_ = false;
    endTransferFailed_.clear();
    left_ = top_ = 0;
    // The frame starts as the whole bed. Its size comes from the capabilities, so the script must
    // be loaded by now.
    right_ = Current(ICAP_PHYSICALWIDTH);
    bottom_ = Current(ICAP_PHYSICALHEIGHT);
    fileName_ = JoinPath(TempDirectory(), "twain.bmp");
    fileFormat_ = TWFF_BMP;
    state_ = 4;
    return TWRC_SUCCESS;
}

TW_UINT16 VirtualScanner::Close() {
    // With "once" the first close fails and the second succeeds; with "always" none does. A failed
    // close leaves the source open in state 4, with its windows intact.
    const bool fails = script_.failClose == VscanFailure::Always ||
                       (script_.failClose == VscanFailure::Once && !closeFailed_);
    if (fails) {
        closeFailed_ = true;
        return Fail(TWCC_OPERATIONERROR);
    }
    dialog_.reset();
    progress_.reset();
    state_ = 3;
    return TWRC_SUCCESS;
}

double VirtualScanner::Current(TW_UINT16 cap) const {
    auto found = script_.caps.find(cap);
    // A capability that is absent or unsupported reads as 0, so switches tested against 1 count as
    // off.
    return found == script_.caps.end() ? 0 : found->second.Current();
}

// When this is false the scanner acts as a flatbed, which offers one page per batch and leaves
// pagesLeft_ alone.
bool VirtualScanner::FeederActive() const { return script_.feeder && Current(CAP_FEEDERENABLED) == 1; }

TW_UINT16 VirtualScanner::Capability(TW_UINT16 msg, TW_CAPABILITY* capability) {
    auto found = script_.caps.find(capability->Cap);
    if (found == script_.caps.end()) return Fail(TWCC_CAPUNSUPPORTED);
    VscanCapAnswer& answer = found->second;
    // The answer is brought up to date at the moment of asking, as pages leave the feeder between
    // calls. It applies to a single value; a script that makes this capability unsupported or
    // another container keeps its own answer.
    if (capability->Cap == CAP_FEEDERLOADED && answer.kind == VscanCapKind::One)
        answer.items.front() = pagesLeft_ > 0 ? 1 : 0;
    switch (msg) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
        return VscanAnswerGet(answer, *capability, condition_);
    case MSG_SET:
        return SetCapability(answer, *capability);
    case MSG_RESET:
        return VscanResetCurrent(answer) ? VscanAnswerGet(answer, *capability, condition_)
                                         : Fail(TWCC_CAPUNSUPPORTED);
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 VirtualScanner::SetCapability(VscanCapAnswer& answer, const TW_CAPABILITY& capability) {
    if (answer.kind == VscanCapKind::Unsupported) return Fail(TWCC_CAPUNSUPPORTED);
    const TW_UINT16 cap = capability.Cap;
    // Clearing the feeder is its one capability set while enabled.
    if (state_ != 4 && cap != CAP_CLEARPAGE) return Fail(TWCC_SEQERROR);
    // These report what the device is or holds, so a client can't set them. The physical size also
    // bounds the frame through Area.
    if (cap == CAP_FEEDERLOADED || cap == CAP_UICONTROLLABLE || cap == CAP_DUPLEX || cap == ICAP_PHYSICALWIDTH ||
        cap == ICAP_PHYSICALHEIGHT)
        return Fail(TWCC_BADVALUE);
    std::optional<double> value = VscanReadOneValue(capability, answer.itemType);
    // A container that can't be read as one value and a value the answer doesn't accept get the
    // same condition.
    if (!value || !VscanSetCurrent(answer, *value)) return Fail(TWCC_BADVALUE);
    return TWRC_SUCCESS;
}

std::string VirtualScanner::Status() const {
    return script_.feeder ? "Feeder: " + std::to_string(pagesLeft_) + " page(s)" : "";
}

// The event only joins the window's message queue. Nothing moves on until the client's message
// loop hands the message back through DAT_EVENT, where Event acts on it, so parent_ and
// generation_ must be set before posting.
void VirtualScanner::Post(TW_UINT16 event) { PostMessage(parent_, kSourceMessage, event, generation_); }

// The dialog's scripted user acts whenever the source waits in state 5.
void VirtualScanner::NextDialogAction() {
    if (dialog_) dialog_->SetStatus(Status());
    if (dialogStep_ >= script_.dialog.size()) return;
    // One word is used per call. With "scan scan close", enabling starts the first batch, the end
    // of that batch starts the second, and the end of the second asks to close. A word other than
    // scan or close is logged and uses up its turn without an event.
    const std::string action = script_.dialog[dialogStep_++];
    Log("# dialog " + action);
    if (action == "scan") Post(MSG_XFERREADY);
    if (action == "close") Post(MSG_CLOSEDSREQ);
}

void VirtualScanner::Idle() {
    // Without the source's own dialog no new event follows a batch; the client is expected to
    // disable the source.
    if (state_ == 5 && showUI_) NextDialogAction();
}

// For the batch, unless the client switched the indicators off.
void VirtualScanner::ShowProgress() {
    if (Current(CAP_INDICATORS) == 0) return;
    if (!progress_) progress_ = std::make_unique<TProgressDialog>(script_.name);
    // The window is kept between batches, so the last page's progress has to be reset.
    progress_->SetProgress(0, 0);
    progress_->Show();
}

void VirtualScanner::EndBatch() {
    if (progress_) progress_->Hide();
    // The state must be 5 before Idle runs, as Idle does nothing in any other state.
    state_ = 5;
    Idle();
}

TW_UINT16 VirtualScanner::UserInterface(TW_UINT16 msg, TW_USERINTERFACE* ui) {
    if (msg == MSG_DISABLEDS) {
        if (state_ != 5) return Fail(TWCC_SEQERROR);
        if (dialog_) dialog_->Hide();
        // Makes events still in the queue stale, so that they can't start a transfer after the
        // next enable.
        ++generation_;
        state_ = 4;
        return TWRC_SUCCESS;
    }
    if (msg != MSG_ENABLEDS) return Fail(TWCC_BADPROTOCOL);
    if (state_ != 4) return Fail(TWCC_SEQERROR);
    // Both scripted refusals return before any field changes, so the source stays in state 4. A
    // cancel isn't a failure and sets no condition.
    if (script_.enableAnswer == "cancel") return TWRC_CANCEL;
    if (script_.enableAnswer == "failure") return Fail(TWCC_OPERATIONERROR);
    // An empty feeder refuses to enable with or without the dialog.
    if (FeederActive() && pagesLeft_ == 0) return Fail(TWCC_OPERATIONERROR);
    parent_ = static_cast<HWND>(ui->hParent);
    showUI_ = ui->ShowUI != 0;
    ++generation_;
    dialogStep_ = 0;
    state_ = 5;
    if (!showUI_) {
        // With no dialog to wait for, the first transfer is offered at once.
        Post(MSG_XFERREADY);
        return TWRC_SUCCESS;
    }
    ShowDialog();
    NextDialogAction();
    return TWRC_SUCCESS;
}

void VirtualScanner::ShowDialog() {
    if (!dialog_)
        dialog_ = std::make_unique<SourceDialog>(
            "VirtualScannerDialog", script_.name, [this](const SourceSettings& settings) { ScanFromDialog(settings); },
            [this] {
                // A close request counts while the source waits in state 5; during a transfer it
                // is ignored.
                if (state_ == 5) Post(MSG_CLOSEDSREQ);
            });
    // The choices are gathered anew for each showing, so they reflect what the client has
    // negotiated since.
    dialog_->Show(SourceChoicesOf(script_.caps, true, Area(), {left_, top_, right_, bottom_}), Status());
}

void VirtualScanner::ScanFromDialog(const SourceSettings& settings) {
    if (state_ != 5) return;
    // Writes the dialog's choices into the same capabilities the client negotiates, so PageRequest
    // picks them up from there.
    ApplySourceSettings(settings, true, script_.caps);
    SetFrame(settings.frame);
    if (FeederActive() && pagesLeft_ == 0) return;  // the status line says so
    Post(MSG_XFERREADY);
}

SourceFrame VirtualScanner::Area() const { return {0, 0, Current(ICAP_PHYSICALWIDTH), Current(ICAP_PHYSICALHEIGHT)}; }

bool VirtualScanner::SetFrame(const SourceFrame& frame) {
    // The frame is fitted to the physical size. When nothing usable comes back, the old frame
    // stays whole, since the four sides are assigned together after the test.
    const std::optional<SourceFrame> cut = SourceFrameWithin(frame, Area().right, Area().bottom);
    if (!cut) return false;
    left_ = cut->left, top_ = cut->top, right_ = cut->right, bottom_ = cut->bottom;
    return true;
}

TW_UINT16 VirtualScanner::Event(TW_EVENT* event) {
    const auto* message = static_cast<const MSG*>(event->pEvent);
    // Set before the checks, so an early return leaves no stale message for the client to act on.
    event->TWMessage = MSG_NULL;
    // This answer tells the client to handle the message itself. The window is compared too,
    // because another window could use the same message number.
    if (!message || message->message != kSourceMessage || message->hwnd != parent_) return TWRC_NOTDSEVENT;
    // Still answered as the source's own, so the client doesn't dispatch it, but with MSG_NULL
    // there is nothing for it to do.
    if (message->lParam != generation_ || state_ != 5) return TWRC_DSEVENT;  // left over from before
    event->TWMessage = static_cast<TW_UINT16>(message->wParam);
    // Only this event moves the state. MSG_CLOSEDSREQ is just passed on, and the source stays in
    // state 5 until the client disables it.
    if (event->TWMessage == MSG_XFERREADY) {
        flatbedPage_ = true;
        state_ = 6;
        ShowProgress();
    }
    return TWRC_DSEVENT;
}

TW_UINT16 VirtualScanner::PendingCount() const {
    if (state_ < 6) return 0;
    if (!FeederActive()) return flatbedPage_ ? 1 : 0;
    if (pagesLeft_ == 0) return 0;
    // With three sheets the count reads 3, and after the first MSG_ENDXFER 2. When the script
    // hides it, 0xFFFF stands for more to come until the feeder is empty, and then 0 is given. The
    // sheet being transferred still counts, as EndTransfer takes it off.
    return script_.pendingKnown ? static_cast<TW_UINT16>(pagesLeft_) : 0xFFFF;
}

TW_UINT16 VirtualScanner::Pending(TW_UINT16 msg, TW_PENDINGXFERS* pending) {
    switch (msg) {
    case MSG_GET:
        pending->Count = PendingCount();
        return TWRC_SUCCESS;
    case MSG_ENDXFER:
        // Also accepted in state 6, where it skips the waiting page without a transfer.
        return state_ >= 6 ? EndTransfer(pending) : Fail(TWCC_SEQERROR);
    case MSG_RESET:
        if (state_ != 6) return Fail(TWCC_SEQERROR);
        // Drops the rest of the batch and clears the jam. Feeder sheets aren't used up: pagesLeft_
        // stays and the next enable finds them.
        flatbedPage_ = false;
        jammed_ = false;
        pending->Count = 0;
        EndBatch();
        return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 VirtualScanner::EndTransfer(TW_PENDINGXFERS* pending) {
    // The scripted failure comes once per transfer number and touches neither state nor page
    // count, so the client can repeat the call and go on from the same place.
    if (script_.failEndTransfer.count(transfers_) && !endTransferFailed_.count(transfers_)) {
        endTransferFailed_.insert(transfers_);
        return Fail(TWCC_OPERATIONERROR);
    }
    // A jammed sheet hasn't left the scanner, so it stays pending for another try.
    if (!jammed_) {
        if (FeederActive() && pagesLeft_ > 0) --pagesLeft_;
        flatbedPage_ = false;
    }
    state_ = 6;
    // The progress window's Cancel ends the batch after its page.
    pending->Count = Cancelled() ? 0 : PendingCount();
    // The last page closes the batch here: with three sheets the third call answers 0 and the
    // state falls to 5 without a MSG_RESET.
    if (pending->Count == 0) EndBatch();
    return TWRC_SUCCESS;
}

std::string VirtualScanner::NextOutcome() {
    // Raised before the lookup, so the first transfer matches page.1. A failed attempt uses a
    // number as well: after "page.1 = fail" the retry is transfer 2.
    ++transfers_;
    auto scripted = script_.outcomes.find(transfers_);
    // A scripted outcome comes before the jam. After "page.2 = jam", transfer 3 jams too unless
    // page.3 says otherwise.
    if (scripted != script_.outcomes.end()) return scripted->second;
    return jammed_ ? "jam" : "done";
}

VscanPageRequest VirtualScanner::PageRequest() const {
    VscanPageRequest request;
    request.dpiX = Current(ICAP_XRESOLUTION);
    request.dpiY = Current(ICAP_YRESOLUTION);
    request.pixelType = static_cast<int>(Current(ICAP_PIXELTYPE));
    request.paperWidth = Current(ICAP_PHYSICALWIDTH);
    request.paperHeight = Current(ICAP_PHYSICALHEIGHT);
    request.left = left_, request.top = top_, request.right = right_, request.bottom = bottom_;
    // NextOutcome must have run for this transfer, or the page would carry the number of the one
    // before.
    request.pageNumber = transfers_;
    request.brightness = Current(ICAP_BRIGHTNESS);
    request.contrast = Current(ICAP_CONTRAST);
    request.threshold = Current(ICAP_THRESHOLD);
    request.shape = script_.dib;
    return request;
}

TW_UINT16 VirtualScanner::NativeTransfer(TW_HANDLE* handle) {
    *handle = nullptr;
    // Once the user has cancelled, NextOutcome isn't called and the transfer number stays where it
    // was.
    const std::string outcome = Cancelled() ? "cancel" : NextOutcome();
    if (progress_) progress_->SetLine("Page " + std::to_string(transfers_));
    if (outcome == "cancel") {
        // A cancelled transfer still goes to state 7, so the client has to send MSG_ENDXFER for it
        // as for a finished one.
        state_ = 7;
        return TWRC_CANCEL;
    }
    if (outcome == "jam") {
        // Jam and failure leave the state at 6, so the client may try again, end the transfer or
        // reset.
        jammed_ = true;
        return Fail(TWCC_PAPERJAM);
    }
    if (outcome == "fail") return Fail(TWCC_BUMMER);
    state_ = 7;
    // Reports success with the null handle set above, to show what a client does without a
    // picture.
    if (outcome == "null") return TWRC_XFERDONE;
    std::vector<uint8_t> dib = VscanRenderDib(PageRequest());
    // The header still describes the full picture while half the bytes are there.
    if (outcome == "short") dib.resize(dib.size() / 2);
    // The block passes to the client, which frees it; the scanner keeps no copy of the handle.
    HGLOBAL block = GlobalAlloc(GHND, dib.size());
    if (!block) {
        // Nothing was delivered, so the step to state 7 is taken back.
        state_ = 6;
        return Fail(TWCC_LOWMEMORY);
    }
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    GlobalUnlock(block);
    *handle = block;
    if (progress_) progress_->SetProgress(1, 1);
    return TWRC_XFERDONE;
}

TW_UINT16 VirtualScanner::FileTransfer() {
    const std::string outcome = NextOutcome();
    if (outcome == "cancel") {
        state_ = 7;
        return TWRC_CANCEL;
    }
    // A file transfer has no form for the null and short outcomes, so they answer TWCC_BUMMER like
    // fail.
    if (outcome != "done") return Fail(outcome == "jam" ? TWCC_PAPERJAM : TWCC_BUMMER);
    const std::vector<uint8_t> file = VscanRenderBmpFile(PageRequest());
    // The picture is written beside its target and then renamed, so the client's file name never
    // shows a half-written file.
    const std::string temporary = fileName_ + ".part";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    std::error_code error;
    // The rename runs only if writing and closing went well, and its own error is what the comma
    // expression yields. Either failure removes the partial file and leaves the state at 6.
    if (!out || (fs::rename(temporary, fileName_, error), error)) {
        fs::remove(temporary, error);
        return Fail(TWCC_FILEWRITEERROR);
    }
    state_ = 7;
    return TWRC_XFERDONE;
}

TW_UINT16 VirtualScanner::SetupFile(TW_UINT16 msg, TW_SETUPFILEXFER* setup) {
    if (msg == MSG_SET) {
        // The page is rendered as a BMP, so another format is refused and the earlier name and
        // format stay.
        if (setup->Format != TWFF_BMP) return Fail(TWCC_BADVALUE);
        fileName_ = std::string(setup->FileName, strnlen(setup->FileName, sizeof setup->FileName));
        fileFormat_ = setup->Format;
        return TWRC_SUCCESS;
    }
    *setup = TW_SETUPFILEXFER{};
    CopyTwainText(setup->FileName, sizeof setup->FileName, fileName_);
    setup->Format = fileFormat_;
    return TWRC_SUCCESS;
}

TW_UINT16 VirtualScanner::Layout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
    const double scale = UnitsPerInch(Current(ICAP_UNITS));
    if (msg == MSG_SET) {
        const TW_FRAME& frame = layout->Frame;
        // The client's units are turned into inches: with centimetres a right edge of 21.59
        // becomes 21.59 / 2.54 = 8.5.
        const SourceFrame inches{Unfix(frame.Left) / scale, Unfix(frame.Top) / scale, Unfix(frame.Right) / scale,
                                 Unfix(frame.Bottom) / scale};
        return SetFrame(inches) ? TWRC_SUCCESS : Fail(TWCC_BADVALUE);
    }
    if (msg == MSG_RESET) {
        left_ = top_ = 0;
        right_ = Current(ICAP_PHYSICALWIDTH);
        bottom_ = Current(ICAP_PHYSICALHEIGHT);
    }
    // Reached for messages other than MSG_SET, so a reset also returns the frame it restored, in
    // the client's units.
    layout->Frame = TW_FRAME{Fix(left_ * scale), Fix(top_ * scale), Fix(right_ * scale), Fix(bottom_ * scale)};
    layout->DocumentNumber = 1;
    // Counts from 1 and names the transfer that comes next while the source waits in state 6.
    layout->PageNumber = static_cast<TW_UINT32>(transfers_ + 1);
    layout->FrameNumber = 1;
    return TWRC_SUCCESS;
}

TW_UINT16 VirtualScanner::ExtendedInfo(TW_EXTIMAGEINFO* info) {
    const bool micr = script_.micr && Current(CAP_MICRENABLED) == 1;
    for (TW_UINT32 i = 0; i < info->NumInfos; ++i) {
        TW_INFO& item = info->Info[i];
        // Every item starts as not supported and is overwritten if there is data for it. The call
        // itself succeeds either way, so the client has to look at each item's code.
        item.CondCode = TWRC_INFONOTSUPPORTED;
        if (item.InfoID != TWEI_MAGDATA || !micr) continue;
        item.NumItems = 1;
        item.CondCode = TWRC_SUCCESS;
        // Direct puts the number into the item itself. Otherwise a new block is made for each
        // request, and its handle passes to the client along with the duty to free it.
        if (script_.micrDirect) {
            item.ItemType = TWTY_UINT32;
            item.Item = *script_.micr;
            continue;
        }
        HGLOBAL block = GlobalAlloc(GHND, sizeof(uint32_t));
        std::memcpy(GlobalLock(block), &*script_.micr, sizeof(uint32_t));
        GlobalUnlock(block);
        item.ItemType = TWTY_HANDLE;
        item.Item = reinterpret_cast<TW_UINTPTR>(block);
    }
    return TWRC_SUCCESS;
}

}  // namespace

extern "C" TW_UINT16 DS_Entry(TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    // The caller reaches this through a C interface, which an exception must not cross, so
    // whatever is thrown inside becomes a plain failure code.
    try {
        return TheScanner().Entry(dg, dat, msg, data);
    } catch (...) {
        return TWRC_FAILURE;
    }
}
