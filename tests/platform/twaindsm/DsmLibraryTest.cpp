// The manager with a source library that offers several devices.
#include "tests/platform/twaindsm/DsmSession.h"
#include "tests/platform/twaindsm/VirtualScannerFixture.h"

#include <set>

namespace {

// Lists a library of two devices beside a one-device source, then checks that names and Ids lead
// to the right device.
TEST(DsmLibraries, EveryDeviceOfALibraryIsASourceOfItsOwn) {
    VirtualScannerFolder folder;
    std::filesystem::copy_file(TWO_DEVICE_SOURCE_PATH, folder.Sources() / "pair.ds");
    folder.AddSource("virtual", "name = Zeta\n");
    DsmSession session;
    ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
    std::vector<std::string> names;
    std::vector<TW_UINT32> ids;
    TW_IDENTITY identity{};
    for (TW_UINT16 rc = session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
         rc = session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity)) {
        names.push_back(identity.ProductName);
        ids.push_back(identity.Id);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Pair One", "Pair Two", "Zeta"}));
    // A set drops duplicates, so a size of 3 means three different Ids.
    EXPECT_EQ(std::set<TW_UINT32>(ids.begin(), ids.end()).size(), 3u);

    ASSERT_EQ(session.OpenSource("Pair Two"), TWRC_SUCCESS);
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so this reaches the very
    // copy the manager opened, whose state OpenedDevice reports.
    void* library = dlopen((folder.Sources() / "pair.ds").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(library);
    auto opened = reinterpret_cast<const char* (*)()>(dlsym(library, "OpenedDevice"));
    EXPECT_STREQ(opened(), "Pair Two");
    EXPECT_EQ(session.source.Id, ids[1]);
    EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);

    // A new session keeps the Ids.
    ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
    ASSERT_EQ(session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TWRC_SUCCESS);
    EXPECT_EQ(identity.Id, ids[0]);
    // The handle taken above holds a reference of its own, so the library stays loaded through the
    // second session until this call.
    dlclose(library);
}

}  // namespace
