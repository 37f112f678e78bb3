#include "scancontrol/TwainImpl1.h"

#include <QApplication>

#include <atomic>
#include <cstring>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/Runtime.h"
#include "platform/registry/Registry.h"
#include "scancontrol/About1.h"
#include "scancontrol/Scanlatch.h"

namespace {

// Objects alive and server locks, for DllCanUnloadNow.
std::atomic<int> liveObjects{0};
std::atomic<int> serverLocks{0};

// ---------------------------------------------------------------------------
// How each C++ parameter type of ITwain travels in a VARIANT.

template <typename T> struct Var;

template <> struct Var<LONG> {
    static constexpr VARTYPE vt = VT_I4;
    static constexpr const char* typeName = nullptr;
    static LONG From(const VARIANT& v) { return v.lVal; }
    static void To(LONG x, VARIANT& v) { v.vt = VT_I4, v.lVal = x; }
};
template <> struct Var<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
    static constexpr const char* typeName = nullptr;
    static VARIANT_BOOL From(const VARIANT& v) { return v.boolVal; }
    static void To(VARIANT_BOOL x, VARIANT& v) { v.vt = VT_BOOL, v.boolVal = x; }
};
template <> struct Var<double> {
    static constexpr VARTYPE vt = VT_R8;
    static constexpr const char* typeName = nullptr;
    static double From(const VARIANT& v) { return v.dblVal; }
    static void To(double x, VARIANT& v) { v.vt = VT_R8, v.dblVal = x; }
};
template <> struct Var<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static constexpr const char* typeName = nullptr;
    static BSTR From(const VARIANT& v) { return v.bstrVal; }
    static void To(BSTR x, VARIANT& v) { v.vt = VT_BSTR, v.bstrVal = x; }
};
template <> struct Var<TCursor> {
    static constexpr VARTYPE vt = VT_I2;
    static constexpr const char* typeName = nullptr;
    static TCursor From(const VARIANT& v) { return static_cast<TCursor>(v.iVal); }
    static void To(TCursor x, VARIANT& v) { v.vt = VT_I2, v.iVal = x; }
};
template <> struct Var<IPictureDisp*> {
    static constexpr VARTYPE vt = VT_DISPATCH;
    static constexpr const char* typeName = "IPictureDisp";
    static void To(IPictureDisp* x, VARIANT& v) { v.vt = VT_DISPATCH, v.pdispVal = x; }
};
template <typename E, const char* Name> struct EnumVar {
    static constexpr VARTYPE vt = VT_I4;
    static constexpr const char* typeName = Name;
    static E From(const VARIANT& v) { return static_cast<E>(v.lVal); }
    static void To(E x, VARIANT& v) { v.vt = VT_I4, v.lVal = x; }
};
constexpr char kHelpTypeName[] = "TxHelpType", kPixelTypeName[] = "TxPixelType", kUnitsName[] = "TxTwainUnits",
               kFileFormatName[] = "TxFileFormat";
template <> struct Var<TxHelpType> : EnumVar<TxHelpType, kHelpTypeName> {};
template <> struct Var<TxPixelType> : EnumVar<TxPixelType, kPixelTypeName> {};
template <> struct Var<TxTwainUnits> : EnumVar<TxTwainUnits, kUnitsName> {};
template <> struct Var<TxFileFormat> : EnumVar<TxFileFormat, kFileFormatName> {};

// The last parameter is the result when it is a pointer other than BSTR.
template <typename... A> struct Signature {
    static constexpr std::size_t count = sizeof...(A);
    template <std::size_t I> using Arg = std::tuple_element_t<I, std::tuple<A...>>;
    static constexpr bool hasResult = [] {
        if constexpr (count == 0)
            return false;
        else
            return std::is_pointer_v<Arg<count - 1>> && !std::is_same_v<Arg<count - 1>, BSTR>;
    }();
    static constexpr std::size_t inputs = count - (hasResult ? 1 : 0);
};

// Why a dispatch call failed: its arguments, or the member it reached.
struct CallOutcome {
    HRESULT hr = S_OK;
    bool memberFailed = false;
};

template <typename... A, std::size_t... I>
CallOutcome CallMember(ITwain* self, HRESULT (ITwain::*member)(A...), const DISPPARAMS& params, VARIANT* result,
                       UINT* argError, std::index_sequence<I...>) {
    using S = Signature<A...>;
    VARIANT held[S::inputs + 1];
    struct Cleanup {
        VARIANT* held;
        ~Cleanup() {
            for (std::size_t i = 0; i < S::inputs; ++i) VariantClear(&held[i]);
        }
    } cleanup{held};
    HRESULT hr = S_OK;
    [[maybe_unused]] auto convert = [&](std::size_t index, VARTYPE vt) {
        if (FAILED(hr)) return;
        const UINT position = params.cArgs - 1 - static_cast<UINT>(index);
        hr = VariantChangeType(&held[index], &params.rgvarg[position], 0, vt);
        if (FAILED(hr) && argError) *argError = position;
    };
    (convert(I, Var<typename S::template Arg<I>>::vt), ...);
    if (FAILED(hr)) return {hr, false};
    if constexpr (S::hasResult) {
        using R = std::remove_pointer_t<typename S::template Arg<S::count - 1>>;
        R value{};
        hr = (self->*member)(Var<typename S::template Arg<I>>::From(held[I])..., &value);
        if (FAILED(hr)) return {hr, true};
        VARIANT out;
        Var<R>::To(value, out);
        if (result) {
            VariantClear(result);
            *result = out;
        } else {
            VariantClear(&out);
        }
    } else {
        hr = (self->*member)(Var<typename S::template Arg<I>>::From(held[I])...);
        if (FAILED(hr)) return {hr, true};
    }
    return {S_OK, false};
}

template <typename... A>
CallOutcome Dispatch(ITwain* self, HRESULT (ITwain::*member)(A...), const DISPPARAMS& params, VARIANT* result,
                     UINT* argError) {
    if (params.cArgs != Signature<A...>::inputs) return {DISP_E_BADPARAMCOUNT, false};
    return CallMember(self, member, params, result, argError, std::make_index_sequence<Signature<A...>::inputs>());
}

template <auto Member>
CallOutcome InvokeRow(ITwain* self, const DISPPARAMS& params, VARIANT* result, UINT* argError) {
    return Dispatch(self, Member, params, result, argError);
}

// Byte offset of a virtual function in the vtable: the Itanium C++ ABI keeps
// it, plus one, in a pointer to a virtual member function.
template <auto Member> std::int16_t VtableOffset() {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } representation;
    static_assert(sizeof(Member) == sizeof(Representation));
    auto member = Member;
    std::memcpy(&representation, &member, sizeof representation);
    return static_cast<std::int16_t>(representation.ptr - 1);
}

struct TypeShape {
    std::vector<ELEMDESC> params;
    ELEMDESC result;
};

template <typename T> ELEMDESC Describe() {
    const char* name = Var<T>::typeName;
    const bool isEnum = std::is_enum_v<T> && name;
    return {isEnum ? VARTYPE(VT_USERDEFINED) : Var<T>::vt, name, nullptr};
}

template <typename... A> TypeShape ShapeOf(HRESULT (ITwain::*)(A...)) {
    using S = Signature<A...>;
    TypeShape shape;
    shape.result = {VT_VOID, nullptr, nullptr};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (shape.params.push_back(Describe<typename S::template Arg<I>>()), ...);
    }(std::make_index_sequence<S::inputs>());
    if constexpr (S::hasResult)
        shape.result = Describe<std::remove_pointer_t<typename S::template Arg<S::count - 1>>>();
    return shape;
}

template <auto Member> TypeShape ShapeRow() { return ShapeOf(Member); }

// ---------------------------------------------------------------------------
// The member table, one row per vtable slot.

struct MemberRow {
    int slot;
    DISPID dispid;
    INVOKEKIND kind;
    const char* name;
    WORD flags;
    const char* paramNames;
    const char* help;
    CallOutcome (*invoke)(ITwain*, const DISPPARAMS&, VARIANT*, UINT*);
    TypeShape (*shape)();
    std::int16_t (*offset)();
};

constexpr INVOKEKIND KIND_FUNC = INVOKE_FUNC, KIND_GET = INVOKE_PROPERTYGET, KIND_PUT = INVOKE_PROPERTYPUT;
constexpr WORD FLAGS_NONE = 0, FLAGS_HIDDEN = FUNCFLAG_FHIDDEN, FLAGS_NONBROWSABLE = FUNCFLAG_FNONBROWSABLE;

#define ITWAIN_ROW(slot, dispid, kind, name, flags, params, names, help)                                     \
    {slot, dispid, KIND_##kind, #name, FLAGS_##flags, names, help, &InvokeRow<&ITwain::ITWAIN_NAME(kind, name)>, \
     &ShapeRow<&ITwain::ITWAIN_NAME(kind, name)>, &VtableOffset<&ITwain::ITWAIN_NAME(kind, name)>},
const MemberRow kMembers[] = {ITWAIN_MEMBERS(ITWAIN_ROW)};
#undef ITWAIN_ROW

#define ITWAIN_SLOT(slot, ...) slot,
constexpr int kSlots[] = {ITWAIN_MEMBERS(ITWAIN_SLOT)};
#undef ITWAIN_SLOT
constexpr bool SlotsFollowDeclarationOrder() {
    for (std::size_t i = 0; i < std::size(kSlots); ++i)
        if (kSlots[i] != 7 + static_cast<int>(i)) return false;
    return true;
}
static_assert(std::size(kSlots) == 150 && SlotsFollowDeclarationOrder(),
              "ITwain rows must be listed in vtable order, slots 7 to 156");

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const MemberRow* FindRow(DISPID id, INVOKEKIND kind) {
    for (const MemberRow& row : kMembers)
        if (row.dispid == id && row.kind == kind) return &row;
    return nullptr;
}

// Parameter names of a row, split at the commas.
std::vector<std::string> ParamNames(const MemberRow& row) {
    std::vector<std::string> names;
    std::string_view rest = row.paramNames;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        names.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return names;
}

// ---------------------------------------------------------------------------
// Type information of ITwain, built once from the table.

class TwainTypeInfo final : public ITypeInfo {
public:
    TwainTypeInfo() {
        shapes_.reserve(std::size(kMembers));
        names_.reserve(std::size(kMembers));
        for (const MemberRow& row : kMembers) {
            shapes_.push_back(row.shape());
            names_.push_back(ParamNames(row));
            TypeShape& shape = shapes_.back();
            for (std::size_t i = 0; i < shape.params.size() && i < names_.back().size(); ++i)
                shape.params[i].name = names_.back()[i].c_str();
            descs_.push_back({row.dispid, row.kind, row.flags, row.offset(),
                              static_cast<std::int16_t>(shape.params.size()), shape.params.data(), shape.result,
                              row.name, row.help});
        }
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_ITypeInfo) return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<ITypeInfo*>(this);
        return S_OK;
    }
    // One instance for the life of the library.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT GetGuid(GUID* guid) override { return guid ? (*guid = IID_ITwain, S_OK) : E_POINTER; }
    HRESULT GetFuncCount(UINT* count) override {
        return count ? (*count = static_cast<UINT>(descs_.size()), S_OK) : E_POINTER;
    }
    HRESULT GetFuncDesc(UINT index, const FUNCDESC** desc) override {
        if (!desc) return E_POINTER;
        if (index >= descs_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *desc = &descs_[index];
        return S_OK;
    }
    HRESULT GetIDsOfNames(LPCOLESTR* names, UINT count, DISPID* ids) override;
    HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* helpString) override {
        for (const MemberRow& row : kMembers) {
            if (row.dispid != id) continue;
            if (name) *name = BstrFromUtf8(row.name);
            if (helpString) *helpString = BstrFromUtf8(row.help);
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

private:
    std::vector<TypeShape> shapes_;
    std::vector<std::vector<std::string>> names_;
    std::vector<FUNCDESC> descs_;
};

HRESULT TwainTypeInfo::GetIDsOfNames(LPCOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    const std::string member = Utf8FromBstr(names[0]);
    const MemberRow* found = nullptr;
    for (const MemberRow& row : kMembers)
        if (SameName(row.name, member)) {
            found = &row;
            break;
        }
    HRESULT hr = S_OK;
    ids[0] = found ? found->dispid : DISPID_UNKNOWN;
    if (!found) hr = DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        if (!found) continue;
        const std::string wanted = Utf8FromBstr(names[i]);
        // Every row of this DISPID: a put row also names its value.
        for (const MemberRow& row : kMembers) {
            if (row.dispid != found->dispid) continue;
            const std::vector<std::string> params = ParamNames(row);
            for (std::size_t p = 0; p < params.size(); ++p)
                if (SameName(params[p], wanted)) ids[i] = static_cast<DISPID>(p);
        }
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

TwainTypeInfo& TypeInfo() {
    static TwainTypeInfo info;
    return info;
}

}  // namespace

ITypeInfo* TwainTypeInformation() { return &TypeInfo(); }

// ---------------------------------------------------------------------------
// Failures cross the boundary as error information plus a failure result.

namespace {

constexpr const char* kTwainDescription = "Twain Control";

HRESULT ReportFailure(const std::string& message, HRESULT code) {
    SetThreadErrorInfo(IID_ITwain, kTwainProgId, message);
    return code;
}

template <typename F> HRESULT Safe(F&& body) {
    try {
        body();
        return S_OK;
    } catch (const EOleSysError& e) {
        return ReportFailure(e.what(), e.ErrorCode());
    } catch (const std::exception& e) {
        return ReportFailure(e.what(), E_UNEXPECTED);
    } catch (...) {
        return ReportFailure("Unexpected failure", E_UNEXPECTED);
    }
}

template <typename T, typename F> HRESULT Out(T* value, F&& get) {
    if (!value) return E_POINTER;
    return Safe([&] { *value = static_cast<T>(get()); });
}

template <typename F> HRESULT OutBool(VARIANT_BOOL* value, F&& get) {
    if (!value) return E_POINTER;
    return Safe([&] { *value = get() ? VARIANT_TRUE : VARIANT_FALSE; });
}

template <typename F> HRESULT OutText(BSTR* value, F&& get) {
    if (!value) return E_POINTER;
    *value = nullptr;
    return Safe([&] { *value = BstrFromUtf8(get()); });
}

std::string Text(BSTR value) { return Utf8FromBstr(value); }
std::uint8_t Code(LONG value) { return static_cast<std::uint8_t>(value); }

// The picture that Picture hands out: it owns a copy of the selected image.
class PictureObject final : public TComObject<PictureObject, IPictureDisp> {
public:
    explicit PictureObject(HBITMAP handle) { bitmap_.SetHandle(handle); }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IPictureDisp)
            return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<IPictureDisp*>(this);
        AddRef();
        return S_OK;
    }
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
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const auto& [name, id] : known)
                if (i == 0 && SameName(name, Utf8FromBstr(names[i]))) ids[i] = id;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    // Read-only properties; width and height in HIMETRIC at 96 dots per inch.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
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
    static LONG Himetric(int pixels) { return static_cast<LONG>((pixels * 2540LL + 48) / 96); }

    TBitmap bitmap_;
};

}  // namespace

// ---------------------------------------------------------------------------
// TTwain: lifetime, interfaces, dispatch.

TTwain::TTwain() : control_(new TScanlatch) {
    ++liveObjects;
    InitializeControl();
}

TTwain::~TTwain() {
    control_->SetContainer(nullptr);
    control_->OnAcquire = control_->OnCancel = control_->OnFinish = nullptr;
    delete control_;
    eventPoint_.Disconnect();
    if (clientSite_) clientSite_->Release();
    --liveObjects;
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
    if (outcome.hr == DISP_E_EXCEPTION)
        throw EOleException(outcome.description, outcome.scode ? outcome.scode : outcome.hr, outcome.source);
    throw EOleException("Event handler failed (" + GuidToString(DIID_ITwainEvents) + ")", outcome.hr,
                        outcome.source);
}

HRESULT TTwain::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ITwain)
        *object = static_cast<ITwain*>(this);
    else if (riid == IID_IConnectionPointContainer)
        *object = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IOleObject)
        *object = static_cast<IOleObject*>(this);
    else if (riid == IID_ISupportErrorInfo)
        *object = static_cast<ISupportErrorInfo*>(this);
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
    *info = index == 0 ? TwainTypeInformation() : nullptr;
    return index == 0 ? S_OK : DISP_E_BADINDEX;
}

HRESULT TTwain::GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return TwainTypeInformation()->GetIDsOfNames(names, count, ids);
}

HRESULT TTwain::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepInfo, UINT* argError) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    DISPPARAMS none;
    const DISPPARAMS& args = params ? *params : none;
    const MemberRow* row = nullptr;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (args.cNamedArgs > 1 || (args.cNamedArgs == 1 && args.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_NONAMEDARGS;
        row = FindRow(id, INVOKE_PROPERTYPUT);
    } else {
        if (args.cNamedArgs) return DISP_E_NONAMEDARGS;
        if (flags & DISPATCH_PROPERTYGET) row = FindRow(id, INVOKE_PROPERTYGET);
        if (!row && (flags & DISPATCH_METHOD)) row = FindRow(id, INVOKE_FUNC);
    }
    if (!row) return DISP_E_MEMBERNOTFOUND;
    const CallOutcome outcome = row->invoke(this, args, result, argError);
    if (!outcome.memberFailed || !excepInfo) return outcome.hr;
    // The member's error information becomes the exception information.
    *excepInfo = EXCEPINFO();
    excepInfo->scode = outcome.hr;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK) {
        info->GetSource(&excepInfo->bstrSource);
        info->GetDescription(&excepInfo->bstrDescription);
        info->GetHelpFile(&excepInfo->bstrHelpFile);
        info->GetHelpContext(&excepInfo->dwHelpContext);
        info->Release();
    }
    return DISP_E_EXCEPTION;
}

HRESULT TTwain::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points) *points = nullptr;
    return E_NOTIMPL;
}

HRESULT TTwain::FindConnectionPoint(REFIID riid, IConnectionPoint** point) { return eventPoint_.Find(riid, point); }

HRESULT TTwain::SetClientSite(IOleClientSite* site) {
    if (site) site->AddRef();
    if (clientSite_) clientSite_->Release();
    clientSite_ = site;
    return S_OK;
}

HRESULT TTwain::GetClientSite(IOleClientSite** site) {
    if (!site) return E_POINTER;
    *site = clientSite_;
    if (!clientSite_) return E_FAIL;
    clientSite_->AddRef();
    return S_OK;
}

HRESULT TTwain::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_ITwain ? S_OK : S_FALSE; }

// ---------------------------------------------------------------------------
// ITwain: each member passes on to the control (see Scanlatch.h).

// Acquire and AcquireToFile run a message loop in which the container may
// release the object; it stays alive until the call returns.
HRESULT TTwain::Acquire() {
    AddRef();
    const HRESULT hr = Safe([&] { control_->Acquire(); });
    Release();
    return hr;
}

HRESULT TTwain::get_DeviceCount(LONG* Value) {
    return Out(Value, [&] { return control_->DeviceCount(); });
}

HRESULT TTwain::get_CurrentDevice(LONG* Value) {
    return Out(Value, [&] { return control_->CurrentDevice(); });
}

HRESULT TTwain::put_CurrentDevice(LONG Value) {
    return Safe([&] { control_->SetCurrentDevice(Value); });
}

HRESULT TTwain::get_BMPHandle(LONG* Value) {
    return Out(Value, [&] { return control_->BMPHandle(); });
}

HRESULT TTwain::get_CanDisableInterface(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->CanDisableInterface(); });
}

HRESULT TTwain::get_UseInterface(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->UseInterface(); });
}

HRESULT TTwain::put_UseInterface(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetUseInterface(Value != 0); });
}

HRESULT TTwain::get_WaitForAcquire(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->WaitForAcquire(); });
}

HRESULT TTwain::put_WaitForAcquire(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetWaitForAcquire(Value != 0); });
}

HRESULT TTwain::get_DoubleBuffered(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->DoubleBuffered; });
}

HRESULT TTwain::put_DoubleBuffered(VARIANT_BOOL Value) {
    return Safe([&] { control_->DoubleBuffered = Value != 0; });
}

HRESULT TTwain::get_AlignDisabled(VARIANT_BOOL* Value) {
    // The control never disables the alignment of child windows.
    return OutBool(Value, [] { return false; });
}

HRESULT TTwain::get_VisibleDockClientCount(LONG* Value) {
    // The control hosts no docked clients.
    return Out(Value, [] { return 0; });
}

HRESULT TTwain::DrawTextBiDiModeFlagsReadingOnly(LONG* Result) {
    constexpr LONG kRightToLeftReading = 0x20000;
    return Out(Result, [&] { return control_->IsRightToLeft() ? kRightToLeftReading : 0; });
}

HRESULT TTwain::get_Enabled(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->isEnabled(); });
}

HRESULT TTwain::put_Enabled(VARIANT_BOOL Value) {
    return Safe([&] { control_->setEnabled(Value != 0); });
}

HRESULT TTwain::InitiateAction() {
    // The control has no action link to update.
    return S_OK;
}

HRESULT TTwain::IsRightToLeft(VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->IsRightToLeft(); });
}

HRESULT TTwain::UseRightToLeftReading(VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->IsRightToLeft(); });
}

HRESULT TTwain::UseRightToLeftScrollBar(VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->IsRightToLeft(); });
}

HRESULT TTwain::get_Visible(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->ControlVisible; });
}

HRESULT TTwain::put_Visible(VARIANT_BOOL Value) {
    return Safe([&] {
        control_->ControlVisible = Value != 0;
        if (control_->parentWidget()) control_->setVisible(control_->ControlVisible);
    });
}

HRESULT TTwain::get_Cursor(TCursor* Value) {
    return Out(Value, [&] { return control_->CursorNumber; });
}

HRESULT TTwain::put_Cursor(TCursor Value) {
    return Safe([&] { control_->CursorNumber = Value; });
}

HRESULT TTwain::get_HelpType(TxHelpType* Value) {
    return Out(Value, [&] { return control_->HelpType; });
}

HRESULT TTwain::put_HelpType(TxHelpType Value) {
    return Safe([&] { control_->HelpType = Value; });
}

HRESULT TTwain::get_HelpKeyword(BSTR* Value) {
    return OutText(Value, [&] { return control_->HelpKeyword; });
}

HRESULT TTwain::put_HelpKeyword(BSTR Value) {
    return Safe([&] { control_->HelpKeyword = Text(Value); });
}

HRESULT TTwain::SetSubComponent(VARIANT_BOOL IsSubComponent) {
    return Safe([&] { control_->SubComponent = IsSubComponent != 0; });
}

HRESULT TTwain::AboutBox() {
    return Safe([] { ShowAboutBox(); });
}

HRESULT TTwain::get_Picture(IPictureDisp** Value) {
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return Safe([&] {
        if (control_->HasSelectedImage()) *Value = new PictureObject(control_->BMPHandle());
    });
}

HRESULT TTwain::SaveToFile(BSTR FileName) {
    return Safe([&] { control_->SaveToFile(Text(FileName)); });
}

HRESULT TTwain::get_JPEGQuality(LONG* Value) {
    return Out(Value, [&] { return control_->JPEGQuality(); });
}

HRESULT TTwain::put_JPEGQuality(LONG Value) {
    return Safe([&] { control_->SetJPEGQuality(Value); });
}

HRESULT TTwain::get_PixelType(TxPixelType* Value) {
    return Out(Value, [&] { return control_->PixelType(); });
}

HRESULT TTwain::put_PixelType(TxPixelType Value) {
    return Safe([&] { control_->SetPixelType(Code(Value)); });
}

HRESULT TTwain::get_PixelTypeAllowed(TxPixelType PixType, VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->PixelTypeAllowed(Code(PixType)); });
}

HRESULT TTwain::get_DeviceName(LONG Index, BSTR* Value) {
    return OutText(Value, [&] { return control_->DeviceName(Index); });
}

HRESULT TTwain::get_ShowProgress(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->ShowProgress(); });
}

HRESULT TTwain::put_ShowProgress(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetShowProgress(Value != 0); });
}

HRESULT TTwain::get_Connected(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->Connected(); });
}

HRESULT TTwain::get_Units(TxTwainUnits* Value) {
    return Out(Value, [&] { return control_->Units(); });
}

HRESULT TTwain::put_Units(TxTwainUnits Value) {
    return Safe([&] { control_->SetUnits(Code(Value)); });
}

HRESULT TTwain::get_Resolution(double* Value) {
    return Out(Value, [&] { return control_->Resolution(); });
}

HRESULT TTwain::put_Resolution(double Value) {
    return Safe([&] { control_->SetResolution(Value); });
}

HRESULT TTwain::get_ResolutionMin(double* Value) {
    return Out(Value, [&] { return control_->ResolutionMin(); });
}

HRESULT TTwain::get_ResolutionMax(double* Value) {
    return Out(Value, [&] { return control_->ResolutionMax(); });
}

HRESULT TTwain::get_ResolutionStep(double* Value) {
    return Out(Value, [&] { return control_->ResolutionStep(); });
}

HRESULT TTwain::get_UnitsAllowed(TxTwainUnits UnitType, VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->UnitsAllowed(Code(UnitType)); });
}

HRESULT TTwain::get_ImageLeft(double* Value) {
    return Out(Value, [&] { return control_->ImageLeft(); });
}

HRESULT TTwain::put_ImageLeft(double Value) {
    return Safe([&] { control_->SetImageLeft(Value); });
}

HRESULT TTwain::get_ImageTop(double* Value) {
    return Out(Value, [&] { return control_->ImageTop(); });
}

HRESULT TTwain::put_ImageTop(double Value) {
    return Safe([&] { control_->SetImageTop(Value); });
}

HRESULT TTwain::get_ImageRight(double* Value) {
    return Out(Value, [&] { return control_->ImageRight(); });
}

HRESULT TTwain::put_ImageRight(double Value) {
    return Safe([&] { control_->SetImageRight(Value); });
}

HRESULT TTwain::get_ImageBottom(double* Value) {
    return Out(Value, [&] { return control_->ImageBottom(); });
}

HRESULT TTwain::put_ImageBottom(double Value) {
    return Safe([&] { control_->SetImageBottom(Value); });
}

HRESULT TTwain::Copy() {
    return Safe([&] { control_->Copy(); });
}

HRESULT TTwain::SelectDevice(VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->SelectDevice(); });
}

HRESULT TTwain::get_Busy(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->Busy(); });
}

HRESULT TTwain::get_XResolution(double* Value) {
    return Out(Value, [&] { return control_->XResolution(); });
}

HRESULT TTwain::put_XResolution(double Value) {
    return Safe([&] { control_->SetXResolution(Value); });
}

HRESULT TTwain::get_XResolutionMin(double* Value) {
    return Out(Value, [&] { return control_->XResolutionMin(); });
}

HRESULT TTwain::get_XResolutionMax(double* Value) {
    return Out(Value, [&] { return control_->XResolutionMax(); });
}

HRESULT TTwain::get_XResolutionStep(double* Value) {
    return Out(Value, [&] { return control_->XResolutionStep(); });
}

HRESULT TTwain::get_YResolution(double* Value) {
    return Out(Value, [&] { return control_->YResolution(); });
}

HRESULT TTwain::put_YResolution(double Value) {
    return Safe([&] { control_->SetYResolution(Value); });
}

HRESULT TTwain::get_YResolutionMin(double* Value) {
    return Out(Value, [&] { return control_->YResolutionMin(); });
}

HRESULT TTwain::get_YResolutionMax(double* Value) {
    return Out(Value, [&] { return control_->YResolutionMax(); });
}

HRESULT TTwain::get_YResolutionStep(double* Value) {
    return Out(Value, [&] { return control_->YResolutionStep(); });
}

HRESULT TTwain::SetImageLayout(double Left, double Right, double Top, double Bottom) {
    return Safe([&] { control_->SetImageLayout(Left, Right, Top, Bottom); });
}

HRESULT TTwain::get_AppName(BSTR* Value) {
    return OutText(Value, [&] { return control_->AppName(); });
}

HRESULT TTwain::put_AppName(BSTR Value) {
    return Safe([&] { control_->SetAppName(Text(Value)); });
}

HRESULT TTwain::get_HasADF(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->HasADF(); });
}

HRESULT TTwain::get_UseADF(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->UseADF(); });
}

HRESULT TTwain::put_UseADF(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetUseADF(Value != 0); });
}

HRESULT TTwain::get_MultiImage(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->MultiImage(); });
}

HRESULT TTwain::put_MultiImage(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetMultiImage(Value != 0); });
}

HRESULT TTwain::get_ImageCount(LONG* Value) {
    return Out(Value, [&] { return control_->ImageCount(); });
}

HRESULT TTwain::get_PageCount(LONG* Value) {
    return Out(Value, [&] { return control_->PageCount(); });
}

HRESULT TTwain::get_ImagesToRead(LONG* Value) {
    return Out(Value, [&] { return control_->ImagesToRead(); });
}

HRESULT TTwain::put_ImagesToRead(LONG Value) {
    return Safe([&] { control_->SetImagesToRead(Value); });
}

HRESULT TTwain::get_KeepImages(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->KeepImages(); });
}

HRESULT TTwain::put_KeepImages(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetKeepImages(Value != 0); });
}

HRESULT TTwain::get_SelectedImage(LONG* Value) {
    return Out(Value, [&] { return control_->SelectedImage(); });
}

HRESULT TTwain::put_SelectedImage(LONG Value) {
    return Safe([&] { control_->SetSelectedImage(Value); });
}

HRESULT TTwain::SaveMultiPageTIF(BSTR FileName) {
    return Safe([&] { control_->SaveMultiPageTIF(Text(FileName)); });
}

HRESULT TTwain::InsertTIF(BSTR Source, BSTR Dest, LONG Page) {
    return Safe([&] { control_->InsertTIF(Text(Source), Text(Dest), Page); });
}

HRESULT TTwain::get_AutoDeskew(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->AutoDeskew(); });
}

HRESULT TTwain::put_AutoDeskew(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetAutoDeskew(Value != 0); });
}

HRESULT TTwain::get_Contrast(double* Value) {
    return Out(Value, [&] { return control_->Contrast(); });
}

HRESULT TTwain::put_Contrast(double Value) {
    return Safe([&] { control_->SetContrast(Value); });
}

HRESULT TTwain::get_ContrastMin(double* Value) {
    return Out(Value, [&] { return control_->ContrastMin(); });
}

HRESULT TTwain::get_ContrastMax(double* Value) {
    return Out(Value, [&] { return control_->ContrastMax(); });
}

HRESULT TTwain::get_ContrastStep(double* Value) {
    return Out(Value, [&] { return control_->ContrastStep(); });
}

HRESULT TTwain::get_Brightness(double* Value) {
    return Out(Value, [&] { return control_->Brightness(); });
}

HRESULT TTwain::put_Brightness(double Value) {
    return Safe([&] { control_->SetBrightness(Value); });
}

HRESULT TTwain::get_BrightnessMin(double* Value) {
    return Out(Value, [&] { return control_->BrightnessMin(); });
}

HRESULT TTwain::get_BrightnessMax(double* Value) {
    return Out(Value, [&] { return control_->BrightnessMax(); });
}

HRESULT TTwain::get_BrightnessStep(double* Value) {
    return Out(Value, [&] { return control_->BrightnessStep(); });
}

HRESULT TTwain::get_AutoBright(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->AutoBright(); });
}

HRESULT TTwain::put_AutoBright(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetAutoBright(Value != 0); });
}

HRESULT TTwain::SaveMultiPagePDF(BSTR FileName) {
    return Safe([&] { control_->SaveMultiPagePDF(Text(FileName)); });
}

HRESULT TTwain::AddToPDF(LONG Page) {
    return Safe([&] { control_->AddToPDF(Page); });
}

HRESULT TTwain::WritePDF(BSTR FileName) {
    return Safe([&] { control_->WritePDF(Text(FileName)); });
}

HRESULT TTwain::ClearPDF() {
    return Safe([&] { control_->ClearPDF(); });
}

HRESULT TTwain::get_DuplexSupported(LONG* Value) {
    return Out(Value, [&] { return control_->DuplexSupported(); });
}

HRESULT TTwain::get_DuplexEnabled(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->DuplexEnabled(); });
}

HRESULT TTwain::put_DuplexEnabled(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetDuplexEnabled(Value != 0); });
}

HRESULT TTwain::Clear() {
    return Safe([&] { control_->Clear(); });
}

HRESULT TTwain::get_ClearBeforeAcquire(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->ClearBeforeAcquire(); });
}

HRESULT TTwain::put_ClearBeforeAcquire(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetClearBeforeAcquire(Value != 0); });
}

HRESULT TTwain::AddToTIF(LONG Page) {
    return Safe([&] { control_->AddToTIF(Page); });
}

HRESULT TTwain::WriteTIF(BSTR FileName) {
    return Safe([&] { control_->WriteTIF(Text(FileName)); });
}

HRESULT TTwain::ClearTIF() {
    return Safe([&] { control_->ClearTIF(); });
}

HRESULT TTwain::get_Threshold(double* Value) {
    return Out(Value, [&] { return control_->Threshold(); });
}

HRESULT TTwain::put_Threshold(double Value) {
    return Safe([&] { control_->SetThreshold(Value); });
}

HRESULT TTwain::Invert() {
    return Safe([&] { control_->Invert(); });
}

HRESULT TTwain::get_MaxWidth(double* Value) {
    return Out(Value, [&] { return control_->MaxWidth(); });
}

HRESULT TTwain::get_MaxHeight(double* Value) {
    return Out(Value, [&] { return control_->MaxHeight(); });
}

HRESULT TTwain::Unload() {
    return Safe([&] { control_->Unload(); });
}

HRESULT TTwain::get_ADFLoaded(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->ADFLoaded(); });
}

HRESULT TTwain::get_IsBlank(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->IsBlank(); });
}

HRESULT TTwain::get_BlankTol(LONG* Value) {
    return Out(Value, [&] { return control_->BlankTol(); });
}

HRESULT TTwain::put_BlankTol(LONG Value) {
    return Safe([&] { control_->SetBlankTol(Value); });
}

HRESULT TTwain::InsertPDF(BSTR Source, BSTR Dest, LONG Page) {
    return Safe([&] { control_->InsertPDF(Text(Source), Text(Dest), Page); });
}

HRESULT TTwain::get_KeepInterfaceOpen(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->KeepInterfaceOpen(); });
}

HRESULT TTwain::put_KeepInterfaceOpen(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetKeepInterfaceOpen(Value != 0); });
}

HRESULT TTwain::get_FileFormatAllowed(TxFileFormat FileType, VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->FileFormatAllowed(Code(FileType)); });
}

HRESULT TTwain::get_FileTransferSupported(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->FileTransferSupported(); });
}

HRESULT TTwain::AcquireToFile(BSTR FileName) {
    AddRef();
    const HRESULT hr = Safe([&] { control_->AcquireToFile(Text(FileName)); });
    Release();
    return hr;
}

HRESULT TTwain::get_FileFormat(TxFileFormat* Value) {
    return Out(Value, [&] { return control_->FileFormat(); });
}

HRESULT TTwain::put_FileFormat(TxFileFormat Value) {
    return Safe([&] { control_->SetFileFormat(Code(Value)); });
}

HRESULT TTwain::get_BlankBorder(double* Value) {
    return Out(Value, [&] { return control_->BlankBorder(); });
}

HRESULT TTwain::put_BlankBorder(double Value) {
    return Safe([&] { control_->SetBlankBorder(Value); });
}

HRESULT TTwain::get_AutoBorder(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->AutoBorder(); });
}

HRESULT TTwain::put_AutoBorder(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetAutoBorder(Value != 0); });
}

HRESULT TTwain::get_PDFTitle(BSTR* Value) {
    return OutText(Value, [&] { return control_->PDFTitle; });
}

HRESULT TTwain::put_PDFTitle(BSTR Value) {
    return Safe([&] { control_->PDFTitle = Text(Value); });
}

HRESULT TTwain::get_PDFSubject(BSTR* Value) {
    return OutText(Value, [&] { return control_->PDFSubject; });
}

HRESULT TTwain::put_PDFSubject(BSTR Value) {
    return Safe([&] { control_->PDFSubject = Text(Value); });
}

HRESULT TTwain::get_PDFAuthor(BSTR* Value) {
    return OutText(Value, [&] { return control_->PDFAuthor; });
}

HRESULT TTwain::put_PDFAuthor(BSTR Value) {
    return Safe([&] { control_->PDFAuthor = Text(Value); });
}

HRESULT TTwain::get_PDFKeywords(BSTR* Value) {
    return OutText(Value, [&] { return control_->PDFKeywords; });
}

HRESULT TTwain::put_PDFKeywords(BSTR Value) {
    return Safe([&] { control_->PDFKeywords = Text(Value); });
}

HRESULT TTwain::get_MICREnabled(VARIANT_BOOL* Value) {
    return OutBool(Value, [&] { return control_->MICREnabled(); });
}

HRESULT TTwain::put_MICREnabled(VARIANT_BOOL Value) {
    return Safe([&] { control_->SetMICREnabled(Value != 0); });
}

HRESULT TTwain::get_MICRHandle(LONG* Value) {
    return Out(Value, [&] { return control_->MICRHandle(); });
}

HRESULT TTwain::SelectDeviceByName(BSTR Name, VARIANT_BOOL* Result) {
    return OutBool(Result, [&] { return control_->SelectDeviceByName(Text(Name)); });
}

// ---------------------------------------------------------------------------
// Class factory and registration.

namespace {

HRESULT CreateTwain(REFIID riid, void** object) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return ReportFailure("The control needs a running QApplication", E_UNEXPECTED);
    TTwain* twain = nullptr;
    const HRESULT created = Safe([&] { twain = new TTwain; });
    if (FAILED(created)) return created;
    return HandOutNew(twain, riid, object);
}

TClassFactory factory{CreateTwain, serverLocks};

// misc status 0 with the class library's standard control flags:
// recompose on resize, cannot link inside, inside-out, activate when
// visible, set client site first.
constexpr int kMiscStatus = 0x1 | 0x10 | 0x80 | 0x100 | 0x20000;
static_assert(kMiscStatus == 131473);

const std::string kClassKey = "\\CLSID\\" + GuidToString(CLSID_Twain);
const std::string kProgIdKey = std::string("\\") + kTwainProgId;
const std::string kTypeLibKey = "\\TypeLib\\" + GuidToString(LIBID_ScanlatchX);
const std::string kTypeLibVersionKey = kTypeLibKey + "\\" + kTwainLibraryVersion;
// The standard automation marshaller, for interfaces described by a type library.
const std::string kAutomationMarshaller = "{00020424-0000-0000-C000-000000000046}";

void RegisterInterface(TRegistry& registry, const IID& iid, const std::string& name) {
    const std::string key = "\\Interface\\" + GuidToString(iid);
    WriteKeyDefault(registry, key, name);
    WriteKeyDefault(registry, key + "\\ProxyStubClsid32", kAutomationMarshaller);
    WriteKeyDefault(registry, key + "\\TypeLib", GuidToString(LIBID_ScanlatchX));
    registry.WriteString("Version", kTwainLibraryVersion);
}

void RegisterTypeLibrary(TRegistry& registry, const std::string& modulePath) {
    WriteKeyDefault(registry, kTypeLibVersionKey, "ScanlatchX Library");
    WriteKeyDefault(registry, kTypeLibVersionKey + "\\0\\win32", modulePath);
    WriteKeyDefault(registry, kTypeLibVersionKey + "\\FLAGS", "2");  // control
    const std::size_t slash = modulePath.rfind('/');
    WriteKeyDefault(registry, kTypeLibVersionKey + "\\HELPDIR",
                 slash == std::string::npos ? std::string() : modulePath.substr(0, slash));
    RegisterInterface(registry, IID_ITwain, "ITwain");
    RegisterInterface(registry, DIID_ITwainEvents, "ITwainEvents");
}

void RegisterClass(TRegistry& registry, const std::string& modulePath) {
    const std::string clsid = GuidToString(CLSID_Twain);
    WriteKeyDefault(registry, kClassKey, kTwainDescription);
    // The path is written whole: the loader takes the value as it stands.
    WriteKeyDefault(registry, kClassKey + "\\InprocServer32", modulePath);
    registry.WriteString("ThreadingModel", "Apartment");
    WriteKeyDefault(registry, kClassKey + "\\ProgID", kTwainProgId);
    WriteKeyDefault(registry, kClassKey + "\\TypeLib", GuidToString(LIBID_ScanlatchX));
    WriteKeyDefault(registry, kClassKey + "\\Version", kTwainLibraryVersion);
    if (!registry.CreateKey(kClassKey + "\\Control")) throw ERegistryException("Cannot create " + kClassKey);
    WriteKeyDefault(registry, kClassKey + "\\MiscStatus", "0");
    WriteKeyDefault(registry, kClassKey + "\\MiscStatus\\1", std::to_string(kMiscStatus));
    WriteKeyDefault(registry, kClassKey + "\\ToolboxBitmap32", modulePath + ",1");
    WriteKeyDefault(registry, kClassKey + "\\Verb\\0", "Properties,0,2");
    WriteKeyDefault(registry, kProgIdKey, kTwainDescription);
    WriteKeyDefault(registry, kProgIdKey + "\\Clsid", clsid);
}

void DeleteKeyWhenEmpty(TRegistry& registry, const std::string& key) {
    if (!registry.OpenKeyReadOnly(key)) return;
    const bool empty = registry.GetKeyNames().empty() && registry.GetValueNames().empty();
    registry.CloseKey();
    if (empty) registry.DeleteKey(key);
}

}  // namespace

HRESULT TwainGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Twain) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

HRESULT TwainCanUnloadNow() { return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE; }

HRESULT TwainRegisterServer(const std::string& modulePath) {
    const HRESULT hr = Safe([&] {
        TRegistry registry(HKEY_CLASSES_ROOT);
        RegisterTypeLibrary(registry, modulePath);
        RegisterClass(registry, modulePath);
    });
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

HRESULT TwainUnregisterServer() {
    const HRESULT hr = Safe([&] {
        TRegistry registry(HKEY_CLASSES_ROOT);
        registry.DeleteKey(kClassKey);
        registry.DeleteKey(kProgIdKey);
        registry.DeleteKey(kTypeLibVersionKey);
        DeleteKeyWhenEmpty(registry, kTypeLibKey);
        registry.DeleteKey("\\Interface\\" + GuidToString(IID_ITwain));
        registry.DeleteKey("\\Interface\\" + GuidToString(DIID_ITwainEvents));
    });
    return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}
