// TTwain itself: lifetime, its interfaces, events and error information.
#include "scancontrol/TwainImpl1.h"

#include <QApplication>

#include "scancontrol/Scanlatch.h"
#include "scancontrol/TwainImpl1Parts.h"

// Returns the code it was given, so a member can record its message and fail in a single return
// statement. The message is filed under IID_ITwain, the one interface for which
// InterfaceSupportsErrorInfo answers S_OK; a client that asks there first would ignore it under
// another IID.
HRESULT ReportTwainFailure(const std::string& message, HRESULT code) {
    SetThreadErrorInfo(IID_ITwain, kTwainProgId, message);
    return code;
}

TTwain::TTwain() : face_{{&kTwainVtable}, this}, control_(new TScanlatch) {
    ++TwainLiveObjects();
    InitializeControl();
}

// The handlers hold a bare pointer to this object, so they are emptied before the control is
// deleted: nothing the control does while it is torn down can then reach FireEvent. The site is
// released after the control is gone, and the live count drops last.
TTwain::~TTwain() {
    control_->SetContainer(nullptr);
    control_->OnAcquire = control_->OnCancel = control_->OnFinish = nullptr;
    delete control_;
    eventPoint_.Disconnect();
    if (clientSite_) clientSite_->Release();
    --TwainLiveObjects();
}

void TTwain::InitializeControl() {
    control_->OnAcquire = [this](void*) { FireEvent(DISPID_OnAcquire); };
    control_->OnCancel = [this](void*) { FireEvent(DISPID_OnCancel); };
    control_->OnFinish = [this](void*) { FireEvent(DISPID_OnFinish); };
    control_->SetContainer(static_cast<IOleObject*>(this));
}

void TTwain::FireEvent(DISPID id) {
    DISPPARAMS none;
    const TEventOutcome outcome = eventPoint_.Fire(id, none);
    if (SUCCEEDED(outcome.hr)) return;
    // With DISP_E_EXCEPTION the sink has described its own error, so its scode, if set, replaces
    // the generic result: an scode of E_FAIL is raised as E_FAIL, an scode of 0 leaves
    // DISP_E_EXCEPTION.
    if (outcome.hr == DISP_E_EXCEPTION)
        throw EOleException(outcome.description, outcome.scode ? outcome.scode : outcome.hr, outcome.source);
    throw EOleException("Event handler failed (" + GuidToString(DIID_ITwainEvents) + ")", outcome.hr,
                        outcome.source);
}

// Clients compare IUnknown pointers to tell objects apart, so IID_IUnknown must give the same
// IDispatch base on every call. The casts pick base subobjects with addresses of their own;
// IPersist goes through IPersistStreamInit because two bases derive from it and a direct cast
// would be ambiguous.
HRESULT TTwain::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch)
        *object = static_cast<IDispatch*>(this);
    else if (riid == IID_ITwain)
        *object = Interface();
    else if (riid == IID_IConnectionPointContainer)
        *object = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IOleObject)
        *object = static_cast<IOleObject*>(this);
    else if (riid == IID_ISupportErrorInfo)
        *object = static_cast<ISupportErrorInfo*>(this);
    else if (riid == IID_IPersist || riid == IID_IPersistStreamInit)
        *object = static_cast<IPersistStreamInit*>(this);
    else if (riid == IID_IPersistPropertyBag)
        *object = static_cast<IPersistPropertyBag*>(this);
    else if (riid == IID_IProvideClassInfo)
        *object = static_cast<IProvideClassInfo*>(this);
    else
        return *object = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG TTwain::AddRef() { return ++refs_; }

// The last reference may go from inside an event the control fires, with
// the control's own frames still on the stack: then the object goes once
// the message loop is back.
ULONG TTwain::Release() {
    const ULONG left = --refs_;
    if (left) return left;
    if (control_->InUse())
        QMetaObject::invokeMethod(qApp, [this] { delete this; }, Qt::QueuedConnection);
    else
        delete this;
    return 0;
}

HRESULT TTwain::GetTypeInfoCount(UINT* count) { return count ? (*count = 1, S_OK) : E_POINTER; }

HRESULT TTwain::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return TwainTypeLibrary().GetTypeInfo(kITwainType, info);
}

HRESULT TTwain::GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    TwainTypeLibrary().GetTypeInfo(kITwainType, &info);
    const HRESULT hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
}

HRESULT TTwain::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepInfo, UINT* argError) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return InvokeTwainMember(*this, id, flags, params, result, excepInfo, argError);
}

HRESULT TTwain::EnumConnectionPoints(IEnumConnectionPoints** points) {
    return CreateConnectionPointEnumerator({&eventPoint_}, points);
}

HRESULT TTwain::FindConnectionPoint(REFIID riid, IConnectionPoint** point) { return eventPoint_.Find(riid, point); }

HRESULT TTwain::SetClientSite(IOleClientSite* site) {
    // The new site is referenced before the old one is released: were both the same object with a
    // single reference left, releasing first would destroy it. Null just drops the current site.
    if (site) site->AddRef();
    if (clientSite_) clientSite_->Release();
    clientSite_ = site;
    return S_OK;
}

HRESULT TTwain::GetClientSite(IOleClientSite** site) {
    if (!site) return E_POINTER;
    *site = clientSite_;
    // The output is already null here, so a caller that ignores E_FAIL does not pick up a stale
    // pointer.
    if (!clientSite_) return E_FAIL;
    clientSite_->AddRef();
    return S_OK;
}

HRESULT TTwain::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_ITwain ? S_OK : S_FALSE; }

HRESULT TTwain::GetClassInfo(ITypeInfo** info) { return TwainTypeLibrary().GetTypeInfo(kCoclassType, info); }
