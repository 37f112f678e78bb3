/*
 * Answers type-information queries from descriptions kept in memory. The library takes over the
 * description it is built with and wraps each type record in a TType that refers back into it.
 * Lookups are linear searches over those records, and attribute and member queries hand out
 * pointers to them, not copies. Interface pointers given to a caller go through AddRef on the
 * shared count, so each needs one matching Release, on either the type or the library.
 */
#include "platform/com/TypeLib.h"

#include <string>
#include <string_view>

namespace {

// Null and empty texts both become a null BSTR, which Automation callers read as the empty string.
BSTR Text(const char* text) { return text && *text ? BstrFromUtf8(text) : nullptr; }

}  // namespace

// One type of the library, seen through ITypeInfo. It owns nothing: it refers to its library and
// to its record in the library's description, so it must not outlive them, and the library's type
// vector must not be resized while it exists.
class TTypeLibrary::TType final : public ITypeInfo {
public:
    TType(TTypeLibrary& library, UINT index, TTypeDescription& description)
        : library_(library), index_(index), type_(description) {
        // The counts are written into the library's own record, because GetTypeAttr hands out a
        // pointer to that record. They are taken once, so the lists must be complete by now.
        type_.attr.cFuncs = static_cast<WORD>(type_.functions.size());
        type_.attr.cVars = static_cast<WORD>(type_.constants.size());
        type_.attr.cImplTypes = static_cast<WORD>(type_.interfaces.size());
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // The comma expression clears the result before the error is returned, so a caller never
        // sees a stale pointer after E_NOINTERFACE.
        if (riid != IID_IUnknown && riid != IID_ITypeInfo) return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    // Counting goes to the library: a type has no count of its own and does not delete itself.
    ULONG AddRef() override { return library_.AddRef(); }
    ULONG Release() override { return library_.Release(); }

    HRESULT GetGuid(GUID* guid) override { return guid ? (*guid = type_.attr.guid, S_OK) : E_POINTER; }
    HRESULT GetFuncCount(UINT* count) override {
        return count ? (*count = static_cast<UINT>(type_.functions.size()), S_OK) : E_POINTER;
    }
    // The caller gets a pointer into the library's record and has nothing to free. It stays good
    // only while the library exists.
    HRESULT GetFuncDesc(UINT index, const FUNCDESC** desc) override {
        if (!desc) return E_POINTER;
        if (index >= type_.functions.size()) return TYPE_E_ELEMENTNOTFOUND;
        *desc = &type_.functions[index];
        return S_OK;
    }
    HRESULT GetIDsOfNames(LPCOLESTR* names, UINT count, DISPID* ids) override;
    HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* helpString) override;
    HRESULT GetTypeAttr(const TYPEATTR** attr) override { return attr ? (*attr = &type_.attr, S_OK) : E_POINTER; }
    HRESULT GetVarDesc(UINT index, const VARDESC** desc) override {
        if (!desc) return E_POINTER;
        if (index >= type_.constants.size()) return TYPE_E_ELEMENTNOTFOUND;
        *desc = &type_.constants[index];
        return S_OK;
    }
    HRESULT GetImplType(UINT index, ITypeInfo** type, int* flags) override {
        if (!type || !flags) return E_POINTER;
        *type = nullptr;
        // The index here counts the type's interface list. The entry found there holds a second
        // index, into the library's types, which GetTypeInfo checks again and returns with a
        // counted reference.
        if (index >= type_.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = type_.interfaces[index].flags;
        return library_.GetTypeInfo(type_.interfaces[index].type, type);
    }
    HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) override {
        if (!library) return E_POINTER;
        *library = &library_;
        library_.AddRef();
        // The index is optional, the library pointer is not.
        if (index) *index = index_;
        return S_OK;
    }

    const TTypeDescription& Description() const { return type_; }

private:
    // The members named `wanted`: functions (a get and a put row share
    // their DISPID) or constants.
    DISPID FindMember(std::string_view wanted) const {
        // Functions are searched before constants and the first match wins, so a constant with the
        // same name as a function is not reached.
        for (const FUNCDESC& function : type_.functions)
            if (SameNameIgnoringCase(function.name, wanted)) return function.memid;
        for (const VARDESC& constant : type_.constants)
            if (SameNameIgnoringCase(constant.name, wanted)) return constant.memid;
        return DISPID_UNKNOWN;
    }
    // The position of a parameter among the in-parameters of any row of the member.
    DISPID FindParameter(DISPID member, std::string_view wanted) const {
        for (const FUNCDESC& function : type_.functions) {
            // The search goes on through all rows with this DISPID, because a put row can name a
            // parameter that the get row before it lacks.
            if (function.memid != member) continue;
            for (std::int16_t p = 0; p < function.cParams; ++p) {
                const char* parameter = function.lprgelemdescParam[p].name;
                if (parameter && SameNameIgnoringCase(parameter, wanted)) return p;
            }
        }
        return DISPID_UNKNOWN;
    }

    TTypeLibrary& library_;
    UINT index_;
    TTypeDescription& type_;
};

// The first name is the member, the others are parameters of that member. With three names and an
// unknown member, all three ids become DISPID_UNKNOWN. With a known member and one unknown
// parameter, the other ids are still filled in, though the call returns DISP_E_UNKNOWNNAME.
HRESULT TTypeLibrary::TType::GetIDsOfNames(LPCOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    HRESULT hr = S_OK;
    ids[0] = FindMember(Utf8FromBstr(names[0]));
    for (UINT i = 1; i < count; ++i)
        ids[i] = ids[0] == DISPID_UNKNOWN ? DISPID_UNKNOWN : FindParameter(ids[0], Utf8FromBstr(names[i]));
    for (UINT i = 0; i < count; ++i)
        if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    return hr;
}

HRESULT TTypeLibrary::TType::GetDocumentation(DISPID id, BSTR* name, BSTR* helpString) {
    // Either output may be null when the caller wants only the other one.
    auto answer = [&](const char* foundName, const char* foundHelp) {
        if (name) *name = Text(foundName);
        if (helpString) *helpString = Text(foundHelp);
        return S_OK;
    };
    // MEMBERID_NIL asks about the type itself, so it is tested before any member's id is compared.
    if (id == MEMBERID_NIL) return answer(type_.name, type_.helpString);
    for (const FUNCDESC& function : type_.functions)
        if (function.memid == id) return answer(function.name, function.helpString);
    // Constants have no help text in their answer. When no member matches, both outputs are left
    // untouched.
    for (const VARDESC& constant : type_.constants)
        if (constant.memid == id) return answer(constant.name, nullptr);
    return TYPE_E_ELEMENTNOTFOUND;
}

// The types are made in the body, once description_ has its final place, because each TType binds
// a reference to an element of description_.types.
TTypeLibrary::TTypeLibrary(TLibraryDescription description, std::atomic<int>& locks)
    : description_(std::move(description)), locks_(locks) {
    for (UINT i = 0; i < description_.types.size(); ++i)
        types_.push_back(std::make_unique<TType>(*this, i, description_.types[i]));
}

// Defaulted here and not in the header, because destroying the unique_ptr elements needs the
// complete TType.
TTypeLibrary::~TTypeLibrary() = default;

HRESULT TTypeLibrary::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_ITypeLib) return *object = nullptr, E_NOINTERFACE;
    *object = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
}

// The library lives as long as its server; references only hold the server.
ULONG TTypeLibrary::AddRef() { return static_cast<ULONG>(++locks_) + 1; }
// Both results are one above the shared count: from a count of 0, AddRef answers 2 and the
// matching Release 1. Balanced calls therefore do not return 0, and nothing is deleted here.
ULONG TTypeLibrary::Release() { return static_cast<ULONG>(--locks_) + 1; }

UINT TTypeLibrary::GetTypeInfoCount() { return static_cast<UINT>(types_.size()); }

HRESULT TTypeLibrary::GetTypeInfo(UINT index, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = types_[index].get();
    // Counting on the library is enough, since the type's own Release lowers the same count.
    AddRef();
    return S_OK;
}

HRESULT TTypeLibrary::GetTypeInfoType(UINT index, TYPEKIND* kind) {
    if (!kind) return E_POINTER;
    if (index >= types_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = types_[index]->Description().attr.typekind;
    return S_OK;
}

// Goes through GetTypeInfo so that the reference is counted in one place. If two types share a
// GUID, the one with the lower index is returned.
HRESULT TTypeLibrary::GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    for (UINT i = 0; i < types_.size(); ++i)
        if (types_[i]->Description().attr.guid == guid) return GetTypeInfo(i, info);
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TTypeLibrary::GetLibAttr(const TLIBATTR** attr) {
    return attr ? (*attr = &description_.attr, S_OK) : E_POINTER;
}

HRESULT TTypeLibrary::GetDocumentation(std::int32_t index, BSTR* name, BSTR* helpString) {
    // The size is cast to signed because index may be -1, which means the library itself; in an
    // unsigned comparison -1 would become a huge number. With three types, -1 to 2 are accepted
    // and 3 is refused.
    if (index < -1 || index >= static_cast<std::int32_t>(types_.size())) return TYPE_E_ELEMENTNOTFOUND;
    if (index >= 0) return types_[index]->GetDocumentation(MEMBERID_NIL, name, helpString);
    if (name) *name = Text(description_.name);
    if (helpString) *helpString = Text(description_.helpString);
    return S_OK;
}
