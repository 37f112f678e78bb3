/*
 * Takes class creation through a real library: a separate regsvr process registers the fixture
 * server, then the runtime in this process finds it through the registry, loads it and later
 * unloads it. Both processes meet in the folder named by LEAFMINT_REGISTRY_DIR, which is made new
 * for each test. Registration has to come before lookup, and the library leaves memory once
 * nothing holds it and CoFreeUnusedLibraries is called.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com/Runtime.h"
#include "platform/registry/Registry.h"

namespace {

// Must equal the identifier in FixtureServer.cpp, or the registered server is not found.
const CLSID kClsid{0x5A1F0001, 0x0C0E, 0x4D11, {0x9A, 0x10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

class Creation : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/com-runtime-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Set in the environment so that the regsvr process inherits it and writes to the same
        // registry.
        setenv("LEAFMINT_REGISTRY_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Returns the raw status from std::system; comparing it with 0 is enough to tell success from
    // failure.
    static int Regsvr(const std::string& arguments) {
        return std::system((std::string(REGSVR_PATH) + " " + arguments + " >/dev/null 2>&1").c_str());
    }
    static bool ServerLoaded() {
        // RTLD_NOLOAD gives a handle just when the library is already in memory. That handle adds
        // a reference, which has to be closed again or the check itself would keep the library
        // loaded.
        void* handle = dlopen(FIXTURE_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle) dlclose(handle);
        return handle != nullptr;
    }

    std::string dir_;
};

}  // namespace

TEST_F(Creation, FindsTheRegisteredServerByClassIdentifierAndProgId) {
    ASSERT_EQ(Regsvr(FIXTURE_SERVER_PATH), 0);
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    CLSID byName;
    ASSERT_EQ(CLSIDFromProgID(u"Fixture.Counted", &byName), S_OK);
    EXPECT_EQ(byName, kClsid);

    // The live object makes the server refuse, so this first call must not unload it; after the
    // release the second one does.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "an object is still alive";
    object->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());
}

// A held class factory and a server lock each keep the library loaded, or
// the caller would be left with a pointer into unloaded code.
TEST_F(Creation, HeldFactoryAndServerLockKeepTheServerLoaded) {
    ASSERT_EQ(Regsvr(FIXTURE_SERVER_PATH), 0);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock has to outlast the factory pointer released on the next line.
    factory->LockServer(1);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "the server is locked";

    ASSERT_EQ(CoGetClassObject(kClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Lifting the lock leaves this factory as the one thing that holds the library.
    factory->LockServer(0);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "the factory is still held";
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());
}

TEST_F(Creation, ReportsUnregisteredClassesAndNames) {
    ASSERT_EQ(Regsvr(FIXTURE_SERVER_PATH), 0);
    ASSERT_EQ(Regsvr(std::string("-u ") + FIXTURE_SERVER_PATH), 0);
    // Starts as a non-null value to show that a failed creation clears the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(u"Fixture.Counted", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"..\\Fixture", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Creation, ReportsAServerLibraryThatDoesNotLoad) {
    EXPECT_NE(Regsvr("/nonexistent/library.so"), 0);
    // The entry is written by hand because regsvr refuses a library it cannot load. The class is
    // now registered, so the error must name the missing library and not the class.
    TRegistry registry(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey("\\CLSID\\" + GuidToString(kClsid) + "\\InprocServer32", true));
    registry.WriteString("", dir_ + "/missing.so");
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
}
