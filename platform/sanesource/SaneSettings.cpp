/*
 * Keeps one device's scan settings as seven registry values under a key ending in the device name:
 * two integers and five decimal texts. Loading is all or nothing, so one missing or malformed
 * value discards the whole set, and registry exceptions go no further than the two public
 * functions.
 */
#include "platform/sanesource/SaneSettings.h"

#include "platform/registry/Registry.h"

#include <charconv>
#include <iterator>

namespace {

constexpr const char* kSourceKey = "\\Software\\Leafmint\\SANE Source\\";

std::string Text(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::optional<double> Number(TRegistry& registry, const std::string& name) {
    if (registry.GetDataType(name) != rdString) return std::nullopt;
    const std::string text = registry.ReadString(name);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "300x" stops at the x and is refused, as is an empty text.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The decimal values; the pixel type and the feeder are DWORD values.
constexpr const char* kNumbers[] = {"Resolution", "Left", "Top", "Right", "Bottom"};

std::optional<SourceSettings> Read(TRegistry& registry) {
    if (registry.GetDataType("PixelType") != rdInteger || registry.GetDataType("Feeder") != rdInteger)
        return std::nullopt;
    double numbers[std::size(kNumbers)];
    for (size_t i = 0; i < std::size(kNumbers); ++i) {
        const std::optional<double> number = Number(registry, kNumbers[i]);
        if (!number) return std::nullopt;
        numbers[i] = *number;
    }
    SourceSettings settings;
    settings.pixelType = static_cast<TW_UINT16>(registry.ReadInteger("PixelType"));
    settings.feeding = registry.ReadInteger("Feeder") != 0;
    settings.resolution = numbers[0];
    settings.frame = {numbers[1], numbers[2], numbers[3], numbers[4]};
    return settings;
}

}  // namespace

std::optional<SourceSettings> SaneSavedSettings(const std::string& device) {
    try {
        TRegistry registry;
        if (!registry.OpenKeyReadOnly(kSourceKey + device)) return std::nullopt;
        return Read(registry);
    } catch (const ERegistryException&) {
        return std::nullopt;
    }
}

void SaneSaveSettings(const std::string& device, const SourceSettings& settings) {
    try {
        TRegistry registry;
        // The true argument creates the key when the device has none yet.
        if (!registry.OpenKey(kSourceKey + device, true)) return;
        registry.WriteInteger("PixelType", settings.pixelType);
        registry.WriteInteger("Feeder", settings.feeding ? 1 : 0);
        const SourceFrame& frame = settings.frame;
        const double numbers[] = {settings.resolution, frame.left, frame.top, frame.right, frame.bottom};
        for (size_t i = 0; i < std::size(kNumbers); ++i) registry.WriteString(kNumbers[i], Text(numbers[i]));
    } catch (const ERegistryException&) {
        // Nothing is kept; the scan goes on.
    }
}
