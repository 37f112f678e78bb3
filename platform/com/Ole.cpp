#include "platform/com/Ole.h"

#include "platform/com/ComObject.h"

const IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPointContainer{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IOleClientSite{0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPictureDisp{0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

HRESULT TSingleSinkPoint::QueryInterface(REFIID riid, void** object) {
    return QueryFor<IConnectionPoint>(this, riid, IID_IConnectionPoint, object);
}

HRESULT TSingleSinkPoint::GetConnectionInterface(IID* iid) { return iid ? (*iid = events_, S_OK) : E_POINTER; }

HRESULT TSingleSinkPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    *container = &owner_;
    owner_.AddRef();
    return S_OK;
}

HRESULT TSingleSinkPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    if (sink_) return CONNECT_E_ADVISELIMIT;
    void* events = nullptr;
    if (FAILED(sink->QueryInterface(events_, &events))) return CONNECT_E_CANNOTCONNECT;
    sink_ = static_cast<IDispatch*>(events);
    *cookie = 1;
    return S_OK;
}

HRESULT TSingleSinkPoint::Unadvise(DWORD cookie) {
    if (cookie != 1 || !sink_) return CONNECT_E_NOCONNECTION;
    Disconnect();
    return S_OK;
}

HRESULT TSingleSinkPoint::EnumConnections(IEnumConnections** connections) {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;
}

HRESULT TSingleSinkPoint::Find(REFIID riid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    if (riid != events_) return *point = nullptr, CONNECT_E_NOCONNECTION;
    *point = this;
    AddRef();
    return S_OK;
}

void TSingleSinkPoint::Disconnect() {
    IDispatch* sink = sink_;
    sink_ = nullptr;
    if (sink) sink->Release();
}

TEventOutcome TSingleSinkPoint::Fire(DISPID id, DISPPARAMS& params) {
    TEventOutcome outcome;
    IDispatch* sink = sink_;
    if (!sink) return outcome;
    sink->AddRef();
    EXCEPINFO info;
    outcome.hr = sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &info, nullptr);
    sink->Release();
    outcome.scode = info.scode;
    outcome.source = Utf8FromBstr(info.bstrSource);
    outcome.description = Utf8FromBstr(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return outcome;
}
