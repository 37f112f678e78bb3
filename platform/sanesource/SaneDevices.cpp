/*
 * Turns the devices of the latest SANE listing into entries with short display names, keeping the
 * listing's order and numbering repeated names.
 */
#include "platform/sanesource/SaneDevices.h"

#include "platform/sane/SaneDiscovery.h"
#include "platform/win/Text.h"

#include <map>

namespace {

constexpr size_t kNameBytes = 32;

}  // namespace

std::vector<SaneDeviceEntry> SaneNameDevices(const std::vector<SaneProtocol::DeviceInfo>& devices) {
    std::vector<SaneDeviceEntry> entries;
    std::map<std::string, int> seen;
    for (const SaneProtocol::DeviceInfo& device : devices) {
        std::string product = device.vendor;
        if (!product.empty() && !device.model.empty()) product += " ";
        product += device.model;
        if (product.empty()) product = device.name;
        product = FitUtf8(product, kNameBytes);
        // Counts names after cutting, so two long names that differ only past the cut are numbered
        // too.
        const int count = ++seen[product];
        if (count > 1) {
            const std::string suffix = " #" + std::to_string(count);
            // Cut again to make room for the suffix: " #2" takes 3 bytes and leaves 29 of the 32.
            product = FitUtf8(product, kNameBytes - suffix.size()) + suffix;
        }
        entries.push_back(
            {device.name, FitUtf8(device.vendor, kNameBytes), FitUtf8(device.type, kNameBytes), product});
    }
    return entries;
}

std::vector<SaneDeviceEntry> SaneListedDevices() {
    const std::optional<SaneProtocol::Listing> listing = SaneDiscovery::LatestStartingFirst();
    return listing ? SaneNameDevices(listing->devices) : std::vector<SaneDeviceEntry>{};
}
