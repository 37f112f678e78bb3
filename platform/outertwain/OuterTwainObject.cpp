// The COM object: IOuterTwain's methods, its properties by DISPID, the
// OnPostScan connection point, the class factory and the registration.
#include "platform/outertwain/OuterTwain.h"

#include <atomic>
#include <cstring>

#include "platform/com/Ole.h"
#include "platform/outertwain/OuterTwainScanner.h"
#include "platform/registry/Registry.h"

namespace {

std::atomic<int> liveObjects{0};
std::atomic<int> serverLocks{0};

constexpr const char* kErrorSource = "OuterTwain";
constexpr const char* kDescription = "OuterTwain Control";
const std::string kClassKey = "\\CLSID\\" + GuidToString(CLSID_OuterTwain);
const std::string kProgIdKey = std::string("\\") + kOuterTwainProgId;

enum class Kind { Integer, Text, ReadOnlyInteger, ReadOnlyText };

struct PropertyRow {
    DISPID id;
    const char* name;
    Kind kind;
};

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

bool SameName(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// The setting behind a property that goes to the source.
const OuterTwainSetting* SettingOf(DISPID id) {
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
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) return;
    create->SetGUID(IID_IOuterTwain);
    const std::u16string source = Utf16FromUtf8(kErrorSource), text = Utf16FromUtf8(description);
    create->SetSource(source.c_str());
    create->SetDescription(text.c_str());
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

// Runs a member; an exception becomes its failure code and the thread's error information.
template <typename F> HRESULT Guarded(F&& body) {
    try {
        body();
        return S_OK;
    } catch (const EOleSysError& error) {
        SetThreadError(error.Message());
        return FAILED(error.ErrorCode()) ? error.ErrorCode() : E_FAIL;
    } catch (const std::exception& error) {
        SetThreadError(error.what());
        return E_FAIL;
    } catch (...) {
        SetThreadError("Unexpected failure");
        return E_UNEXPECTED;
    }
}

void RequireOnly(LONG value, LONG served, const char* what) {
    if (value != served)
        throw EOleSysError(std::string(what) + " " + std::to_string(value) + " is not supported", E_INVALIDARG);
}

class OuterTwainObject final : public IOuterTwain, public IConnectionPointContainer, public ISupportErrorInfo {
public:
    OuterTwainObject() : scanner_([this](int flag) { FirePostScan(flag); }), eventPoint_(*this) { ++liveObjects; }
    ~OuterTwainObject() {
        if (sink_) sink_->Release();
        --liveObjects;
    }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IOuterTwain)
            *object = static_cast<IOuterTwain*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *object = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_ISupportErrorInfo)
            *object = static_cast<ISupportErrorInfo*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (!left) delete this;
        return left;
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
        if (!name) return E_POINTER;
        *name = nullptr;
        return Guarded([&] { *name = BstrFromUtf8(scanner_.SourceName(index)); });
    }
    HRESULT vsStartAcquire() override {
        AddRef();  // a handler that drops the last reference must not free the object mid-scan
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
    HRESULT vsSetLayout(float left, float top, float right, float bottom) override {
        return Guarded([&] { scanner_.SetLayout(OuterTwainFrame{left, top, right, bottom}); });
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points) *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        if (!point) return E_POINTER;
        if (riid != DIID_IOuterTwainEvents) return *point = nullptr, CONNECT_E_NOCONNECTION;
        *point = &eventPoint_;
        AddRef();
        return S_OK;
    }

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IOuterTwain ? S_OK : S_FALSE; }

private:
    // The one event interface, with one sink at a time; it lives inside the
    // object and shares its count.
    class EventPoint final : public IConnectionPoint {
    public:
        explicit EventPoint(OuterTwainObject& owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID riid, void** object) override {
            if (!object) return E_POINTER;
            if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return *object = nullptr, E_NOINTERFACE;
            *object = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return owner_.AddRef(); }
        ULONG Release() override { return owner_.Release(); }
        HRESULT GetConnectionInterface(IID* iid) override {
            return iid ? (*iid = DIID_IOuterTwainEvents, S_OK) : E_POINTER;
        }
        HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
            if (!container) return E_POINTER;
            *container = &owner_;
            owner_.AddRef();
            return S_OK;
        }
        HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
        HRESULT Unadvise(DWORD cookie) override;
        HRESULT EnumConnections(IEnumConnections** connections) override {
            if (connections) *connections = nullptr;
            return E_NOTIMPL;
        }

    private:
        OuterTwainObject& owner_;
    };

    VARIANT Get(const PropertyRow& row);
    void Put(const PropertyRow& row, const VARIANT& value);
    LONG IntegerOf(const PropertyRow& row);
    void PutInteger(DISPID id, LONG value);
    void FirePostScan(int flag);

    std::atomic<ULONG> refs_{1};
    OuterTwainScanner scanner_;
    EventPoint eventPoint_;
    IDispatch* sink_ = nullptr;
    LONG fileFormat_ = kOuterTwainBmpFormat;
};

HRESULT OuterTwainObject::EventPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    if (owner_.sink_) return CONNECT_E_ADVISELIMIT;
    void* events = nullptr;
    if (FAILED(sink->QueryInterface(DIID_IOuterTwainEvents, &events))) return CONNECT_E_CANNOTCONNECT;
    owner_.sink_ = static_cast<IDispatch*>(events);
    *cookie = 1;
    return S_OK;
}

HRESULT OuterTwainObject::EventPoint::Unadvise(DWORD cookie) {
    if (cookie != 1 || !owner_.sink_) return CONNECT_E_NOCONNECTION;
    IDispatch* sink = owner_.sink_;
    owner_.sink_ = nullptr;
    sink->Release();
    return S_OK;
}

// A failing handler ends the scan with its message.
void OuterTwainObject::FirePostScan(int flag) {
    IDispatch* sink = sink_;
    if (!sink) return;
    sink->AddRef();  // the handler may disconnect itself
    VARIANT argument;
    argument.vt = VT_I4;
    argument.lVal = flag;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    EXCEPINFO info;
    const HRESULT hr = sink->Invoke(DISPID_OnPostScan, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &info, nullptr);
    sink->Release();
    const std::string description = Utf8FromBstr(info.bstrDescription), source = Utf8FromBstr(info.bstrSource);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    if (SUCCEEDED(hr)) return;
    if (hr == DISP_E_EXCEPTION && !description.empty())
        throw EOleException(description, info.scode ? info.scode : hr, source);
    throw EOleException("The OnPostScan handler failed", hr, source);
}

HRESULT OuterTwainObject::GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0) return E_INVALIDARG;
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
    if (flags & DISPATCH_PROPERTYPUT) {
        if (row->kind == Kind::ReadOnlyInteger || row->kind == Kind::ReadOnlyText) return DISP_E_MEMBERNOTFOUND;
        if (args.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (args.cNamedArgs > 1 || (args.cNamedArgs == 1 && args.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_NONAMEDARGS;
        VARIANT converted;
        const VARTYPE type = row->kind == Kind::Text ? VT_BSTR : VT_I4;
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
        if (SUCCEEDED(hr) && result) *result = value;
        else if (SUCCEEDED(hr)) VariantClear(&value);
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (SUCCEEDED(hr) || !excepInfo) return hr;
    // The member's error information becomes the exception information.
    *excepInfo = EXCEPINFO();
    excepInfo->scode = hr;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK) {
        info->GetSource(&excepInfo->bstrSource);
        info->GetDescription(&excepInfo->bstrDescription);
        info->Release();
    }
    return DISP_E_EXCEPTION;
}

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
    case OuterTwainDispid::disableAfterAcquire: scanner_.disableAfterAcquire = value != 0; return;
    case OuterTwainDispid::showUI: scanner_.showUI = value != 0; return;
    case OuterTwainDispid::autoCleanBuffer: scanner_.autoCleanBuffer = value != 0; return;
    case OuterTwainDispid::maxImages: scanner_.maxImages = value; return;
    case OuterTwainDispid::transferMode: RequireOnly(value, kOuterTwainNativeTransfer, "Transfer mode"); return;
    case OuterTwainDispid::fileFormat:
        RequireOnly(value, kOuterTwainBmpFormat, "File format");
        fileFormat_ = value;
        return;
    }
}

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return outer ? CLASS_E_NOAGGREGATION : OuterTwainCreateInstance(riid, object);
    }
    HRESULT LockServer(int lock) override {
        serverLocks += lock ? 1 : -1;
        return S_OK;
    }
} factory;

void WriteDefault(TRegistry& registry, const std::string& key, const std::string& value) {
    if (!registry.OpenKey(key, true)) throw ERegistryException("Cannot create registry key " + key);
    registry.WriteString("", value);
}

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
    const HRESULT hr = control->QueryInterface(riid, object);
    control->Release();
    return hr;
}

HRESULT OuterTwainGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_OuterTwain) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

HRESULT OuterTwainCanUnloadNow() { return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE; }

HRESULT OuterTwainRegisterServer(const std::string& modulePath) {
    try {
        TRegistry registry(HKEY_CLASSES_ROOT);
        WriteDefault(registry, kClassKey, kDescription);
        WriteDefault(registry, kClassKey + "\\InprocServer32", modulePath);
        registry.WriteString("ThreadingModel", "Apartment");
        WriteDefault(registry, kClassKey + "\\ProgID", kOuterTwainProgId);
        WriteDefault(registry, kProgIdKey, kDescription);
        WriteDefault(registry, kProgIdKey + "\\Clsid", GuidToString(CLSID_OuterTwain));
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
