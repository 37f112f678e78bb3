#pragma once
// What a source's own dialog offers, read from the source's capabilities:
// its pixel types, its resolutions (a list or a range), flatbed and feeder,
// and the paper sizes that fit its scan area, each at its current value;
// and the settings the user chose put back into those capabilities. No
// windows here: the dialog itself is SourceDialog.h.
#include "platform/twaindsm/VscanScript.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

using SourceCaps = std::map<TW_UINT16, VscanCapAnswer>;

// Inches from the top-left corner of the scan area.
struct SourceFrame {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct SourcePaper {
    std::string name;
    SourceFrame frame;
};

// One choice of each setting.
struct SourceSettings {
    TW_UINT16 pixelType = TWPT_RGB;
    double resolution = 0;
    bool feeding = false;  // from the feeder rather than the flatbed
    SourceFrame frame;
};

struct SourceChoices {
    std::vector<TW_UINT16> pixelTypes;
    std::vector<double> resolutions;              // the source's list; empty: its range
    double minResolution = 0, maxResolution = 0;  // the range; 0, 0: no resolution to choose
    bool flatbed = false, feeder = false;
    std::vector<SourcePaper> papers;              // empty: the area is not settable
    size_t paper = 0;                             // the one of the current frame
    SourceSettings current;
};

// The choices of a source with these capabilities. `area` is the whole
// scan area, none when it cannot be set; a frame that is no listed paper
// is offered as "Custom".
SourceChoices SourceChoicesOf(const SourceCaps& caps, bool flatbed, const std::optional<SourceFrame>& area,
                              const SourceFrame& frame);

// Takes the settings into the capabilities, each one that its capability
// allows: pixel type, both resolutions, and the feeder, which a source
// without a flatbed cannot leave. The frame is the source's own to take
// (SourceFrameWithin).
void ApplySourceSettings(const SourceSettings& settings, bool flatbed, SourceCaps& caps);

// The frame cut at the paper's right and bottom edges; none when it holds
// no area or starts outside the paper.
std::optional<SourceFrame> SourceFrameWithin(const SourceFrame& frame, double paperWidth, double paperHeight);

// "Black & White", "Greyscale", "Color", else the type's number.
std::string SourcePixelTypeName(TW_UINT16 pixelType);
