// The COM object: IOuterTwain's methods, its properties by DISPID, the
// OnPostScan connection point, the class factory and the registration.
#include "platform/outertwain/OuterTwain.h"

#include <atomic>
#include <cstring>

#include "platform/com/ComObject.h"
#include "platform/com/Ole.h"
#include "platform/com/Runtime.h"
#include "platform/outertwain/OuterTwainScanner.h"
#include "platform/registry/Registry.h"

namespace {

// Raised by each OuterTwainObject's constructor and lowered by its destructor;
// OuterTwainCanUnloadNow compares it and serverLocks with zero before it lets the module go.
std::atomic<int> liveObjects{0};
std::atomic<int> serverLocks{0};

constexpr const char* kErrorSource = "OuterTwain";
constexpr const char* kDescription = "OuterTwain Control";
// Registration and removal both build on these two paths, which start below HKEY_CLASSES_ROOT, so
// the keys written and the keys deleted stay the same.
const std::string kClassKey = "\\CLSID\\" + GuidToString(CLSID_OuterTwain);
const std::string kProgIdKey = std::string("\\") + kOuterTwainProgId;

// Decides two things in Invoke and Get: the VARIANT type a value travels in, and whether a put is
// refused. A put to vsErrorText, a ReadOnlyText row, gets DISP_E_MEMBERNOTFOUND before its
// argument is looked at.
enum class Kind { Integer, Text, ReadOnlyInteger, ReadOnlyText };

struct PropertyRow {
    DISPID id;
    const char* name;
    Kind kind;
};

// GetIDsOfNames searches this table by name and Invoke by id. An integer row also needs a pair in
// SettingOf or its own case in IntegerOf and, if writable, in PutInteger; without one it reads as
// 0 and a put changes nothing. A further text row needs a branch in Get, and in Put if writable,
// because both know just the existing texts.
constexpr PropertyRow kProperties[] = {
    {OuterTwainDispid::disableAfterAcquire, "disableAfterAcquire", Kind::Integer},
    {OuterTwainDispid::showUI, "showUI", Kind::Integer},
    {OuterTwainDispid::autoCleanBuffer, "autoCleanBuffer", Kind::Integer},
    {OuterTwainDispid::vsSourceCount, "vsSourceCount", Kind::ReadOnlyInteger},
    {OuterTwainDispid::sourceIndex, "sourceIndex", Kind::ReadOnlyInteger},
    {OuterTwainDispid::maxImages, "maxImages", Kind::Integer},
    {OuterTwainDispid::vsErrorCode, "vsErrorCode", Kind::ReadOnlyInteger},
    {OuterTwainDispid::vsErrorText, "vsErrorText", Kind::ReadOnlyText},
    {OuterTwainDispid::xferCount, "xferCount", Kind::Integer},
    {OuterTwainDispid::feederEnabled, "feederEnabled", Kind::Integer},
    {OuterTwainDispid::autoFeed, "autoFeed", Kind::Integer},
    {OuterTwainDispid::resolution, "resolution", Kind::Integer},
    {OuterTwainDispid::unitOfMeasure, "unitOfMeasure", Kind::Integer},
    {OuterTwainDispid::pixelType, "pixelType", Kind::Integer},
    {OuterTwainDispid::vsSourceOpen, "vsSourceOpen", Kind::ReadOnlyInteger},
    {OuterTwainDispid::duplexEnabled, "duplexEnabled", Kind::Integer},
    {OuterTwainDispid::appProductName, "appProductName", Kind::Text},
    {OuterTwainDispid::transferMode, "transferMode", Kind::Integer},
    {OuterTwainDispid::fileFormat, "fileFormat", Kind::Integer},
};

const PropertyRow* FindProperty(DISPID id) {
    for (const PropertyRow& row : kProperties)
        if (row.id == id) return &row;
    return nullptr;
}

// The length test comes first because strncasecmp looks at no more than a.size() characters:
// without it "show" would match "showUI". Case is ignored, so "SHOWUI" does match.
bool SameName(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// The setting behind a property that goes to the source.
const OuterTwainSetting* SettingOf(DISPID id) {
    // Static because callers receive a pointer into the table. A null result tells IntegerOf and
    // PutInteger that the property is not a source setting and has to be handled in their switch.
    static const std::pair<DISPID, OuterTwainSetting> kSettings[] = {
        {OuterTwainDispid::unitOfMeasure, OuterTwainSetting::Units},
        {OuterTwainDispid::pixelType, OuterTwainSetting::PixelType},
        {OuterTwainDispid::resolution, OuterTwainSetting::Resolution},
        {OuterTwainDispid::feederEnabled, OuterTwainSetting::FeederEnabled},
        {OuterTwainDispid::autoFeed, OuterTwainSetting::AutoFeed},
        {OuterTwainDispid::duplexEnabled, OuterTwainSetting::DuplexEnabled},
        {OuterTwainDispid::xferCount, OuterTwainSetting::XferCount},
    };
    for (const auto& [dispid, setting] : kSettings)
        if (dispid == id) return &setting;
    return nullptr;
}

void SetThreadError(const std::string& description) {
    SetThreadErrorInfo(IID_IOuterTwain, kErrorSource, description);
}

// Runs a member; an exception becomes its failure code and the thread's error information.
template <typename F> HRESULT Guarded(F&& body) {
    // No exception may cross a COM method boundary, so the last handler takes whatever the first
    // two let through. Callers rely on this: the code they run after Guarded, such as a Release or
    // a VariantClear, is reached on failure too.
    try {
        body();
        return S_OK;
    } catch (const EOleSysError& error) {
        SetThreadError(error.Message());
        // An exception carrying a success code would look like a call that worked, so such a code
        // is replaced with E_FAIL.
        return FAILED(error.ErrorCode()) ? error.ErrorCode() : E_FAIL;
    } catch (const std::exception& error) {
        SetThreadError(error.what());
        return E_FAIL;
    } catch (...) {
        SetThreadError("Unexpected failure");
        return E_UNEXPECTED;
    }
}

// For options that exist in the interface but have a single served value. The E_INVALIDARG passes
// through Guarded unchanged, with a text such as "File format 99 is not supported".
void RequireOnly(LONG value, LONG served, const char* what) {
    if (value != served)
        throw EOleSysError(std::string(what) + " " + std::to_string(value) + " is not supported", E_INVALIDARG);
}

// Thin COM shell around one OuterTwainScanner. The vtable methods forward to it through Guarded,
// the properties reach it through Invoke, and its page callback comes back as the OnPostScan
// event.
class OuterTwainObject final
    : public TComObject<OuterTwainObject, IOuterTwain, IConnectionPointContainer, ISupportErrorInfo> {
public:
    // The callback captures this, which holds because scanner_ is a member and cannot outlive the
    // object. eventPoint_ is built after scanner_, but the callback runs only during a scan, when
    // both exist.
    OuterTwainObject() : scanner_([this](int flag) { FirePostScan(flag); }) { ++liveObjects; }
    ~OuterTwainObject() {
        eventPoint_.Disconnect();
        --liveObjects;
    }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** object) override {
        // The three bases each bring their own IUnknown, so the cast has to name one. IUnknown is
        // answered through IOuterTwain whichever interface was asked, which keeps the pointer
        // comparison that COM uses for object identity valid.
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IOuterTwain)
            *object = static_cast<IOuterTwain*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *object = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_ISupportErrorInfo)
            *object = static_cast<ISupportErrorInfo*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        // This reference belongs to the caller, who has to release it.
        AddRef();
        return S_OK;
    }

    // IDispatch: properties only; the methods are reached through the vtable.
    HRESULT GetTypeInfoCount(UINT* count) override { return count ? (*count = 0, S_OK) : E_POINTER; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argError) override;

    // IOuterTwain
    HRESULT vsBeginSession() override {
        return Guarded([&] { scanner_.BeginSession(); });
    }
    HRESULT vsChooseSource() override {
        return Guarded([&] { scanner_.ChooseSource(); });
    }
    HRESULT vsSourceName(LONG index, BSTR* name) override {
        // The result is cleared before the work starts, so a failure leaves null behind. An index
        // outside the source list is not a failure: SourceName answers with an empty text.
        if (!name) return E_POINTER;
        *name = nullptr;
        return Guarded([&] { *name = BstrFromUtf8(scanner_.SourceName(index)); });
    }
    HRESULT vsStartAcquire() override {
        AddRef();  // a handler that drops the last reference must not free the object mid-scan
        // The result is kept in a local because the Release below may destroy the object. Guarded
        // lets no exception out, so that Release balances the AddRef on every path.
        const HRESULT hr = Guarded([&] { scanner_.StartAcquire(); });
        Release();
        return hr;
    }
    HRESULT vsWriteImage(LONG index, BSTR fileName) override {
        return Guarded([&] {
            RequireOnly(fileFormat_, kOuterTwainBmpFormat, "File format");
            scanner_.WriteImage(index, Utf8FromBstr(fileName));
        });
    }
    HRESULT vsOpenSource() override {
        return Guarded([&] { scanner_.OpenSource(); });
    }
    HRESULT vsCloseSource() override {
        return Guarded([&] { scanner_.CloseSource(); });
    }
    // Nothing goes to the scanner here; the frame is stored and sent when the next scan starts.
    HRESULT vsSetLayout(float left, float top, float right, float bottom) override {
        return Guarded([&] { scanner_.SetLayout(OuterTwainFrame{left, top, right, bottom}); });
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points) *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        return eventPoint_.Find(riid, point);
    }

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IOuterTwain ? S_OK : S_FALSE; }

private:
    VARIANT Get(const PropertyRow& row);
    // Takes a value that Invoke has already converted to the row's type, and never a read-only
    // row.
    void Put(const PropertyRow& row, const VARIANT& value);
    LONG IntegerOf(const PropertyRow& row);
    void PutInteger(DISPID id, LONG value);
    void FirePostScan(int flag);

    OuterTwainScanner scanner_;
    // Holds the connected event sink; FirePostScan raises OnPostScan through it.
    TSingleSinkPoint eventPoint_{*this, DIID_IOuterTwainEvents};
    LONG fileFormat_ = kOuterTwainBmpFormat;
};

// A failing handler ends the scan with its message.
void OuterTwainObject::FirePostScan(int flag) {
    VARIANT argument;
    argument.vt = VT_I4;
    argument.lVal = flag;
    // One positional argument and no named ones, the shape a handler with a single parameter
    // expects.
    DISPPARAMS params{&argument, nullptr, 1, 0};
    const TEventOutcome outcome = eventPoint_.Fire(DISPID_OnPostScan, params);
    if (SUCCEEDED(outcome.hr)) return;
    // A handler that raised its own error keeps its text and source, and its scode unless that is
    // zero. Other failures get a general text with the call's result. Either exception travels
    // through TransferPages to StartAcquire, which disables the source and passes it on to
    // Guarded.
    if (outcome.hr == DISP_E_EXCEPTION && !outcome.description.empty())
        throw EOleException(outcome.description, outcome.scode ? outcome.scode : outcome.hr, outcome.source);
    throw EOleException("The OnPostScan handler failed", outcome.hr, outcome.source);
}

HRESULT OuterTwainObject::GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // Names after the first stand for parameters, and properties have none here, so those ids stay
    // unknown. Asking for "showUI" plus one more name still fills ids[0] but returns
    // DISP_E_UNKNOWNNAME.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    const std::string name = Utf8FromBstr(names[0]);
    for (const PropertyRow& row : kProperties)
        if (SameName(name, row.name)) ids[0] = row.id;
    if (ids[0] == DISPID_UNKNOWN || count > 1) return DISP_E_UNKNOWNNAME;
    return S_OK;
}

HRESULT OuterTwainObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excepInfo, UINT* argError) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    const PropertyRow* row = FindProperty(id);
    if (!row) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none;
    const DISPPARAMS& args = params ? *params : none;
    HRESULT hr;
    // The put bit is tested before the get bit, so a call with both is a put. Both are bit tests,
    // because script engines may combine a property get with the method flag.
    if (flags & DISPATCH_PROPERTYPUT) {
        if (row->kind == Kind::ReadOnlyInteger || row->kind == Kind::ReadOnlyText) return DISP_E_MEMBERNOTFOUND;
        if (args.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        // The new value may come unnamed or under the name DISPID_PROPERTYPUT, which is how
        // automation clients mark it; another name is refused.
        if (args.cNamedArgs > 1 || (args.cNamedArgs == 1 && args.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_NONAMEDARGS;
        VARIANT converted;
        const VARTYPE type = row->kind == Kind::Text ? VT_BSTR : VT_I4;
        // Loosely typed callers are served by converting first: the text "300" becomes the integer
        // 300, and a Boolean true becomes -1, which the on/off properties accept as nonzero.
        if (FAILED(VariantChangeType(&converted, &args.rgvarg[0], 0, type))) {
            if (argError) *argError = 0;
            return DISP_E_TYPEMISMATCH;
        }
        hr = Guarded([&] { Put(*row, converted); });
        VariantClear(&converted);
    } else if (flags & DISPATCH_PROPERTYGET) {
        if (args.cArgs != 0) return DISP_E_BADPARAMCOUNT;
        VARIANT value;
        hr = Guarded([&] { value = Get(*row); });
        // With a result pointer the caller takes the value over, its BSTR included; without one
        // the string would have no owner, so it is freed here.
        if (SUCCEEDED(hr) && result) *result = value;
        else if (SUCCEEDED(hr)) VariantClear(&value);
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Only failures of Put and Get arrive here; malformed calls have already returned their own
    // codes. A caller without excepInfo gets the member's code directly.
    if (SUCCEEDED(hr) || !excepInfo) return hr;
    // The member's error information becomes the exception information.
    *excepInfo = EXCEPINFO();
    excepInfo->scode = hr;
    IErrorInfo* info = nullptr;
    // Fetches the text that Guarded left on this thread. Reading also takes it off the thread, so
    // it cannot be mistaken for the error of a later call.
    if (GetErrorInfo(0, &info) == S_OK) {
        info->GetSource(&excepInfo->bstrSource);
        info->GetDescription(&excepInfo->bstrDescription);
        info->Release();
    }
    return DISP_E_EXCEPTION;
}

// The caller owns the returned VARIANT, and for the text rows the new BSTR in it.
VARIANT OuterTwainObject::Get(const PropertyRow& row) {
    VARIANT value;
    if (row.kind == Kind::Text || row.kind == Kind::ReadOnlyText) {
        value.vt = VT_BSTR;
        value.bstrVal = BstrFromUtf8(row.id == OuterTwainDispid::appProductName ? scanner_.ProductName()
                                                                                : scanner_.ErrorText());
        return value;
    }
    value.vt = VT_I4;
    value.lVal = IntegerOf(row);
    return value;
}

LONG OuterTwainObject::IntegerOf(const PropertyRow& row) {
    // Source settings read back as the stored value, not as what the device accepted: resolution
    // gives 100 until a script puts another number.
    if (const OuterTwainSetting* setting = SettingOf(row.id)) return scanner_.Setting(*setting);
    switch (row.id) {
    case OuterTwainDispid::disableAfterAcquire: return scanner_.disableAfterAcquire ? 1 : 0;
    case OuterTwainDispid::showUI: return scanner_.showUI ? 1 : 0;
    case OuterTwainDispid::autoCleanBuffer: return scanner_.autoCleanBuffer ? 1 : 0;
    case OuterTwainDispid::vsSourceCount: return scanner_.SourceCount();
    case OuterTwainDispid::sourceIndex: return scanner_.SourceIndex();
    case OuterTwainDispid::maxImages: return scanner_.maxImages;
    case OuterTwainDispid::vsErrorCode: return scanner_.ErrorCode();
    case OuterTwainDispid::vsSourceOpen: return scanner_.SourceOpen() ? 1 : 0;
    case OuterTwainDispid::transferMode: return kOuterTwainNativeTransfer;
    case OuterTwainDispid::fileFormat: return fileFormat_;
    }
    return 0;
}

void OuterTwainObject::Put(const PropertyRow& row, const VARIANT& value) {
    if (row.kind == Kind::Text) {
        scanner_.SetProductName(Utf8FromBstr(value.bstrVal));
        return;
    }
    PutInteger(row.id, value.lVal);
}

void OuterTwainObject::PutInteger(DISPID id, LONG value) {
    if (const OuterTwainSetting* setting = SettingOf(id)) return scanner_.SetSetting(*setting, value);
    switch (id) {
    // Any nonzero value switches the option on, and IntegerOf reports it as 1: a put of 5 reads
    // back as 1.
    case OuterTwainDispid::disableAfterAcquire: scanner_.disableAfterAcquire = value != 0; return;
    case OuterTwainDispid::showUI: scanner_.showUI = value != 0; return;
    case OuterTwainDispid::autoCleanBuffer: scanner_.autoCleanBuffer = value != 0; return;
    case OuterTwainDispid::maxImages: scanner_.maxImages = value; return;
    // Nothing is stored, because the one accepted value is the constant IntegerOf returns.
    case OuterTwainDispid::transferMode: RequireOnly(value, kOuterTwainNativeTransfer, "Transfer mode"); return;
    case OuterTwainDispid::fileFormat:
        RequireOnly(value, kOuterTwainBmpFormat, "File format");
        fileFormat_ = value;
        return;
    }
}

TClassFactory factory{OuterTwainCreateInstance, serverLocks};

}  // namespace

HRESULT OuterTwainCreateInstance(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    OuterTwainObject* control = nullptr;
    try {
        control = new OuterTwainObject;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return HandOutNew(control, riid, object);
}

HRESULT OuterTwainGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    // The out pointer is cleared before the class is checked, so a request for another class
    // leaves null with its error code.
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_OuterTwain) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

HRESULT OuterTwainCanUnloadNow() { return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE; }

HRESULT OuterTwainRegisterServer(const std::string& modulePath) {
    try {
        TRegistry registry(HKEY_CLASSES_ROOT);
        WriteKeyDefault(registry, kClassKey, kDescription);
        WriteKeyDefault(registry, kClassKey + "\\InprocServer32", modulePath);
        // This call names no key and so writes into the registry's current one; it has to stay
        // directly after the InprocServer32 line. "Apartment" has COM run the object's calls on
        // the thread that created it, which suits a scanner tied to a window and that thread's
        // messages.
        registry.WriteString("ThreadingModel", "Apartment");
        WriteKeyDefault(registry, kClassKey + "\\ProgID", kOuterTwainProgId);
        WriteKeyDefault(registry, kProgIdKey, kDescription);
        // The link is written in both directions: ProgID under the class, and Clsid under the
        // program id, so a client can look up the class by name.
        WriteKeyDefault(registry, kProgIdKey + "\\Clsid", GuidToString(CLSID_OuterTwain));
        return S_OK;
    } catch (const std::exception&) {
        return SELFREG_E_CLASS;
    }
}

HRESULT OuterTwainUnregisterServer() {
    try {
        TRegistry registry(HKEY_CLASSES_ROOT);
        registry.DeleteKey(kClassKey);
        registry.DeleteKey(kProgIdKey);
        return S_OK;
    } catch (const std::exception&) {
        return SELFREG_E_CLASS;
    }
}
