/*
 * Drives a TWAIN source through one entry point of a manager library loaded at run time. Both
 * public calls build a session on the stack, so the constructor opens the manager and the
 * destructor closes it on the way out, even after an exception. While a source is enabled, the
 * hidden window's messages are offered to it, and the events it recognises are queued for the loop
 * that waits in Acquire. state_ records how far the source has got, and EndAcquisition reads it to
 * undo just the steps taken.
 */
#include "platform/imvane/ImvaneTwain.h"

#include <dlfcn.h>

#include <QCoreApplication>

#include <deque>
#include <vector>

#include "platform/imvane/BmpCodec.h"
#include "platform/twaindsm/TwainLoader.h"
#include "platform/twaindsm/TwainOneValue.h"
#include "platform/twaindsm/TwainRecords.h"
#include "platform/twaindsm/TwainText.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/MessageWindows.h"

namespace {

constexpr const char* kWindowClass = "ImvaneTwainSession";

// The field's size bounds the read of the fixed-length name.
std::string NameOf(const TW_IDENTITY& identity)
{
    return TwainText(identity.ProductName, sizeof identity.ProductName);
}

// The manager opened for this application, with the hidden window whose
// messages the enabled source takes its events from.
class TTwainSession {
public:
    TTwainSession();
    ~TTwainSession();
    TTwainSession(const TTwainSession&) = delete;
    TTwainSession& operator=(const TTwainSession&) = delete;

    // The source named, or the first one listed when the name is empty.
    TW_IDENTITY FindSource(const std::string& name);
    // chosen goes in as the dialog's preselection and comes back as the user's pick; on cancel the
    // caller must not use it.
    bool UserSelect(TW_IDENTITY& chosen) { return ToManager(DAT_IDENTITY, MSG_USERSELECT, &chosen) == TWRC_SUCCESS; }
    void OpenSource(const TW_IDENTITY& source);
    int Acquire(bool showDialog, const TIVTwainPage& onPage);

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void PassToSource(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    TW_UINT16 ToManager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 ToSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 WaitForEvent();
    int TransferBatch(const TIVTwainPage& onPage);
    TW_UINT16 EndTransfer();
    void EndAcquisition();

    void* library_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
    HWND window_ = nullptr;
    TW_IDENTITY app_{};
    // The manager completes this record when the source is opened, so later calls must pass this
    // copy and not the one FindSource returned.
    TW_IDENTITY source_{};
    bool sourceOpen_ = false;
    int state_ = 0; // of the open source: 4 open, 5 enabled, 6 images ready
    // Filled by PassToSource from inside message dispatch and drained by WaitForEvent, so a burst
    // of events keeps its order.
    std::deque<TW_UINT16> events_;
};

TTwainSession::TTwainSession()
{
    app_.Version = TW_VERSION{1, 0, TWLG_USERLOCALE, TWCY_USA, {}};
    CopyTwainText(app_.Version.Info, sizeof app_.Version.Info, "1.0");
    CopyTwainText(app_.ProductName, sizeof app_.ProductName, "Imvane");
    app_.ProtocolMajor = 1;
    app_.ProtocolMinor = 9;
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    const std::string path = TwainManagerPath();
    // The manager keeps its state and its widget types for the process.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // A library that did not load leaves the entry null, and the test below reports both failures
    // with one message.
    entry_ = library_ ? reinterpret_cast<DSMENTRYPROC>(dlsym(library_, "DSM_Entry")) : nullptr;
    WNDCLASS windowClass;
    windowClass.lpfnWndProc = &TTwainSession::Procedure;
    windowClass.lpszClassName = kWindowClass;
    RegisterClass(&windowClass); // taken already by an earlier session: the same procedure
    window_ = CreateWindow(kWindowClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // Messages sent during CreateWindow arrive before this pointer is set; Procedure then finds
    // null and leaves them to the default handling.
    SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    TW_HANDLE parent = window_;
    // The null tests must come first, because ToManager calls through entry_. A throwing
    // constructor gets no destructor call, so the window and the library are released here by
    // hand.
    if (!entry_ || !window_ || ToManager(DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) {
        if (window_)
            DestroyWindow(window_);
        if (library_)
            dlclose(library_);
        throw EIVTwainError("The TWAIN data source manager " + path + " cannot be opened");
    }
}

// Takes down in reverse order: the source needs the open manager, the manager was given the window
// as its parent, and the library must stay loaded until the last call through entry_.
TTwainSession::~TTwainSession()
{
    if (sourceOpen_)
        ToManager(DAT_IDENTITY, MSG_CLOSEDS, &source_);
    TW_HANDLE parent = window_;
    ToManager(DAT_PARENT, MSG_CLOSEDSM, &parent);
    DestroyWindow(window_);
    dlclose(library_);
}

// A null destination addresses the manager itself; ToSource names the source there instead.
TW_UINT16 TTwainSession::ToManager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return entry_(&app_, nullptr, DG_CONTROL, dat, msg, data);
}

TW_UINT16 TTwainSession::ToSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return entry_(&app_, &source_, dg, dat, msg, data);
}

// Walks the manager's list with one record that each call overwrites. A name has to match exactly,
// including case.
TW_IDENTITY TTwainSession::FindSource(const std::string& name)
{
    TW_IDENTITY identity{};
    for (TW_UINT16 rc = ToManager(DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
         rc = ToManager(DAT_IDENTITY, MSG_GETNEXT, &identity))
        if (name.empty() || NameOf(identity) == name)
            return identity;
    throw EIVTwainError(name.empty() ? "No TWAIN source is installed"
                                     : "Cannot find the TWAIN source \"" + name + "\"");
}

void TTwainSession::OpenSource(const TW_IDENTITY& source)
{
    source_ = source;
    if (ToManager(DAT_IDENTITY, MSG_OPENDS, &source_) != TWRC_SUCCESS)
        throw EIVTwainError("Cannot open the TWAIN source \"" + NameOf(source) + "\"");
    // Set only after success, so that the destructor does not close a source that never opened.
    sourceOpen_ = true;
    state_ = 4;
}

// Runs one batch per call: the first ready event leads to TransferBatch, and the loop ends after
// it. Other events are taken from the queue and ignored.
int TTwainSession::Acquire(bool showDialog, const TIVTwainPage& onPage)
{
    if (!QCoreApplication::instance())
        throw EIVTwainError("A TWAIN acquisition needs the application's event loop");
    SendOneValueCapability(ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE, [this](TW_CAPABILITY& capability) {
        ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    });
    TW_USERINTERFACE ui{TW_BOOL(showDialog ? 1 : 0), 0, window_};
    // Events left from earlier must not be mistaken for an answer to this enabling.
    events_.clear();
    const TW_UINT16 rc = ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    // A source that cancels here was never enabled; state_ is still 4 and there is nothing to
    // disable.
    if (rc == TWRC_CANCEL)
        return 0;
    if (rc != TWRC_SUCCESS)
        throw EIVTwainError("The TWAIN source \"" + NameOf(source_) + "\" cannot start the scan");
    state_ = 5;
    int pages = 0;
    try {
        for (TW_UINT16 event = WaitForEvent(); event != MSG_NULL && event != MSG_CLOSEDSREQ; event = WaitForEvent())
            if (event == MSG_XFERREADY) {
                pages = TransferBatch(onPage);
                break;
            }
    } catch (...) {
        // The source has to be disabled on this path too, before the caller's exception or a
        // transfer error travels on.
        EndAcquisition();
        throw;
    }
    EndAcquisition();
    return pages;
}

// MSG_NULL when the application quits first.
TW_UINT16 TTwainSession::WaitForEvent()
{
    // One round of messages may bring no source event, so the wait repeats until the queue holds
    // one.
    while (events_.empty())
        if (!WaitForMessages())
            return MSG_NULL;
    const TW_UINT16 event = events_.front();
    events_.pop_front();
    return event;
}

// Moves images while the source reports more. With three images EndTransfer returns 2, 1 and 0;
// the 0 sets state_ to 5 and ends the loop with pages at 3.
int TTwainSession::TransferBatch(const TIVTwainPage& onPage)
{
    state_ = 6;
    int pages = 0;
    while (state_ == 6) {
        TW_HANDLE dib = nullptr;
        const TW_UINT16 rc = ToSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
        // A cancelled image is no error: it is ended like the others but neither decoded nor
        // counted. A failed one throws with state_ still 6, which makes EndAcquisition reset the
        // pending transfers.
        if (rc != TWRC_XFERDONE && rc != TWRC_CANCEL) {
            GlobalFree(dib);
            throw EIVTwainError("The TWAIN source failed to transfer image " + std::to_string(pages + 1));
        }
        TIVBitmap bitmap;
        TIOParamsVals params;
        if (rc == TWRC_XFERDONE) {
            TMemoryStream data;
            data.WriteBuffer(GlobalLock(dib), int64_t(GlobalSize(dib)));
            GlobalUnlock(dib);
            data.SetPosition(0);
            IVReadBmp(data, bitmap, params, false);
        }
        GlobalFree(dib);
        // Ended before onPage runs, so that state_ is already right if the callback throws.
        if (EndTransfer() == 0)
            state_ = 5;
        if (rc == TWRC_XFERDONE) {
            onPage(bitmap, params);
            ++pages;
        }
    }
    return pages;
}

// The images still to come (0xFFFF: an unknown number).
TW_UINT16 TTwainSession::EndTransfer()
{
    TW_PENDINGXFERS pending{};
    // A failed call counts as nothing left, which stops the batch instead of asking for images
    // forever.
    if (ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS)
        return 0;
    return pending.Count;
}

// Back to an open source, whatever state the batch was left in.
void TTwainSession::EndAcquisition()
{
    // The two steps build on each other: state 6 first drops the images still waiting and becomes
    // 5, then 5 is disabled and becomes 4. In state 4 only the queue is cleared.
    if (state_ == 6) {
        TW_PENDINGXFERS pending{};
        ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        state_ = 5;
    }
    if (state_ == 5) {
        TW_USERINTERFACE ui{0, 0, window_};
        ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        state_ = 4;
    }
    events_.clear();
}

LRESULT TTwainSession::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (auto* session = reinterpret_cast<TTwainSession*>(GetWindowLongPtr(window, GWLP_USERDATA)))
        session->PassToSource(window, message, wParam, lParam);
    return DefWindowProc(window, message, wParam, lParam);
}

// The enabled source picks its own events out of the window's messages.
void TTwainSession::PassToSource(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Before enabling and after disabling, the source is not asked about messages.
    if (state_ < 5)
        return;
    MSG record{window, message, wParam, lParam, 0, {0, 0}};
    TW_EVENT event{&record, MSG_NULL};
    if (ToSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) != TWRC_DSEVENT || event.TWMessage == MSG_NULL)
        return;
    events_.push_back(event.TWMessage);
}

} // namespace

bool IVTwainSelectSource(TIOTwainParams& params)
{
    // Stands outside the try block, so a manager that cannot be opened still raises; only a failed
    // search is swallowed.
    TTwainSession session;
    TW_IDENTITY chosen{};
    try {
        chosen = session.FindSource(params.SelectedSource);
    } catch (const EIVTwainError&) {
        // The dialog starts without a selection.
    }
    if (!session.UserSelect(chosen))
        return false;
    params.SelectedSource = NameOf(chosen);
    return true;
}

int IVTwainAcquire(const TIOTwainParams& params, const TIVTwainPage& onPage)
{
    TTwainSession session;
    session.OpenSource(session.FindSource(params.SelectedSource));
    return session.Acquire(params.VisibleDialog, onPage);
}
