// Saved state: the control's published properties as a component stream
// (IPersistStreamInit), or the browsable read-write dispatch properties by
// name (IPersistPropertyBag).
#include <algorithm>

#include "platform/vcl/Streams.h"
#include "scancontrol/Scanlatch.h"
#include "scancontrol/TwainImpl1Parts.h"

namespace {

// The class library's stream on a container's IStream: exactly the bytes
// asked for move, so a component is read without running past its end.
class TOleStream final : public TStream {
public:
    // The stream is borrowed: the container's IStream must outlive this object, which takes no
    // reference to it.
    explicit TOleStream(IStream& stream) : stream_(stream) {}

    // The return value is what really moved, and it can be less than count. A short read at the
    // end of the stream is a success code in COM, so FAILED does not catch it and the caller has
    // to compare the counts.
    int64_t Read(void* buffer, int64_t count) override {
        ULONG moved = 0;
        const HRESULT hr = stream_.Read(buffer, Chunk(count), &moved);
        if (FAILED(hr)) throw EOleSysError("Stream read error", hr);
        return moved;
    }
    int64_t Write(const void* buffer, int64_t count) override {
        ULONG moved = 0;
        const HRESULT hr = stream_.Write(buffer, Chunk(count), &moved);
        if (FAILED(hr)) throw EOleSysError("Stream write error", hr);
        return moved;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const DWORD from = origin == TSeekOrigin::soBeginning ? STREAM_SEEK_SET
                           : origin == TSeekOrigin::soCurrent ? STREAM_SEEK_CUR
                                                              : STREAM_SEEK_END;
        ULARGE_INTEGER position = 0;
        const HRESULT hr = stream_.Seek(offset, from, &position);
        if (FAILED(hr)) throw EOleSysError("Stream seek error", hr);
        return static_cast<int64_t>(position);
    }
    void SetSize(int64_t) override { throw EOleSysError("Stream size cannot be set", STG_E_INVALIDFUNCTION); }

private:
    // COM takes a 32-bit count while the class library passes 64 bits. The cap of 1 << 30 keeps
    // the cast from losing high bits: a request for 3 GiB moves at most 1 GiB, and the returned
    // count says so.
    static ULONG Chunk(int64_t count) { return static_cast<ULONG>(std::min<int64_t>(count, 1 << 30)); }

    IStream& stream_;
};

// A read-write property that a property browser shows: a put row with one
// argument, neither hidden nor nonbrowsable.
bool Browsable(const FUNCDESC& function) {
    return function.invkind == INVOKE_PROPERTYPUT && function.cParams == 1 &&
           !(function.wFuncFlags & (FUNCFLAG_FHIDDEN | FUNCFLAG_FNONBROWSABLE));
}

// Resetting the structure after freeing leaves no stale string pointers behind. SysFreeString
// accepts null, so fields that were not filled need no test.
void ClearException(EXCEPINFO& info) {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    info = EXCEPINFO();
}

}  // namespace

// Serialises the control into memory. The resulting bytes are what Save writes, what GetSizeMax
// measures and what IsDirty compares with cleanState_.
std::string TTwain::SavedState() {
    TMemoryStream memory;
    control_->WriteState(memory);
    return std::string(reinterpret_cast<const char*>(memory.Memory()), static_cast<std::size_t>(memory.Size()));
}

HRESULT TTwain::GetClassID(CLSID* clsid) { return clsid ? (*clsid = CLSID_Twain, S_OK) : E_POINTER; }

HRESULT TTwain::IsDirty() {
    // Starting from true makes a failed serialisation count as dirty, so a container is told to
    // save rather than to skip. An empty cleanState_ means that no baseline has been taken yet,
    // which is dirty too.
    bool dirty = true;
    Safe([&] { dirty = cleanState_.empty() || SavedState() != cleanState_; });
    return dirty ? S_OK : S_FALSE;
}

HRESULT TTwain::InitNew() {
    // The fresh state becomes the baseline, so an untouched new control reports S_FALSE from
    // IsDirty.
    return Safe([&] { cleanState_ = SavedState(); });
}

HRESULT TTwain::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    return Safe([&] {
        TOleStream source(*stream);
        control_->ReadState(source);
        // The baseline is written anew instead of keeping the bytes just read, so later
        // comparisons are between two outputs of the same writer.
        cleanState_ = SavedState();
    });
}

HRESULT TTwain::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    return Safe([&] {
        // One snapshot serves both the write and the baseline, so they cannot differ. If the write
        // throws, cleanState_ keeps its old value and the control stays as dirty as it was.
        const std::string state = SavedState();
        TOleStream(*stream).WriteBuffer(state);
        if (clearDirty) cleanState_ = state;
    });
}

HRESULT TTwain::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    return Safe([&] { *size = SavedState().size(); });
}

// Every property the bag holds is put through Invoke; one that fails is
// reported to the log and the others still load. The first failure is the result.
HRESULT TTwain::Load(IPropertyBag* bag, IErrorLog* log) {
    if (!bag) return E_POINTER;
    HRESULT result = S_OK;
    for (const FUNCDESC& function : TwainFunctions()) {
        if (!Browsable(function)) continue;
        const std::u16string name = Utf16FromUtf8(function.name);
        VARIANT value;
        // A property missing from the bag is skipped and keeps its present value.
        if (FAILED(bag->Read(name.c_str(), &value, log))) continue;
        // Automation requires the new value of a property put to be passed as the argument named
        // DISPID_PROPERTYPUT.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&value, &named, 1, 1};
        EXCEPINFO info;
        const HRESULT hr = Invoke(function.memid, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, &info, nullptr);
        VariantClear(&value);
        if (FAILED(hr)) {
            if (log) log->AddError(name.c_str(), &info);
            // When the member itself threw, DISP_E_EXCEPTION says little, so the code in the
            // exception information is returned if there is one. Failures after the first go only
            // to the log.
            if (SUCCEEDED(result)) result = hr == DISP_E_EXCEPTION && info.scode ? info.scode : hr;
        }
        // This must follow AddError, which still needs the strings freed here.
        ClearException(info);
    }
    // After a partial load the old baseline stays.
    if (SUCCEEDED(result)) Safe([&] { cleanState_ = SavedState(); });
    return result;
}

HRESULT TTwain::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (!bag) return E_POINTER;
    for (const FUNCDESC& function : TwainFunctions()) {
        if (!Browsable(function)) continue;
        DISPPARAMS none;
        VARIANT value;
        // Unlike loading, saving stops at the first failure. Properties already written remain in
        // the bag, and the baseline is not moved.
        if (const HRESULT hr = Invoke(function.memid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                      nullptr);
            FAILED(hr))
            return hr;
        const std::u16string name = Utf16FromUtf8(function.name);
        const HRESULT written = bag->Write(name.c_str(), &value);
        VariantClear(&value);
        if (FAILED(written)) return written;
    }
    if (clearDirty) Safe([&] { cleanState_ = SavedState(); });
    return S_OK;
}
