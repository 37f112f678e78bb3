// The member table at work: the ITwain vtable of static thunks, Invoke by
// DISPID with its argument conversions, and the function descriptions of
// the type library, all generated from ITWAIN_MEMBERS.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "scancontrol/TwainImpl1Parts.h"

// ---------------------------------------------------------------------------
// The vtable: one plain function per slot, calling the face's owner.

namespace {

// Turns a member function of TTwain into a free function whose first parameter is the interface
// pointer, the form in which a COM caller reaches a slot. Only the specialization below has a
// body, so a pointer to anything but a TTwain member does not compile.
template <auto Member> struct Thunk;
template <typename R, typename... A, R (TTwain::*Member)(A...)> struct Thunk<Member> {
    static R Call(ITwain* self, A... args) { return (TTwain::Of(self).*Member)(args...); }
};

}  // namespace

// Uses only kind and name. The slot number is ignored, so a member's place in the vtable is its
// place in ITWAIN_MEMBERS, and reordering that list breaks clients that call by slot.
#define ITWAIN_THUNK(slot, dispid, kind, name, flags, params, names, help) \
    &Thunk<&TTwain::ITWAIN_NAME(kind, name)>::Call,
// The order is fixed by COM: three IUnknown slots, four IDispatch slots, then the members.
// constinit makes the compiler build the table, so it is ready before any dynamic initialization
// runs.
constinit const ITwainVtbl kTwainVtable{
    &Thunk<&TTwain::QueryInterface>::Call, &Thunk<&TTwain::AddRef>::Call,
    &Thunk<&TTwain::Release>::Call,        &Thunk<&TTwain::GetTypeInfoCount>::Call,
    &Thunk<&TTwain::GetTypeInfo>::Call,    &Thunk<&TTwain::GetIDsOfNames>::Call,
    &Thunk<&TTwain::Invoke>::Call,         ITWAIN_MEMBERS(ITWAIN_THUNK)};
#undef ITWAIN_THUNK

namespace {

// ---------------------------------------------------------------------------
// How each C++ parameter type of ITwain travels in a VARIANT.

// Each in one field of the VARIANT; an enumeration or an interface also
// names its type for the library.
template <typename T, VARTYPE Vt, auto Field, const char* Name = nullptr> struct VarIn {
    static constexpr VARTYPE vt = Vt;
    static constexpr const char* typeName = Name;
    // Hands out the field without copying, so a text or interface pointer still belongs to the
    // VARIANT and is valid only until that is cleared.
    static T From(const VARIANT& v) { return static_cast<T>(v.*Field); }
    // Takes over x without copying. For a text or an interface, clearing v later frees the string
    // or releases the reference.
    static void To(T x, VARIANT& v) {
        v.vt = Vt;
        v.*Field = static_cast<std::remove_reference_t<decltype(v.*Field)>>(x);
    }
};

constexpr char kHelpTypeName[] = "TxHelpType", kPixelTypeName[] = "TxPixelType", kUnitsName[] = "TxTwainUnits",
               kFileFormatName[] = "TxFileFormat", kPictureName[] = "IPictureDisp";

// Has no general definition, so a member with a parameter type not listed below fails to compile
// instead of being converted wrongly.
template <typename T> struct Var;
template <> struct Var<LONG> : VarIn<LONG, VT_I4, &VARIANT::lVal> {};
template <> struct Var<VARIANT_BOOL> : VarIn<VARIANT_BOOL, VT_BOOL, &VARIANT::boolVal> {};
template <> struct Var<double> : VarIn<double, VT_R8, &VARIANT::dblVal> {};
template <> struct Var<BSTR> : VarIn<BSTR, VT_BSTR, &VARIANT::bstrVal> {};
template <> struct Var<TCursor> : VarIn<TCursor, VT_I2, &VARIANT::iVal> {};
template <> struct Var<IPictureDisp*> : VarIn<IPictureDisp*, VT_DISPATCH, &VARIANT::pdispVal, kPictureName> {};
template <> struct Var<TxHelpType> : VarIn<TxHelpType, VT_I4, &VARIANT::lVal, kHelpTypeName> {};
template <> struct Var<TxPixelType> : VarIn<TxPixelType, VT_I4, &VARIANT::lVal, kPixelTypeName> {};
template <> struct Var<TxTwainUnits> : VarIn<TxTwainUnits, VT_I4, &VARIANT::lVal, kUnitsName> {};
template <> struct Var<TxFileFormat> : VarIn<TxFileFormat, VT_I4, &VARIANT::lVal, kFileFormatName> {};

// The last parameter is the result when it is a pointer other than BSTR.
template <typename... A> struct Signature {
    static constexpr std::size_t count = sizeof...(A);
    template <std::size_t I> using Arg = std::tuple_element_t<I, std::tuple<A...>>;
    // Example: get_DeviceName(LONG, BSTR*) ends in BSTR*, so it has a result and one input;
    // put_AppName(BSTR) ends in BSTR itself, so it has none. An input of another pointer type must
    // not come last, or it would count as the result.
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
CallOutcome CallMember(TTwain& self, HRESULT (TTwain::*member)(A...), const DISPPARAMS& params, VARIANT* result,
                       UINT* argError, std::index_sequence<I...>) {
    using S = Signature<A...>;
    // The extra element keeps the array from having zero length when the member takes no inputs.
    VARIANT held[S::inputs + 1];
    struct Cleanup {
        VARIANT* held;
        // Runs on every way out, so converted strings and references are released after the member
        // has used them, also when a later conversion fails.
        ~Cleanup() {
            for (std::size_t i = 0; i < S::inputs; ++i) VariantClear(&held[i]);
        }
    } cleanup{held};
    HRESULT hr = S_OK;
    [[maybe_unused]] auto convert = [&](std::size_t index, VARTYPE vt) {
        if (FAILED(hr)) return;
        // DISPPARAMS holds arguments last to first. With three arguments, index 0 is at position 2
        // and index 2 at position 0. The error position reported to the caller counts in that same
        // reversed order.
        const UINT position = params.cArgs - 1 - static_cast<UINT>(index);
        hr = VariantChangeType(&held[index], &params.rgvarg[position], 0, vt);
        if (FAILED(hr) && argError) *argError = position;
    };
    (convert(I, Var<typename S::template Arg<I>>::vt), ...);
    if (FAILED(hr)) return {hr, false};
    if constexpr (S::hasResult) {
        using R = std::remove_pointer_t<typename S::template Arg<S::count - 1>>;
        // Starts as zero or null, so a member that succeeds without writing its result yields a
        // defined value.
        R value{};
        hr = (self.*member)(Var<typename S::template Arg<I>>::From(held[I])..., &value);
        if (FAILED(hr)) return {hr, true};
        VARIANT out;
        Var<R>::To(value, out);
        if (result) {
            // Releases what the caller's VARIANT still held before it is overwritten, so it must
            // be initialized on entry. The plain copy then moves ownership of a string or
            // interface to the caller.
            VariantClear(result);
            *result = out;
        } else {
            // The caller wants no result, so a returned string or reference has to be freed here
            // or it would leak.
            VariantClear(&out);
        }
    } else {
        hr = (self.*member)(Var<typename S::template Arg<I>>::From(held[I])...);
        if (FAILED(hr)) return {hr, true};
    }
    return {S_OK, false};
}

// The inner lambda recovers the parameter types from the member pointer, which gives all rows the
// same function type to store in MemberRow. The argument count must match exactly; there are no
// optional arguments.
template <auto Member> CallOutcome InvokeRow(TTwain& self, const DISPPARAMS& params, VARIANT* result, UINT* argError) {
    return [&]<typename... A>(HRESULT (TTwain::*member)(A...)) {
        if (params.cArgs != Signature<A...>::inputs) return CallOutcome{DISP_E_BADPARAMCOUNT, false};
        return CallMember(self, member, params, result, argError, std::make_index_sequence<Signature<A...>::inputs>());
    }(Member);
}

struct TypeShape {
    std::vector<ELEMDESC> params;
    ELEMDESC result;
};

// A named enumeration is described as VT_USERDEFINED plus its type name, although its value
// travels as VT_I4. An interface keeps VT_DISPATCH and carries its name beside it. The parameter
// name stays null until FunctionTable fills it in.
template <typename T> ELEMDESC Describe() {
    const char* name = Var<T>::typeName;
    const bool isEnum = std::is_enum_v<T> && name;
    return {isEnum ? VARTYPE(VT_USERDEFINED) : Var<T>::vt, name, nullptr};
}

// Splits the signature by the same Signature rule as CallMember, so the described inputs and
// result agree with what Invoke accepts. A member without a result is described as VT_VOID.
template <auto Member> TypeShape ShapeRow() {
    return []<typename... A>(HRESULT (TTwain::*)(A...)) {
        using S = Signature<A...>;
        TypeShape shape;
        shape.result = {VT_VOID, nullptr, nullptr};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (shape.params.push_back(Describe<typename S::template Arg<I>>()), ...);
        }(std::make_index_sequence<S::inputs>());
        if constexpr (S::hasResult)
            shape.result = Describe<std::remove_pointer_t<typename S::template Arg<S::count - 1>>>();
        return shape;
    }(Member);
}

// ---------------------------------------------------------------------------
// The member table, one row per vtable slot.

struct MemberRow {
    // Not unique by itself: the get and put rows of a property can share it, so lookups also
    // compare kind.
    DISPID dispid;
    INVOKEKIND kind;
    const char* name;
    WORD flags;
    const char* paramNames;
    const char* help;
    // Byte offset of the slot in ITwainVtbl, not its index: with 8-byte pointers the first member
    // after the seven fixed slots is at 56.
    std::int16_t offset;
    CallOutcome (*invoke)(TTwain&, const DISPPARAMS&, VARIANT*, UINT*);
    TypeShape (*shape)();
};

constexpr INVOKEKIND KIND_FUNC = INVOKE_FUNC, KIND_GET = INVOKE_PROPERTYGET, KIND_PUT = INVOKE_PROPERTYPUT;
constexpr WORD FLAGS_NONE = 0, FLAGS_HIDDEN = FUNCFLAG_FHIDDEN, FLAGS_NONBROWSABLE = FUNCFLAG_FNONBROWSABLE;

#define ITWAIN_ROW(slot, dispid, kind, name, flags, params, names, help)                      \
    {dispid,                                                                                   \
     KIND_##kind,                                                                              \
     #name,                                                                                    \
     FLAGS_##flags,                                                                            \
     names,                                                                                    \
     help,                                                                                     \
     static_cast<std::int16_t>(offsetof(ITwainVtbl, ITWAIN_NAME(kind, name))),                \
     &InvokeRow<&TTwain::ITWAIN_NAME(kind, name)>,                                             \
     &ShapeRow<&TTwain::ITWAIN_NAME(kind, name)>},
const MemberRow kMembers[] = {ITWAIN_MEMBERS(ITWAIN_ROW)};
#undef ITWAIN_ROW

// Returns null when no row matches both the DISPID and the kind, as for a put on a read-only
// property.
const MemberRow* FindRow(DISPID id, INVOKEKIND kind) {
    for (const MemberRow& row : kMembers)
        if (row.dispid == id && row.kind == kind) return &row;
    return nullptr;
}

// Parameter names of a row, split at the commas.
std::vector<std::string> ParamNames(const MemberRow& row) {
    std::vector<std::string> names;
    std::string_view rest = row.paramNames;
    // "Source,Dest,Page" gives three names and an empty list gives none. A trailing comma adds no
    // empty name, and spaces are kept as they are.
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        names.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return names;
}

// The descriptions and the storage their pointers reach into.
struct FunctionTable {
    // Each FUNCDESC points into the parameter array of its shape and the strings of its names, so
    // both vectors must live as long as functions and stay unchanged. Copying the table would
    // leave the copy pointing into the original.
    FunctionTable() {
        shapes.reserve(std::size(kMembers));
        names.reserve(std::size(kMembers));
        for (const MemberRow& row : kMembers) {
            shapes.push_back(row.shape());
            names.push_back(ParamNames(row));
            TypeShape& shape = shapes.back();
            // Stops at the shorter list: a parameter without a listed name keeps null, and surplus
            // names are ignored.
            for (std::size_t i = 0; i < shape.params.size() && i < names.back().size(); ++i)
                shape.params[i].name = names.back()[i].c_str();
            functions.push_back({row.dispid, row.kind, row.flags, row.offset,
                                 static_cast<std::int16_t>(shape.params.size()), shape.params.data(), shape.result,
                                 row.name, *row.help ? row.help : nullptr});
        }
    }

    std::vector<TypeShape> shapes;
    std::vector<std::vector<std::string>> names;
    std::vector<FUNCDESC> functions;
};

}  // namespace

// The table is built on the first call and kept, so callers may hold on to the reference and to
// the pointers in the descriptions.
const std::vector<FUNCDESC>& TwainFunctions() {
    static const FunctionTable table;
    return table.functions;
}

HRESULT InvokeTwainMember(TTwain& twain, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excepInfo, UINT* argError) {
    DISPPARAMS none;
    const DISPPARAMS& args = params ? *params : none;
    const MemberRow* row = nullptr;
    // A put by reference is handled as an ordinary put. The new value may be unnamed or carry the
    // single name DISPID_PROPERTYPUT; other named arguments are refused.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (args.cNamedArgs > 1 || (args.cNamedArgs == 1 && args.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
            return DISP_E_NONAMEDARGS;
        row = FindRow(id, INVOKE_PROPERTYPUT);
    } else {
        if (args.cNamedArgs) return DISP_E_NONAMEDARGS;
        // Some callers set both the get and the method flag because they cannot tell the two
        // apart. The property is tried first, the method only if no property has this DISPID.
        if (flags & DISPATCH_PROPERTYGET) row = FindRow(id, INVOKE_PROPERTYGET);
        if (!row && (flags & DISPATCH_METHOD)) row = FindRow(id, INVOKE_FUNC);
    }
    if (!row) return DISP_E_MEMBERNOTFOUND;
    const CallOutcome outcome = row->invoke(twain, args, result, argError);
    // A bad argument or count goes back as its own code. Only a failure inside the member becomes
    // DISP_E_EXCEPTION, and without an excepInfo to fill the member's code is returned directly.
    if (!outcome.memberFailed || !excepInfo) return outcome.hr;
    // The member's error information becomes the exception information.
    *excepInfo = EXCEPINFO();
    excepInfo->scode = outcome.hr;
    IErrorInfo* info = nullptr;
    // GetErrorInfo takes the error object off the thread, so it must be released here. If there is
    // none, the caller still gets scode. The strings fetched below become the caller's to free.
    if (GetErrorInfo(0, &info) == S_OK) {
        info->GetSource(&excepInfo->bstrSource);
        info->GetDescription(&excepInfo->bstrDescription);
        info->GetHelpFile(&excepInfo->bstrHelpFile);
        info->GetHelpContext(&excepInfo->dwHelpContext);
        info->Release();
    }
    return DISP_E_EXCEPTION;
}
