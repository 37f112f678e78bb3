// TslTwain: source manager, sources, acquisition and its batches.
#include "scancontrol/slTwain.h"

#include "platform/twaindsm/TwainLoader.h"
#include "platform/twaindsm/TwainStates.h"
#include "platform/twaindsm/TwainText.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/MessageWindows.h"
#include "platform/win/Text.h"
#include "scancontrol/bmpimage.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kWindowClass = "Dummy Window Class";
constexpr const char* kWindowName = "Dummy Window";
constexpr const char* kCannotFind = "Cannot find Twain device";
constexpr const char* kAcquireError = "Error while acquiring image from Twain device";
constexpr const char* kUnloadError = "Error while unloading Twain device";
constexpr const char* kBusyError = "Twain device is busy acquiring";
constexpr TW_BOOL kAllBits = 0xFFFF;

}  // namespace

// Thrown out of a notification to leave the batch at once: the handler
// destroyed the client (nothing of it may be touched again), or ended the
// acquisition.
struct TslTwain::LeaveBatch {
    bool clientGone;
};

// --- Construction and destruction ----------------------------------------

TslTwain::TslTwain() {
    BuildAppIdentity();
    CreateHiddenWindow();
    LoadSourceManager();
    ReadSourceNames();
    Images.reserve(capacity_);
    ResetCaches();
}

TslTwain::~TslTwain() {
    *alive_ = false;
    // The window goes first, so no message can reach this client again.
    SetWindowLongPtr(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    ClearImages();
    if (entry_) {
        try {
            StopAndClose();
        } catch (...) {
            // A source that refuses to close twice is left to the manager's close.
        }
        ResetCaches();
        UnloadSourceManager();
    }
    UnregisterClass(kWindowClass, nullptr);
}

void TslTwain::BuildAppIdentity() {
    AppIdentity = TW_IDENTITY{};
    AppIdentity.Version.MajorNum = 1;
    AppIdentity.Version.MinorNum = 0;
    AppIdentity.Version.Language = TWLG_USERLOCALE;
    AppIdentity.Version.Country = TWCY_USA;
    CopyTwainText(AppIdentity.Version.Info, sizeof AppIdentity.Version.Info, "Application name");
    AppIdentity.ProtocolMajor = 1;
    AppIdentity.ProtocolMinor = 9;
    AppIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyTwainText(AppIdentity.Manufacturer, sizeof AppIdentity.Manufacturer, "Application manufacturer");
    CopyTwainText(AppIdentity.ProductFamily, sizeof AppIdentity.ProductFamily, "App product family");
    CopyTwainText(AppIdentity.ProductName, sizeof AppIdentity.ProductName, "App product name");
}

void TslTwain::CreateHiddenWindow() {
    WNDCLASS windowClass;
    windowClass.style = 0;
    windowClass.lpfnWndProc = &TslTwain::DummyWindowProc;
    windowClass.lpszMenuName = "";
    windowClass.lpszClassName = kWindowClass;
    RegisterClass(&windowClass);  // a second client finds it registered already
    window_ = CreateWindow(kWindowClass, kWindowName, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, this);
}

void TslTwain::LoadSourceManager() {
    // Never unmapped: the manager and its sources use the widget toolkit.
    library_ = dlopen(TwainManagerPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library_) return;
    entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(library_, "DSM_Entry"));
    if (!entry_) return;
    TW_HANDLE parent = window_;
    Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
}

void TslTwain::UnloadSourceManager() {
    TW_HANDLE parent = window_;
    Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    dlclose(library_);
    library_ = nullptr;
    entry_ = nullptr;
}

TW_UINT16 TslTwain::Call(TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (!entry_) return TWRC_FAILURE;
    return entry_(&AppIdentity, destination, dg, dat, msg, data);
}

TW_UINT16 TslTwain::ToSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    const TW_UINT16 rc = Call(&SourceIdentity, dg, dat, msg, data);
    sourceState_ = TwainStateAfter(dg, dat, msg, sourceState_, rc, data);
    return rc;
}

// --- Sources ------------------------------------------------------------

void TslTwain::ReadSourceNames() {
    if (DialogRunning) return;
    SourceNames.Clear();
    if (!entry_) return;
    TW_IDENTITY scratch{};
    for (TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &scratch); rc == TWRC_SUCCESS;
         rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &scratch))
        SourceNames.Add(TwainText(scratch.ProductName, sizeof scratch.ProductName));
}

int32_t TslTwain::DeviceCount() const { return SourceNames.Count(); }

std::string TslTwain::DeviceName(int32_t index) const {
    if (index >= SourceNames.Count()) return "";
    return SourceNames[index];
}

void TslTwain::SetCurrentDevice(int32_t index) {
    if (index == CurrentDevice || Acquiring) return;
    if (SourceOpen) CloseSource();
    const int32_t previous = CurrentDevice;
    const TW_IDENTITY previousIdentity = SourceIdentity;
    CurrentDevice = index;
    try {
        LocateSource();
    } catch (...) {
        CurrentDevice = previous;
        SourceIdentity = previousIdentity;
        throw;
    }
}

void TslTwain::LocateSource() {
    if (CurrentDevice == -1) {
        SourceIdentity.Id = 0;
        return;
    }
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &SourceIdentity) != TWRC_SUCCESS)
        throw ETwainError(kCannotFind);
    for (int32_t i = 0; i < CurrentDevice; ++i)
        if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &SourceIdentity) != TWRC_SUCCESS)
            throw ETwainError(kCannotFind);
}

void TslTwain::OpenSource() {
    if (SourceOpen || CurrentDevice == -1 || DialogRunning || !entry_) return;
    try {
        if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &SourceIdentity) == TWRC_SUCCESS) {
            SourceOpen = true;
            sourceState_ = 4;
        }
    } catch (...) {
        // A source that cannot be opened leaves every operation at its default.
    }
}

void TslTwain::CloseSource() {
    ResetCaches();
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &SourceIdentity) != TWRC_SUCCESS)
        throw ETwainError(kUnloadError);
    SourceOpen = false;
    sourceState_ = 3;
}

bool TslTwain::Connected() {
    OpenSource();
    return SourceOpen;
}

bool TslTwain::SelectDevice() {
    if (DialogRunning) return false;
    DialogRunning = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{DialogRunning};
    TW_IDENTITY chosen{};
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &chosen) != TWRC_SUCCESS || chosen.Id == 0)
        return false;
    TW_IDENTITY scratch{};
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &scratch) != TWRC_SUCCESS)
        throw ETwainError(kCannotFind);
    int32_t found = std::memcmp(&scratch, &chosen, sizeof scratch) == 0 ? 0 : -1;
    for (int32_t i = 1; found < 0 && i < DeviceCount(); ++i) {
        if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &scratch) != TWRC_SUCCESS)
            throw ETwainError(kCannotFind);
        if (std::memcmp(&scratch, &chosen, sizeof scratch) == 0) found = i;
    }
    if (found >= 0) SetCurrentDevice(found);
    LocateSource();
    return found >= 0;
}

bool TslTwain::SelectDeviceByName(const std::string& name) {
    const bool listed = CurrentDevice >= 0 && CurrentDevice < SourceNames.Count();
    const std::string current = listed ? SourceNames[CurrentDevice] : "";
    if (name == current || Acquiring || DialogRunning) return false;
    if (SourceOpen) CloseSource();
    ReadSourceNames();
    if (SourceNames.Count() == 0) throw ETwainError(kCannotFind);
    for (int32_t i = 0; i < SourceNames.Count(); ++i) {
        if (SourceNames[i] != name) continue;
        // The list may have changed under the same index: locate it afresh.
        if (i == CurrentDevice) LocateSource();
        else SetCurrentDevice(i);
        return true;
    }
    return false;
}

void TslTwain::SetAppName(const std::string& name) {
    CopyTwainText(AppIdentity.ProductName, sizeof AppIdentity.ProductName, name);
}

std::string TslTwain::GetAppName() const {
    return TwainText(AppIdentity.ProductName, sizeof AppIdentity.ProductName);
}

bool TslTwain::IsHpSource() const {
    return LowerCase(TwainText(SourceIdentity.ProductName, sizeof SourceIdentity.ProductName)).rfind("hp", 0) == 0;
}

void TslTwain::SetImagesToRead(int32_t value) { ImagesToRead = std::max(value, 0); }

// --- Acquisition ----------------------------------------------------------

struct TslTwain::TransferOutcome {
    bool failed = false;
    TW_UINT16 rc = TWRC_SUCCESS;
    TW_UINT16 condition = TWCC_SUCCESS;

    bool SameFailureAs(const TransferOutcome& other) const {
        return failed && other.failed && rc == other.rc && condition == other.condition;
    }
};

void TslTwain::RefuseWhileAcquiring() const {
    if (Acquiring) throw ETwainError(kBusyError);
}

void TslTwain::Acquire() {
    RefuseWhileAcquiring();
    OpenSource();
    if (!SourceOpen) {
        Finished = true;
        return;
    }
    if (!(FileMode || (MultiImage && KeepImages && !ClearBeforeAcquire))) {
        ClearImages();
        PageCount = 0;
    }
    Finished = false;
    const TW_BOOL show = UseInterface ? kAllBits : 0;
    UserInterface = TW_USERINTERFACE{show, show, window_};
    if (UserInterface.ShowUI == 0 && !ShowProgress) SetBool(CAP_INDICATORS, false);
    if (!IsHpSource()) SetUInt16(ICAP_PIXELFLAVOR, TWPF_CHOCOLATE);
    if (FileMode) {
        if (!FileTransferSupported() || FileName.size() > 255) {
            Finished = true;
            return;
        }
        Acquiring = true;
        SetUInt16(ICAP_XFERMECH, TWSX_FILE);
        TW_SETUPFILEXFER setup{};
        std::memcpy(setup.FileName, FileName.data(), FileName.size());
        setup.Format = static_cast<TW_UINT16>(FileFormat());
        setup.VRefNum = 0;
        ToSource(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
    } else {
        Acquiring = true;
    }
    TW_UINT16 rc = TWRC_FAILURE;
    try {
        rc = ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &UserInterface);
    } catch (...) {
        EndUnstartedAcquisition();
        throw;
    }
    if (rc == TWRC_SUCCESS) return;
    EndUnstartedAcquisition();
    if (rc != TWRC_CANCEL) throw ETwainError(kAcquireError);
}

// Enabling was refused, cancelled or failed: disable, close, and the
// acquisition is over, also when the close itself fails.
void TslTwain::EndUnstartedAcquisition() {
    ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &UserInterface);
    try {
        CloseSource();
    } catch (...) {
        Acquiring = false;
        Finished = true;
        throw;
    }
    Acquiring = false;
    Finished = true;
}

void TslTwain::StopAndClose() {
    abandoned_ = inBatch_;
    const bool wasAcquiring = Acquiring;
    Acquiring = false;
    Finished = true;
    // A wait loop blocked for the source's next message looks again.
    if (wasAcquiring) PostMessage(nullptr, WM_NULL, 0, 0);
    if (!SourceOpen) return;
    StepDown();
    try {
        CloseSource();
    } catch (const ETwainError&) {
        CloseSource();
    }
}

LRESULT TslTwain::DummyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (auto* client = reinterpret_cast<TslTwain*>(GetWindowLongPtr(window, GWLP_USERDATA));
               client && client->Acquiring) {
        client->HandleEvent(message, wParam, lParam);
    }
    return DefWindowProc(window, message, wParam, lParam);
}

void TslTwain::HandleEvent(UINT message, WPARAM wParam, LPARAM lParam) {
    MSG record{window_, message, wParam, lParam, 0, {0, 0}};
    TW_EVENT event{&record, MSG_NULL};
    ToSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    if (event.TWMessage != MSG_XFERREADY && event.TWMessage != MSG_CLOSEDSREQ) return;
    // A handler that pumps messages must not start a batch inside the batch.
    if (inBatch_) return;
    const std::shared_ptr<bool> alive = alive_;
    inBatch_ = true;
    try {
        if (event.TWMessage == MSG_XFERREADY) TransferReady();
        else CloseRequested();
    } catch (const LeaveBatch& leave) {
        if (!leave.clientGone) inBatch_ = abandoned_ = false;
        return;
    } catch (...) {
        if (!*alive) return;
        const std::exception_ptr error = std::current_exception();
        try {
            AbortBatch();
        } catch (const LeaveBatch& leave) {
            if (!leave.clientGone) inBatch_ = abandoned_ = false;
            return;
        }
        inBatch_ = false;
        std::rethrow_exception(error);
    }
    inBatch_ = false;
}

void TslTwain::Notify(const TNotifyEvent& event) {
    if (!event) return;
    const TNotifyEvent handler = event;  // the handler may replace or destroy the original
    const std::shared_ptr<bool> alive = alive_;
    ++notifying_;
    try {
        handler(this);
    } catch (...) {
        if (!*alive) throw LeaveBatch{true};
        --notifying_;
        throw;
    }
    if (!*alive) throw LeaveBatch{true};
    --notifying_;
    if (abandoned_) throw LeaveBatch{false};
}

void TslTwain::TransferReady() {
    if (FileMode) FileBatch();
    else if (MultiImage) MultiImageBatch();
    else SingleImageBatch();
}

void TslTwain::FileBatch() {
    ToSource(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    TW_PENDINGXFERS pending{};
    ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    DropPending();
    ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &UserInterface);
    StepDownAndClose();
    Acquiring = false;
    Finished = true;
}

// One native transfer, and the failure when it delivered no image.
TslTwain::TransferOutcome TslTwain::TransferOne(bool countPages) {
    TW_HANDLE handle = nullptr;
    TransferOutcome outcome;
    outcome.rc = ToSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    if (outcome.rc == TWRC_XFERDONE) {
        outcome.failed = DIBToImage(handle);
    } else {
        outcome.failed = true;
        GlobalFree(handle);
        if (outcome.rc == TWRC_FAILURE) {
            TW_STATUS status{};
            ToSource(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
            outcome.condition = status.ConditionCode;
        }
    }
    if (!outcome.failed) {
        if (countPages) ++PageCount;
        Notify(OnAcquire);
    }
    return outcome;
}

// A failed end of transfer counts as nothing pending, so a batch always ends.
bool TslTwain::EndTransfer(TW_PENDINGXFERS& pending) {
    if (ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS) return true;
    pending.Count = 0;
    return false;
}

// Drops the transfers still pending; there are none to drop once the source
// has left its transfer-ready state.
void TslTwain::DropPending() {
    if (sourceState_ != 6) return;
    TW_PENDINGXFERS pending{};
    ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
}

namespace {

constexpr TW_UINT16 kUnknownCount = 0xFFFF;

// Whether the pending count fell from one transfer to the next, as far as
// the source tells: an unknown count gives no sign of a stall.
bool PendingFell(TW_UINT16 before, TW_UINT16 after) {
    return before == kUnknownCount || after == kUnknownCount || after < before;
}

}  // namespace

// A failed transfer does not end the batch by itself: the batch goes on
// unless the same failure repeats or the pending count did not fall, so a
// misfed sheet costs that sheet and a jam that stays pending ends the batch.
void TslTwain::MultiImageBatch() {
    TW_PENDINGXFERS pending{};
    TransferOutcome last;
    TW_UINT16 before = kUnknownCount;
    for (;;) {
        const TransferOutcome outcome = TransferOne(true);
        EndTransfer(pending);
        const bool stalled = outcome.failed && (outcome.SameFailureAs(last) || !PendingFell(before, pending.Count));
        last = outcome;
        before = pending.Count;
        if (stalled || pending.Count == 0 || (ImagesToRead > 0 && PageCount >= ImagesToRead)) break;
    }
    if (KeepInterfaceOpen && UseInterface) {
        // A kept-open batch that stopped early drops what is still pending,
        // so the source waits for the next scan with its dialog up.
        DropPending();
    } else {
        Notify(OnFinish);
        DropPending();
        if (UseADF()) ClearPage();
        ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &UserInterface);
    }
    EndOfBatch(last.failed);
}

void TslTwain::SingleImageBatch() {
    const TransferOutcome outcome = TransferOne(false);
    Notify(OnFinish);
    TW_PENDINGXFERS pending{};
    EndTransfer(pending);
    DropPending();
    if (UseADF()) ClearPage();
    ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &UserInterface);
    EndOfBatch(outcome.failed);
}

// The notifications after the source has closed may start a new acquisition.
void TslTwain::EndOfBatch(bool lastFailed) {
    if (KeepInterfaceOpen && MultiImage && UseInterface) return;
    StepDownAndClose();
    Acquiring = false;
    Finished = true;
    inBatch_ = false;
    if (lastFailed) Notify(OnCancel);
}

void TslTwain::CloseRequested() {
    StepDownAndClose();
    Acquiring = false;
    Finished = true;
    inBatch_ = false;
    Notify(OnFinish);
    Notify(OnCancel);
}

// Takes the source down to state 4 from wherever it is.
void TslTwain::StepDown() {
    TW_PENDINGXFERS pending{};
    if (sourceState_ == 7) ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (sourceState_ == 6) ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    if (sourceState_ == 5) ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &UserInterface);
}

void TslTwain::StepDownAndClose() {
    StepDown();
    CloseSource();
}

// After a failure inside a batch: the source stepped down and closed as far
// as it lets itself, the acquisition over, OnCancel told (file transfers
// notify nothing).
void TslTwain::AbortBatch() {
    try {
        if (SourceOpen) StepDownAndClose();
    } catch (...) {
        // The failure being reported is the first one.
    }
    Acquiring = false;
    Finished = true;
    inBatch_ = false;
    if (FileMode) return;
    try {
        Notify(OnCancel);
    } catch (const LeaveBatch&) {
        throw;
    } catch (...) {
        // Same: the first failure is the one that passes on.
    }
}

void TslTwain::ClearPage() {
    OpenSource();
    if (!SourceOpen) return;
    TW_CAPABILITY capability{CAP_CLEARPAGE, TWON_DONTCARE16, nullptr};
    const TW_UINT16 rc = ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability);
    GlobalFree(capability.hContainer);
    if (rc == TWRC_SUCCESS) SetBool(CAP_CLEARPAGE, true);
}
