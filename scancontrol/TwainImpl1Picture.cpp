// The picture that Picture hands out: a dispatch-only picture object that
// owns one bitmap handle, a copy of the selected image.
#include <utility>

#include "platform/com/ComObject.h"
#include "platform/vcl/Graphics.h"
#include "scancontrol/TwainImpl1Parts.h"

namespace {

class PictureObject final : public TComObject<PictureObject, IPictureDisp> {
public:
    // Takes over the handle without copying it, so the caller must not delete it afterwards. The
    // count goes up last: if SetHandle throws, the destructor does not run and the counter is
    // still balanced.
    explicit PictureObject(HBITMAP handle) {
        bitmap_.SetHandle(handle);
        ++TwainLiveObjects();
    }
    ~PictureObject() { --TwainLiveObjects(); }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IPictureDisp)
            return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<IPictureDisp*>(this);
        AddRef();
        return S_OK;
    }
    // There is no type information, so callers have to go through GetIDsOfNames and Invoke.
    HRESULT GetTypeInfoCount(UINT* count) override { return count ? (*count = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR* names, UINT count, LCID, DISPID* ids) override {
        static constexpr std::pair<const char*, DISPID> known[] = {
            {"Handle", DISPID_PICT_HANDLE}, {"Type", DISPID_PICT_TYPE},
            {"Width", DISPID_PICT_WIDTH}, {"Height", DISPID_PICT_HEIGHT}};
        HRESULT hr = S_OK;
        // Only the first name is a member; further ones would be its parameters, and these
        // properties have none. Asking for "Width" with one extra name therefore gives the id of
        // Width, DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const auto& [name, id] : known)
                if (i == 0 && SameNameIgnoringCase(name, Utf8FromBstr(names[i]))) ids[i] = id;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    // Read-only properties; width and height in HIMETRIC at 96 dots per inch.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        // The flags are a bit mask. Callers that combine method and property get are accepted,
        // while a pure put or method call is refused.
        if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        if (params && params->cArgs) return DISP_E_BADPARAMCOUNT;
        VARIANT value;
        switch (id) {
        case DISPID_PICT_HANDLE: value.vt = VT_I4, value.lVal = static_cast<LONG>(bitmap_.Handle()); break;
        case DISPID_PICT_TYPE: value.vt = VT_I2, value.iVal = PICTYPE_BITMAP; break;
        case DISPID_PICT_WIDTH: value.vt = VT_I4, value.lVal = Himetric(bitmap_.Width()); break;
        case DISPID_PICT_HEIGHT: value.vt = VT_I4, value.lVal = Himetric(bitmap_.Height()); break;
        default: return DISP_E_MEMBERNOTFOUND;
        }
        if (result) *result = value;
        return S_OK;
    }

private:
    // An inch is 2540 HIMETRIC units, and adding 48, half of 96, rounds to the nearest unit: 96
    // pixels give 2540 and 100 give 2646. The LL constant avoids 32-bit overflow, which would
    // start at about 845,000 pixels.
    static LONG Himetric(int pixels) { return static_cast<LONG>((pixels * 2540LL + 48) / 96); }

    TBitmap bitmap_;
};

}  // namespace

IPictureDisp* NewTwainPicture(HBITMAP handle) { return new PictureObject(handle); }
