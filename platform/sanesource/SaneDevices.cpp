#include "platform/sanesource/SaneDevices.h"

#include <map>

#include "platform/sane/SaneUsers.h"

namespace {

constexpr size_t kNameBytes = 32;

std::string Text(SANE_String_Const text) { return text ? text : ""; }

// Cuts at a whole UTF-8 character within the limit.
std::string Fit(std::string text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

// libsane is shared with the acquisition service in the same process: the
// one count decides when it starts and ends.
SaneSession::SaneSession() : ready_(SaneUserEnter()) {}

SaneSession::~SaneSession() {
    if (ready_) SaneUserLeave();
}

std::vector<SaneDeviceEntry> SaneNameDevices(const SANE_Device* const* devices) {
    std::vector<SaneDeviceEntry> entries;
    std::map<std::string, int> seen;
    for (size_t i = 0; devices && devices[i]; ++i) {
        const SANE_Device& device = *devices[i];
        std::string product = Text(device.vendor);
        if (!product.empty() && device.model && *device.model) product += " ";
        product += Text(device.model);
        if (product.empty()) product = Text(device.name);
        product = Fit(product, kNameBytes);
        const int count = ++seen[product];
        if (count > 1) {
            const std::string suffix = " #" + std::to_string(count);
            product = Fit(product, kNameBytes - suffix.size()) + suffix;
        }
        entries.push_back(
            {Text(device.name), Fit(Text(device.vendor), kNameBytes), Fit(Text(device.type), kNameBytes), product});
    }
    return entries;
}

std::vector<SaneDeviceEntry> SaneListDevices() {
    SaneSession session;
    const SANE_Device** devices = nullptr;
    if (!session.Ready() || sane_get_devices(&devices, SANE_FALSE) != SANE_STATUS_GOOD) return {};
    return SaneNameDevices(devices);
}
