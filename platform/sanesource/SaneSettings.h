#pragma once
// What the user last chose in the SANE source's dialog, kept per device as
// a scanner's own source keeps its settings: in the user's registry under
// the source's key, "Software\Leafmint\SANE Source\<SANE device name>", so
// the next open of the device starts from them.
#include "platform/twaindsm/SourceChoices.h"

#include <optional>
#include <string>

// None before the first save, and for a key that is damaged or cannot be read.
std::optional<SourceSettings> SaneSavedSettings(const std::string& device);

// A registry that cannot be written keeps nothing; the scan goes on.
void SaneSaveSettings(const std::string& device, const SourceSettings& settings);
