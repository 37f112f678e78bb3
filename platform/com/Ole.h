#pragma once
// The OLE interfaces the control and its containers talk through:
// connection points for events, the object's client site for ambient
// properties, and the picture object. Only the leading slots that are used
// here are declared; each struct keeps its slots in their standard order.
#include <string>

#include "platform/com/Automation.h"

struct IEnumConnections;
struct IEnumConnectionPoints;
struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;
};

inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHResult(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202);

// What an event sink answered: its result and, when it raised an
// exception, what the exception said.
struct TEventOutcome {
    HRESULT hr = S_OK;
    SCODE scode = 0;
    std::string source;
    std::string description;
};

// The connection point of one dispatch event interface, taking one sink at
// a time (cookie 1). It lives inside its container and shares its count.
class TSingleSinkPoint final : public IConnectionPoint {
public:
    TSingleSinkPoint(IConnectionPointContainer& owner, const IID& events) : owner_(owner), events_(events) {}
    ~TSingleSinkPoint() { Disconnect(); }
    TSingleSinkPoint(const TSingleSinkPoint&) = delete;
    TSingleSinkPoint& operator=(const TSingleSinkPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return owner_.AddRef(); }
    ULONG Release() override { return owner_.Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    // Answers FindConnectionPoint for this point's interface.
    HRESULT Find(REFIID riid, IConnectionPoint** point);
    // Releases the sink, if any.
    void Disconnect();
    // Calls the sink's method; S_OK when no sink is connected. The sink stays
    // alive for the call even when its handler disconnects it.
    TEventOutcome Fire(DISPID id, DISPPARAMS& params);

private:
    IConnectionPointContainer& owner_;
    const IID events_;
    IDispatch* sink_ = nullptr;
};

// The container's side of an embedded object; its ambient properties are
// read through IDispatch on the same object.
struct IOleClientSite : IUnknown {};

struct IOleObject : IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
};

// A picture: a pure dispatch interface whose properties are read by DISPID.
struct IPictureDisp : IDispatch {};

inline constexpr DISPID DISPID_PICT_HANDLE = 0;
inline constexpr DISPID DISPID_PICT_TYPE = 3;
inline constexpr DISPID DISPID_PICT_WIDTH = 4;
inline constexpr DISPID DISPID_PICT_HEIGHT = 5;
inline constexpr std::int16_t PICTYPE_BITMAP = 1;

extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IOleClientSite;
extern const IID IID_IOleObject;
extern const IID IID_IPictureDisp;
