#pragma once
// Automation: VARIANT with the types the control's interfaces pass,
// DISPPARAMS, EXCEPINFO, IDispatch, the part of type information and type
// libraries that the containers here read, and the thread's error
// information.
#include "platform/com/ComBase.h"
#include "platform/win/Exception.h"

#include <utility>

using VARIANT_BOOL = std::int16_t;
using VARTYPE = std::uint16_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using SCODE = std::int32_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_USERDEFINED = 29,
    VT_BYREF = 0x4000,
};

struct IDispatch;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    WORD wReserved1 = 0, wReserved2 = 0, wReserved3 = 0;
    union {
        std::int8_t cVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        LONG lVal;
        ULONG ulVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
    VARIANT() : dblVal(0) {}
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, interface reference) and makes it empty.
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// Converts between the numeric, boolean and text types; by-reference
// sources are read through. DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, WORD flags, VARTYPE type);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = MakeHResult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802B);

inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;

struct DISPPARAMS {
    VARIANTARG* rgvarg = nullptr;  // arguments in reverse order
    DISPID* rgdispidNamedArgs = nullptr;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
};

struct EXCEPINFO {
    WORD wCode = 0;
    WORD wReserved = 0;
    BSTR bstrSource = nullptr;
    BSTR bstrDescription = nullptr;
    BSTR bstrHelpFile = nullptr;
    DWORD dwHelpContext = 0;
    void* pvReserved = nullptr;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*) = nullptr;
    SCODE scode = 0;
};

// One member as the type information describes it.
enum INVOKEKIND : std::int32_t {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
};

inline constexpr WORD FUNCFLAG_FHIDDEN = 0x40;
inline constexpr WORD FUNCFLAG_FNONBROWSABLE = 0x400;

struct ELEMDESC {
    VARTYPE vt;              // VT_USERDEFINED for an enumeration, then typeName names it
    const char* typeName;    // enumeration or interface name, else nullptr
    const char* name;        // parameter name; nullptr for the result
};

struct FUNCDESC {
    DISPID memid;
    INVOKEKIND invkind;
    WORD wFuncFlags;
    std::int16_t oVft;       // byte offset of the function in the vtable
    std::int16_t cParams;    // in-parameters, result not counted
    const ELEMDESC* lprgelemdescParam;
    ELEMDESC elemdescFunc;   // the result (VT_VOID when none; VT_HRESULT is implied)
    const char* name;
    const char* helpString;
};

inline constexpr DISPID MEMBERID_NIL = DISPID_UNKNOWN;

// A constant of an enumeration.
struct VARDESC {
    DISPID memid;
    const char* name;
    LONG value;
};

enum TYPEKIND : std::int32_t {
    TKIND_ENUM = 0,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
};

inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FCONTROL = 0x20;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

inline constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;

struct TYPEATTR {
    GUID guid;
    TYPEKIND typekind;
    WORD cFuncs;      // functions (members of an interface)
    WORD cVars;       // constants (of an enumeration)
    WORD cImplTypes;  // interfaces (of a coclass)
    WORD wTypeFlags;
};

struct ITypeLib;

// The reduced type information of a type: its attributes, its members in
// vtable order, its constants, the interfaces of a coclass, and the
// documentation of each.
struct ITypeInfo : IUnknown {
    virtual HRESULT GetGuid(GUID* guid) = 0;
    virtual HRESULT GetFuncCount(UINT* count) = 0;
    // The description stays owned by the type information.
    virtual HRESULT GetFuncDesc(UINT index, const FUNCDESC** desc) = 0;
    virtual HRESULT GetIDsOfNames(LPCOLESTR* names, UINT count, DISPID* ids) = 0;
    // MEMBERID_NIL documents the type itself.
    virtual HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* helpString) = 0;
    virtual HRESULT GetTypeAttr(const TYPEATTR** attr) = 0;
    virtual HRESULT GetVarDesc(UINT index, const VARDESC** desc) = 0;
    // An interface of a coclass, with its IMPLTYPEFLAG_ flags.
    virtual HRESULT GetImplType(UINT index, ITypeInfo** type, int* flags) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) = 0;
};

enum SYSKIND : std::int32_t { SYS_WIN32 = 1 };
inline constexpr WORD LIBFLAG_FCONTROL = 0x2;

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

// The reduced type library: its attributes and its types in their order.
struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
    // The description stays owned by the library.
    virtual HRESULT GetLibAttr(const TLIBATTR** attr) = 0;
    // Index -1 documents the library itself.
    virtual HRESULT GetDocumentation(std::int32_t index, BSTR* name, BSTR* helpString) = 0;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPCOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepInfo, UINT* argError) = 0;
};

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFIID guid) = 0;
    virtual HRESULT SetSource(LPCOLESTR source) = 0;
    virtual HRESULT SetDescription(LPCOLESTR description) = 0;
    virtual HRESULT SetHelpFile(LPCOLESTR helpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

extern const IID IID_IDispatch;
extern const IID IID_ITypeInfo;
extern const IID IID_ITypeLib;
extern const IID IID_IErrorInfo;
extern const IID IID_ICreateErrorInfo;
extern const IID IID_ISupportErrorInfo;
extern const IID IID_NULL;

// A new error object, filled through ICreateErrorInfo; query it for IErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// The calling thread's error information: Set replaces it (nullptr clears),
// Get hands it over and clears it (S_FALSE when there is none).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
// Makes a new error object of the interface, source and description the
// calling thread's error information; nothing when it cannot be made.
void SetThreadErrorInfo(const IID& iid, const std::string& source, const std::string& description);

// An exception that carries an OLE failure code; an object's members
// return that code instead of the generic E_UNEXPECTED.
class EOleSysError : public Exception {
public:
    EOleSysError(const std::string& message, HRESULT errorCode) : Exception(message), errorCode_(errorCode) {}
    HRESULT ErrorCode() const { return errorCode_; }

private:
    HRESULT errorCode_;
};

// A failure reported by a dispatch call, with the callee's exception information.
class EOleException : public EOleSysError {
public:
    EOleException(const std::string& message, HRESULT errorCode, std::string source)
        : EOleSysError(message, errorCode), source_(std::move(source)) {}
    const std::string& Source() const { return source_; }

private:
    std::string source_;
};
