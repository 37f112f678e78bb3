#pragma once
// The SANE devices as data sources: one source identity per device of the
// last finished listing (SaneDiscovery.h), named by vendor and model.
#include "platform/sane/SaneProtocol.h"

#include <string>
#include <vector>

struct SaneDeviceEntry {
    std::string device;        // SANE device name, e.g. "test:0"
    std::string manufacturer;  // vendor
    std::string family;        // device type, e.g. "flatbed scanner"
    std::string product;       // "vendor model", unique among the entries
};

// Names the devices; a product name met before gets " #2", " #3", ... so
// every entry stays selectable by name. Names fit a 32-byte identity text.
std::vector<SaneDeviceEntry> SaneNameDevices(const std::vector<SaneProtocol::DeviceInfo>& devices);

// The devices of the last finished listing; the first call starts the
// first listing and, like every call before it is in, finds none.
std::vector<SaneDeviceEntry> SaneListedDevices();
