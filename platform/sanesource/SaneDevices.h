#pragma once
// The SANE devices as data sources: one source identity per device, named
// by the device's vendor and model. SANE runs only while it is needed: a
// listing, or a device held open, keeps it initialised.
#include <sane/sane.h>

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
std::vector<SaneDeviceEntry> SaneNameDevices(const SANE_Device* const* devices);

// Keeps SANE initialised while it lives; SANE leaves with the last user.
class SaneSession {
public:
    SaneSession();
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;
    bool Ready() const { return ready_; }

private:
    bool ready_ = false;
};

// The devices SANE finds now, local and on the network.
std::vector<SaneDeviceEntry> SaneListDevices();
