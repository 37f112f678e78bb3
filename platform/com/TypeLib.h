#pragma once
// A type library held in memory, built from plain descriptions: the
// library's attributes and its types in their order, each with its
// members, constants or interfaces. The library and its types count their
// references in the lock count of the server that describes them, so the
// server stays loaded while a caller holds any of them.
#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/com/Automation.h"
#include "platform/win/Text.h"

struct TTypeDescription {
    // Implemented interface of a coclass: a type of the same library.
    struct Interface {
        UINT type;
        int flags;  // IMPLTYPEFLAG_
    };

    TYPEATTR attr;  // the counts are taken from the lists below
    const char* name;
    const char* helpString;  // nullptr: none
    // The parameter records the functions point to stay the describer's,
    // for as long as the library lives.
    std::vector<FUNCDESC> functions;
    std::vector<VARDESC> constants;
    std::vector<Interface> interfaces;
};

struct TLibraryDescription {
    TLIBATTR attr;
    const char* name;
    const char* helpString;
    std::vector<TTypeDescription> types;
};

class TTypeLibrary final : public ITypeLib {
public:
    TTypeLibrary(TLibraryDescription description, std::atomic<int>& locks);
    ~TTypeLibrary();
    TTypeLibrary(const TTypeLibrary&) = delete;
    TTypeLibrary& operator=(const TTypeLibrary&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    UINT GetTypeInfoCount() override;
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override;
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override;
    HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) override;
    HRESULT GetLibAttr(const TLIBATTR** attr) override;
    HRESULT GetDocumentation(std::int32_t index, BSTR* name, BSTR* helpString) override;

private:
    class TType;

    TLibraryDescription description_;
    std::vector<std::unique_ptr<TType>> types_;
    std::atomic<int>& locks_;
};
