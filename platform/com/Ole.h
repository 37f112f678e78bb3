#pragma once
// The OLE interfaces the control and its containers talk through:
// connection points for events, the object's client site for ambient
// properties, the picture object, streams and property bags for saved
// state, and the class information of an object. Only the leading slots
// that are used here are declared; each struct keeps its slots in their
// standard order.
#include <string>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/win/WinTypes.h"

struct IEnumConnections;
struct IConnectionPoint;
struct IConnectionPointContainer;

struct IEnumConnectionPoints : IUnknown {
    // S_FALSE when fewer than `count` points were left.
    virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;
};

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

// An enumerator of a container's connection points; it holds a reference
// to each of them.
HRESULT CreateConnectionPointEnumerator(const std::vector<IConnectionPoint*>& points,
                                        IEnumConnectionPoints** enumerator);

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

using LARGE_INTEGER = std::int64_t;
using ULARGE_INTEGER = std::uint64_t;

struct ISequentialStream : IUnknown {
    // S_FALSE when fewer bytes than asked were left.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
};

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;

struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
};

inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001D);
inline constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001E);

// A stream in memory, as a container keeps an object's saved state; it
// starts empty at position 0.
HRESULT CreateMemoryStream(IStream** stream);

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

// Saved state as one stream: IsDirty answers S_OK when the state changed
// since it was last loaded, saved with clearDirty, or initialised.
struct IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT InitNew() = 0;
};

// Where a property bag's reader reports a property it could not read.
struct IErrorLog : IUnknown {
    virtual HRESULT AddError(LPCOLESTR property, EXCEPINFO* info) = 0;
};

// Named values; Read converts to the variant type asked for (VT_EMPTY: as stored).
struct IPropertyBag : IUnknown {
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;
};

// Saved state as named properties.
struct IPersistPropertyBag : IPersist {
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;
    virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) = 0;
};

// The type information of an object's coclass.
struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};

extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IOleClientSite;
extern const IID IID_IOleObject;
extern const IID IID_IPictureDisp;
extern const IID IID_IEnumConnectionPoints;
extern const IID IID_ISequentialStream;
extern const IID IID_IStream;
extern const IID IID_IPersist;
extern const IID IID_IPersistStreamInit;
extern const IID IID_IPersistPropertyBag;
extern const IID IID_IPropertyBag;
extern const IID IID_IErrorLog;
extern const IID IID_IProvideClassInfo;
