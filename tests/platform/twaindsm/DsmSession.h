/*
 * Plays the part of a TWAIN application: it loads the manager, sends operations as the application
 * and keeps the identity of the opened source for later calls. The order is OpenManager,
 * OpenSource, Enable, Pump until a transfer is ready, NativeTransfer and EndTransfer per page,
 * then Disable, CloseSource and CloseManager. Source events travel through the window: Pump
 * dispatches messages, Procedure offers them to the source, and reported events collect in
 * pumped_.
 */
#pragma once
// A bare application of the data source manager for tests: the manager
// loaded by path, an application identity and a window whose messages go
// through DAT_EVENT, as a client's window procedure passes them.
#include "platform/twaindsm/TwainRecords.h"
#include "platform/win/MessageWindows.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

class DsmSession {
public:
    DsmSession() {
        library_ = dlopen(TWAIN_MANAGER_PATH, RTLD_NOW | RTLD_LOCAL);
        // Stays null if the library or the symbol is not found; Call needs it set.
        entry_ = library_ ? reinterpret_cast<DSMENTRYPROC>(dlsym(library_, "DSM_Entry")) : nullptr;
        WNDCLASS windowClass;
        windowClass.lpfnWndProc = &Procedure;
        windowClass.lpszClassName = "DsmSessionWindow";
        RegisterClass(&windowClass);
        window_ = CreateWindow("DsmSessionWindow", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        app.ProtocolMajor = 1;
        app.ProtocolMinor = 9;
        app.SupportedGroups = DG_CONTROL | DG_IMAGE;
        std::strcpy(app.ProductName, "Test application");
    }
    ~DsmSession() {
        // The window goes first, because messages during its destruction may still reach entry_
        // through Procedure.
        DestroyWindow(window_);
        if (library_) dlclose(library_);
    }
    DsmSession(const DsmSession&) = delete;
    DsmSession& operator=(const DsmSession&) = delete;

    // A null destination addresses the manager itself; otherwise the operation is meant for that
    // source.
    TW_UINT16 Call(TW_IDENTITY* destination, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return entry_(&app, destination, dg, dat, msg, data);
    }
    TW_UINT16 ToSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
        return Call(&source, dg, dat, msg, data);
    }

    TW_UINT16 OpenManager() {
        TW_HANDLE parent = window_;
        return Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
    }
    TW_UINT16 CloseManager() {
        TW_HANDLE parent = window_;
        return Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    }

    // Opens the source with this product name (empty: the default one).
    TW_UINT16 OpenSource(const std::string& name = "") {
        // Clears the Id and names left by a source opened earlier.
        source = TW_IDENTITY{};
        // The record is zeroed and its last two bytes are not written, so a long name is cut and
        // still ends in a null.
        std::strncpy(source.ProductName, name.c_str(), sizeof source.ProductName - 2);
        return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source);
    }
    TW_UINT16 CloseSource() { return Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source); }

    TW_UINT16 Enable(bool showUI) {
        // Kept as a member because Disable passes the same record again.
        ui = TW_USERINTERFACE{static_cast<TW_BOOL>(showUI ? 1 : 0), 0, window_};
        return ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    }
    TW_UINT16 Disable() { return ToSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui); }

    TW_UINT16 Condition(TW_IDENTITY* destination) {
        TW_STATUS status{};
        Call(destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }

    // Passes every queued message of the window to the source; returns the
    // events the source reported.
    std::vector<TW_UINT16> Pump() {
        pumped_.clear();
        // Set here and not in the constructor, so messages handled before the first Pump are not
        // offered to a source.
        SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ProcessMessages();
        return pumped_;
    }

    // Native transfer of one page; the handle (or null) into `dib`.
    TW_UINT16 NativeTransfer(TW_HANDLE& dib) {
        dib = nullptr;
        return ToSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    }
    TW_UINT16 EndTransfer(TW_PENDINGXFERS& pending) {
        return ToSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    }

    TW_IDENTITY app{};
    TW_IDENTITY source{};
    TW_USERINTERFACE ui{};
    HWND Window() const { return window_; }
    DSMENTRYPROC Entry() const { return entry_; }

    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* session = reinterpret_cast<DsmSession*>(GetWindowLongPtr(window, GWLP_USERDATA));
        if (session) {
            // Rebuilds the message record the source expects; time and cursor position are not
            // known here and stay zero.
            MSG record{window, message, wParam, lParam, 0, {0, 0}};
            TW_EVENT event{&record, MSG_NULL};
            // Both tests are needed: the source may claim a message as its own without having an
            // event to report.
            if (session->ToSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_DSEVENT &&
                event.TWMessage != MSG_NULL)
                session->pumped_.push_back(event.TWMessage);
        }
        return DefWindowProc(window, message, wParam, lParam);
    }

private:
    void* library_ = nullptr;
    DSMENTRYPROC entry_ = nullptr;
    HWND window_ = nullptr;
    std::vector<TW_UINT16> pumped_;
};
