#include "platform/sanesource/SaneDevices.h"

#include "platform/sane/SaneDiscovery.h"

#include <map>

namespace {

constexpr size_t kNameBytes = 32;

// Cuts at a whole UTF-8 character within the limit.
std::string Fit(std::string text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::vector<SaneDeviceEntry> SaneNameDevices(const std::vector<SaneProtocol::DeviceInfo>& devices) {
    std::vector<SaneDeviceEntry> entries;
    std::map<std::string, int> seen;
    for (const SaneProtocol::DeviceInfo& device : devices) {
        std::string product = device.vendor;
        if (!product.empty() && !device.model.empty()) product += " ";
        product += device.model;
        if (product.empty()) product = device.name;
        product = Fit(product, kNameBytes);
        const int count = ++seen[product];
        if (count > 1) {
            const std::string suffix = " #" + std::to_string(count);
            product = Fit(product, kNameBytes - suffix.size()) + suffix;
        }
        entries.push_back({device.name, Fit(device.vendor, kNameBytes), Fit(device.type, kNameBytes), product});
    }
    return entries;
}

std::vector<SaneDeviceEntry> SaneListedDevices() {
    const std::optional<SaneProtocol::Listing> listing = SaneDiscovery::LatestStartingFirst();
    return listing ? SaneNameDevices(listing->devices) : std::vector<SaneDeviceEntry>{};
}
