/*
 * Provides the event connection point, the enumerator over such points and a growable memory
 * stream. The enumerator and the stream are counted objects that start with one reference, which
 * passes to whoever asked for them. A connection point has no count of its own: it forwards AddRef
 * and Release to its container, so holding a point keeps the whole container alive. Events flow
 * from Advise, which stores the sink, through Fire, which calls it, to Disconnect, which lets it
 * go.
 */
#include "platform/com/Ole.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/com/ComObject.h"

const IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPointContainer{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IOleClientSite{0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPictureDisp{0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
const IID IID_IEnumConnectionPoints{0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_ISequentialStream{0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistStreamInit{0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
const IID IID_IPersistPropertyBag{0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_IPropertyBag{0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_IErrorLog{0x3127CA40, 0x446E, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_IProvideClassInfo{0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

namespace {

// Walks its own copy of the point list, so later changes to the caller's vector do not affect it.
// The invariant next_ <= points_.size() holds throughout, and Skip's subtraction relies on it.
class TConnectionPointEnumerator final : public TComObject<TConnectionPointEnumerator, IEnumConnectionPoints> {
public:
    TConnectionPointEnumerator(const std::vector<IConnectionPoint*>& points, std::size_t next)
        : points_(points), next_(next) {
        // The copied pointers are shared, so each needs a reference here, matched by the Release
        // in the destructor.
        for (IConnectionPoint* point : points_) point->AddRef();
    }
    ~TConnectionPointEnumerator() {
        for (IConnectionPoint* point : points_) point->Release();
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return QueryFor<IEnumConnectionPoints>(this, riid, IID_IEnumConnectionPoints, object);
    }
    HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
        // Without fetched the caller could not tell how many slots were filled, so it may be null
        // only when count is 0 or 1.
        if (!points || (count > 1 && !fetched)) return E_POINTER;
        ULONG given = 0;
        for (; given < count && next_ < points_.size(); ++given, ++next_) {
            points[given] = points_[next_];
            // Each pointer handed out carries its own reference, which the caller must release.
            // Slots beyond the number given are left as they were.
            points[given]->AddRef();
        }
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        const std::size_t left = points_.size() - next_;
        // Clamping keeps next_ within the list: with three points and next_ at 1, Skip(5) moves to
        // 3 and returns S_FALSE.
        next_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }
    // The copy starts at the current position, takes its own references and then advances
    // independently.
    HRESULT Clone(IEnumConnectionPoints** copy) override {
        if (!copy) return E_POINTER;
        *copy = new TConnectionPointEnumerator(points_, next_);
        return S_OK;
    }

private:
    std::vector<IConnectionPoint*> points_;
    std::size_t next_;
};

// Reading and writing share one position, which may lie beyond the end of the data after a Seek.
class TStreamOnMemory final : public TComObject<TStreamOnMemory, IStream> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // QueryFor accepts just one interface besides IUnknown; here the base ISequentialStream
        // must be answered as well.
        if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
        *object = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        if (!buffer && count) return STG_E_INVALIDFUNCTION;
        // A position past the end counts as nothing left; a plain subtraction would wrap round to
        // a huge size.
        const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const ULONG moved = static_cast<ULONG>(std::min<std::size_t>(count, left));
        if (moved) std::memcpy(buffer, bytes_.data() + position_, moved);
        position_ += moved;
        if (read) *read = moved;
        return moved == count ? S_OK : S_FALSE;
    }
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        if (!buffer && count) return STG_E_INVALIDFUNCTION;
        if (written) *written = 0;
        // The stream grows when needed and never shrinks. With 4 bytes stored and the position at
        // 10, writing 2 makes it 12 bytes long, and resize fills bytes 4 to 9 with zeros.
        if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
        if (count) std::memcpy(bytes_.data() + position_, buffer, count);
        position_ += count;
        if (written) *written = count;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        LARGE_INTEGER base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: break;
        case STREAM_SEEK_CUR: base = static_cast<LARGE_INTEGER>(position_); break;
        case STREAM_SEEK_END: base = static_cast<LARGE_INTEGER>(bytes_.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // Checked before adding, so the sum can neither go negative nor overflow, and a refused
        // move leaves the position alone. From the end of 10 bytes, -3 gives 7 and -11 is refused.
        if (move < -base || move > std::numeric_limits<LARGE_INTEGER>::max() - base) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::size_t>(base + move);
        if (position) *position = position_;
        return S_OK;
    }

private:
    std::vector<unsigned char> bytes_;
    std::size_t position_ = 0;
};

}  // namespace

HRESULT CreateConnectionPointEnumerator(const std::vector<IConnectionPoint*>& points,
                                        IEnumConnectionPoints** enumerator) {
    if (!enumerator) return E_POINTER;
    *enumerator = new TConnectionPointEnumerator(points, 0);
    return S_OK;
}

HRESULT CreateMemoryStream(IStream** stream) {
    if (!stream) return E_POINTER;
    *stream = new TStreamOnMemory;
    return S_OK;
}

// Answers for the point alone; the container is reached through GetConnectionPointContainer.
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
    // A second sink is refused until the first is disconnected; the cookie is already 0 by then.
    if (sink_) return CONNECT_E_ADVISELIMIT;
    void* events = nullptr;
    // The reference gained by this query is the one sink_ holds until Disconnect. The cast below
    // needs the events_ interface to be a dispatch interface.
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

// AddRef here counts on the container, so the caller's Release of the point goes there too.
HRESULT TSingleSinkPoint::Find(REFIID riid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    if (riid != events_) return *point = nullptr, CONNECT_E_NOCONNECTION;
    *point = this;
    AddRef();
    return S_OK;
}

void TSingleSinkPoint::Disconnect() {
    IDispatch* sink = sink_;
    // Cleared before the Release, so if that call leads back here, the point already looks
    // unconnected and the sink is not released twice.
    sink_ = nullptr;
    if (sink) sink->Release();
}

TEventOutcome TSingleSinkPoint::Fire(DISPID id, DISPPARAMS& params) {
    TEventOutcome outcome;
    // The local pointer and its extra reference outlast an Unadvise made by the handler, which
    // sets sink_ to null during Invoke.
    IDispatch* sink = sink_;
    if (!sink) return outcome;
    sink->AddRef();
    EXCEPINFO info;
    outcome.hr = sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &info, nullptr);
    sink->Release();
    outcome.scode = info.scode;
    // The strings filled in by the sink belong to this caller: they are copied as UTF-8, then
    // freed. The help file is freed without being reported.
    outcome.source = Utf8FromBstr(info.bstrSource);
    outcome.description = Utf8FromBstr(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return outcome;
}
