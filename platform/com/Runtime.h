#pragma once
// Object creation from in-process servers: the class identifier's
// InprocServer32 entry under HKEY_CLASSES_ROOT names a shared library, which
// is loaded once and asked for its class factory through DllGetClassObject.
#include <string>

#include "platform/com/ComBase.h"

class TRegistry;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 1;

// The four exports of an in-process server library.
using DllGetClassObjectProc = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using DllCanUnloadNowProc = HRESULT (*)();
using DllRegisterServerProc = HRESULT (*)();
using DllUnregisterServerProc = HRESULT (*)();

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
// Reads the Clsid entry under the ProgID's key in HKEY_CLASSES_ROOT.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// Unloads every loaded server library whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// For DllRegisterServer: opens (creating) the key and writes its default
// value; raises ERegistryException when the key cannot be created.
void WriteKeyDefault(TRegistry& registry, const std::string& key, const std::string& value);
