/*
 * Converts VARIANT values and keeps one error object per thread. VariantChangeType resolves a
 * by-reference source, then Convert builds the result in a fresh variant: numbers pass through
 * NumberOf as long double and ToInteger checks their range, while text and interfaces take their
 * own paths. The destination is cleared only once the result is complete, so a failed conversion
 * leaves it as it was. SetThreadErrorInfo fills an ErrorObject through ICreateErrorInfo and stores
 * it with SetErrorInfo; GetErrorInfo later hands that reference to its caller.
 */
#include "platform/com/Automation.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "platform/com/ComObject.h"
#include "platform/win/Rounding.h"

// These are the fixed COM identifiers, which callers compare by value, so no digit may change.
const IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ITypeLib{0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_NULL{};

// Overwrites without freeing, so it suits raw storage or a variant whose contents now belong
// elsewhere; a variant that still owns something goes through VariantClear.
void VariantInit(VARIANT* v) {
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->dblVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (v->punkVal) v->punkVal->Release();
        break;
    // By-reference types land here too, since VT_BYREF is part of the tag: their pointer is
    // borrowed and must not be freed.
    default: break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (!dest || !source) return E_INVALIDARG;
    if (dest == source) return S_OK;
    // The copy gets its own text or reference before dest is cleared. A failed allocation thus
    // leaves dest intact, and an object held by both variants cannot die in between.
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // Copying by length keeps text with embedded zero characters whole.
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
        source->punkVal->AddRef();
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

namespace {

// A source value read as a number; text is parsed in the C locale.
HRESULT NumberOf(const VARIANT& v, long double& number) {
    switch (v.vt) {
    case VT_EMPTY: number = 0; return S_OK;
    case VT_I1: number = v.cVal; return S_OK;
    case VT_UI1: number = v.bVal; return S_OK;
    case VT_I2: number = v.iVal; return S_OK;
    case VT_UI2: number = v.uiVal; return S_OK;
    case VT_I4:
    case VT_INT: number = v.lVal; return S_OK;
    case VT_UI4:
    case VT_UINT: number = v.ulVal; return S_OK;
    case VT_R4: number = v.fltVal; return S_OK;
    case VT_R8: number = v.dblVal; return S_OK;
    case VT_BOOL: number = v.boolVal ? -1 : 0; return S_OK;
    case VT_BSTR: {
        std::string text = Utf8FromBstr(v.bstrVal);
        const std::size_t first = text.find_first_not_of(' ');
        const std::size_t last = text.find_last_not_of(' ');
        // Empty or blank text is refused, unlike VT_EMPTY, which counts as 0.
        if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
        double parsed;
        auto [end, error] = std::from_chars(text.data() + first, text.data() + last + 1, parsed);
        // The number must fill the trimmed text: " 12.5 " gives 12.5, while "12a" stops early and
        // is refused. Text beyond the range of double, such as "1e999", is also reported as a type
        // mismatch.
        if (error != std::errc() || end != text.data() + last + 1) return DISP_E_TYPEMISMATCH;
        number = parsed;
        return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

template <typename T>
HRESULT ToInteger(long double number, T& out) {
    // NaN makes both comparisons below false and would reach Round; text can bring it in, as
    // from_chars accepts "nan".
    if (std::isnan(number)) return DISP_E_OVERFLOW;
    // For VT_UI1, 255.4 goes on to Round and 255.5 is refused, while exactly -0.5 still passes and
    // is settled by the check after rounding. Testing before Round also keeps huge values from
    // overflowing the 64-bit result.
    if (number < static_cast<long double>(std::numeric_limits<T>::min()) - 0.5L ||
        number >= static_cast<long double>(std::numeric_limits<T>::max()) + 0.5L)
        return DISP_E_OVERFLOW;
    const std::int64_t rounded = Round(number);
    if (rounded < std::numeric_limits<T>::min() || rounded > std::numeric_limits<T>::max()) return DISP_E_OVERFLOW;
    out = static_cast<T>(rounded);
    return S_OK;
}

// Gives the shortest text that reads back as the same double, which fits easily in the buffer. A
// float is widened first, so 0.1f becomes 0.10000000149011612.
std::string TextOf(long double number) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(number));
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

HRESULT ToText(const VARIANT& v, BSTR& out) {
    if (v.vt == VT_BSTR) {
        out = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
        // A null BSTR stands for empty text, so a null result means failure only when the source
        // was not null.
        return out || !v.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    // Handled before NumberOf, which would turn the boolean into -1 or 0.
    if (v.vt == VT_BOOL) {
        out = BstrFromUtf8(v.boolVal ? "True" : "False");
        return S_OK;
    }
    long double number;
    if (HRESULT hr = NumberOf(v, number); FAILED(hr)) return hr;
    out = BstrFromUtf8(TextOf(number));
    return S_OK;
}

// On success a non-null out carries its own reference, which VariantClear later releases.
HRESULT ToInterface(const VARIANT& v, VARTYPE type, IUnknown*& out) {
    if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    if (!v.punkVal) {
        out = nullptr;
        return S_OK;
    }
    // Only this direction needs a query: an IDispatch already is an IUnknown, but not the reverse.
    // QueryInterface has added the reference, so this path skips AddRef.
    if (type == VT_DISPATCH && v.vt == VT_UNKNOWN) {
        void* dispatch = nullptr;
        if (FAILED(v.punkVal->QueryInterface(IID_IDispatch, &dispatch))) return DISP_E_TYPEMISMATCH;
        out = static_cast<IDispatch*>(dispatch);
        return S_OK;
    }
    out = v.punkVal;
    out->AddRef();
    return S_OK;
}

// Treats to as raw storage and leaves from the owner of its contents.
HRESULT Convert(const VARIANT& from, VARTYPE type, VARIANT& to) {
    VariantInit(&to);
    long double number = 0;
    HRESULT hr = S_OK;
    switch (type) {
    case VT_BSTR: hr = ToText(from, to.bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH: hr = ToInterface(from, type, to.punkVal); break;
    case VT_EMPTY: break;
    default:
        hr = NumberOf(from, number);
        if (FAILED(hr)) return hr;
        switch (type) {
        case VT_I1: hr = ToInteger(number, to.cVal); break;
        case VT_UI1: hr = ToInteger(number, to.bVal); break;
        case VT_I2: hr = ToInteger(number, to.iVal); break;
        case VT_UI2: hr = ToInteger(number, to.uiVal); break;
        case VT_I4:
        case VT_INT: hr = ToInteger(number, to.lVal); break;
        case VT_UI4:
        case VT_UINT: hr = ToInteger(number, to.ulVal); break;
        case VT_R4: to.fltVal = static_cast<float>(number); break;
        case VT_R8: to.dblVal = static_cast<double>(number); break;
        case VT_BOOL: to.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        default: return DISP_E_BADVARTYPE;
        }
    }
    // The tag is set last, so after a failure the variant still reads as VT_EMPTY and holds
    // nothing to free.
    if (SUCCEEDED(hr)) to.vt = type;
    return hr;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, WORD, VARTYPE type) {
    if (!dest || !source) return E_INVALIDARG;
    // This shallow copy owns nothing and is never cleared. Because dest changes only after Convert
    // succeeds, dest and source may be the same variant.
    VARIANT from = *source;
    if (from.vt & VT_BYREF) {
        if (!from.byref) return E_INVALIDARG;
        if (from.vt == (VT_BYREF | VT_VARIANT)) {
            from = *from.pvarVal;
        } else {
            const VARTYPE base = from.vt & ~VT_BYREF;
            const void* at = from.byref;
            VariantInit(&from);
            from.vt = base;
            // Types of equal width share a read because the union members overlap: a VT_UI4 stored
            // through lVal keeps its bits, and NumberOf reads them back as ulVal. Text and
            // interface pointers are borrowed, not copied.
            switch (base) {
            case VT_I1:
            case VT_UI1: from.bVal = *static_cast<const std::uint8_t*>(at); break;
            case VT_I2:
            case VT_UI2:
            case VT_BOOL: from.iVal = *static_cast<const std::int16_t*>(at); break;
            case VT_I4:
            case VT_UI4:
            case VT_INT:
            case VT_UINT: from.lVal = *static_cast<const LONG*>(at); break;
            case VT_R4: from.fltVal = *static_cast<const float*>(at); break;
            case VT_R8: from.dblVal = *static_cast<const double*>(at); break;
            case VT_BSTR: from.bstrVal = *static_cast<BSTR const*>(at); break;
            case VT_UNKNOWN:
            case VT_DISPATCH: from.punkVal = *static_cast<IUnknown* const*>(at); break;
            default: return DISP_E_BADVARTYPE;
            }
        }
    }
    VARIANT converted;
    if (HRESULT hr = Convert(from, type, converted); FAILED(hr)) return hr;
    VariantClear(dest);
    *dest = converted;
    return S_OK;
}

namespace {

class ErrorObject final : public TComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // Both bases contain an IUnknown, so it is always answered through IErrorInfo: COM callers
        // compare IUnknown pointers to tell whether two interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo)
            *object = static_cast<IErrorInfo*>(this);
        else if (riid == IID_ICreateErrorInfo)
            *object = static_cast<ICreateErrorInfo*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    HRESULT GetGUID(GUID* guid) override { return guid ? (*guid = guid_, S_OK) : E_POINTER; }
    HRESULT GetSource(BSTR* text) override { return Give(source_, text); }
    HRESULT GetDescription(BSTR* text) override { return Give(description_, text); }
    HRESULT GetHelpFile(BSTR* text) override { return Give(helpFile_, text); }
    HRESULT GetHelpContext(DWORD* context) override {
        return context ? (*context = helpContext_, S_OK) : E_POINTER;
    }

    HRESULT SetGUID(REFIID guid) override { guid_ = guid; return S_OK; }
    HRESULT SetSource(LPCOLESTR text) override { return Take(source_, text); }
    HRESULT SetDescription(LPCOLESTR text) override { return Take(description_, text); }
    HRESULT SetHelpFile(LPCOLESTR text) override { return Take(helpFile_, text); }
    HRESULT SetHelpContext(DWORD context) override { helpContext_ = context; return S_OK; }

private:
    // Hands out a new BSTR that the caller must free; the field itself stays unchanged.
    static HRESULT Give(const std::u16string& value, BSTR* text) {
        if (!text) return E_POINTER;
        *text = SysAllocStringLen(value.data(), static_cast<std::uint32_t>(value.size()));
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    // Copies the text, so the caller's buffer may go away at once; null stores an empty string.
    static HRESULT Take(std::u16string& field, LPCOLESTR text) {
        field = text ? text : u"";
        return S_OK;
    }

    GUID guid_;
    std::u16string source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// The thread's error information; released at thread exit.
struct ThreadError {
    IErrorInfo* info = nullptr;
    ~ThreadError() {
        if (info) info->Release();
    }
};
// One slot per thread, so the functions below need no lock.
thread_local ThreadError threadError;

}  // namespace

// A failed allocation comes back as E_OUTOFMEMORY instead of an exception.
HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = new (std::nothrow) ErrorObject;
    return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    // Adding the new reference first matters when the same object is set again: releasing first
    // could destroy it.
    if (info) info->AddRef();
    if (threadError.info) threadError.info->Release();
    threadError.info = info;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = threadError.info;
    // The slot's reference moves to the caller, hence no AddRef; the caller must release it, and a
    // second call returns S_FALSE.
    threadError.info = nullptr;
    return *info ? S_OK : S_FALSE;
}

void SetThreadErrorInfo(const IID& iid, const std::string& source, const std::string& description) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return;
    const std::u16string wideSource = Utf16FromUtf8(source), wideDescription = Utf16FromUtf8(description);
    create->SetGUID(iid);
    create->SetSource(wideSource.c_str());
    create->SetDescription(wideDescription.c_str());
    IErrorInfo* info = nullptr;
    // SetErrorInfo takes its own reference, so both local ones are released, here and at the end,
    // and the object lives on in the thread's slot.
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}
