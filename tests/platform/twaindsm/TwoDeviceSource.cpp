// A test source library offering two devices through its identity
// enumeration; it opens the device an identity names and reports which.
#include "platform/twaindsm/TwainRecords.h"

#include <cstring>
#include <string>

namespace {

const char* const kNames[] = {"Pair One", "Pair Two"};
size_t next = 0;
std::string opened;

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data) {
    if (dg != DG_CONTROL || dat != DAT_IDENTITY) return TWRC_FAILURE;
    auto* identity = static_cast<TW_IDENTITY*>(data);
    switch (msg) {
    case MSG_GETFIRST:
        next = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        if (next == 2) return TWRC_ENDOFLIST;
        *identity = TW_IDENTITY{};
        std::strcpy(identity->ProductName, kNames[next++]);
        return TWRC_SUCCESS;
    case MSG_OPENDS:
        opened = identity->ProductName;
        return TWRC_SUCCESS;
    case MSG_CLOSEDS:
        opened.clear();
        return TWRC_SUCCESS;
    }
    return TWRC_FAILURE;
}

// What the test asks the library directly.
extern "C" __attribute__((visibility("default"))) const char* OpenedDevice() { return opened.c_str(); }
