/*
 * Turns a source's capability answers into the lists its dialog shows, and writes the user's picks
 * back into them. SourceChoicesOf reads pixel types, resolutions, feeder and papers, each with its
 * current value, and treats an unsupported capability like a missing one. ApplySourceSettings goes
 * the other way, but leaves the frame to the caller, who can cut it to the paper with
 * SourceFrameWithin. Nothing is kept between calls; the caller owns the SourceCaps map.
 */
#include "platform/twaindsm/SourceChoices.h"

#include "platform/twaindsm/VscanContainers.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMmPerInch = 25.4;
// Frames this close are the same paper (sources round to their own units).
constexpr double kSameEdge = 0.005;

struct PaperSize {
    const char* name;
    double width, height;  // inches
};

constexpr PaperSize kPapers[] = {
    {"A3", 297 / kMmPerInch, 420 / kMmPerInch}, {"A4", 210 / kMmPerInch, 297 / kMmPerInch},
    {"A5", 148 / kMmPerInch, 210 / kMmPerInch}, {"A6", 105 / kMmPerInch, 148 / kMmPerInch},
    {"Letter", 8.5, 11}, {"Legal", 8.5, 14}, {"Ledger", 11, 17},
};

bool SameFrame(const SourceFrame& a, const SourceFrame& b) {
    return std::fabs(a.left - b.left) < kSameEdge && std::fabs(a.top - b.top) < kSameEdge &&
           std::fabs(a.right - b.right) < kSameEdge && std::fabs(a.bottom - b.bottom) < kSameEdge;
}

const VscanCapAnswer* Find(const SourceCaps& caps, TW_UINT16 cap) {
    auto found = caps.find(cap);
    return found == caps.end() || found->second.kind == VscanCapKind::Unsupported ? nullptr : &found->second;
}

// Fills either the range or the list, never both; an answer of another kind fills neither, which
// the dialog takes as no resolution to choose.
void ReadResolutions(const VscanCapAnswer& answer, SourceChoices& choices) {
    if (answer.kind == VscanCapKind::Range) {
        choices.minResolution = answer.minValue;
        choices.maxResolution = answer.maxValue;
    } else if (answer.kind == VscanCapKind::Enumeration || answer.kind == VscanCapKind::One) {
        choices.resolutions = answer.items;
    }
    choices.current.resolution = answer.Current();
}

// The whole area first, then every paper that fits it.
std::vector<SourcePaper> PapersWithin(const SourceFrame& area) {
    // The area's right and bottom edges serve as its width and height, so it is expected to start
    // at 0, 0. A paper may exceed it by just under the tolerance and is then cut: A4, 11.693
    // inches high, fits an area 11.69 high and gets the bottom edge 11.69.
    std::vector<SourcePaper> papers{{"Whole Area", area}};
    for (const PaperSize& paper : kPapers)
        if (paper.width <= area.right + kSameEdge && paper.height <= area.bottom + kSameEdge)
            papers.push_back(
                {paper.name, {0, 0, std::min(paper.width, area.right), std::min(paper.height, area.bottom)}});
    return papers;
}

void ReadPapers(const SourceFrame& area, const SourceFrame& frame, SourceChoices& choices) {
    choices.papers = PapersWithin(area);
    auto same = [&](const SourcePaper& paper) { return SameFrame(paper.frame, frame); };
    // The first match wins, so a frame equal to the whole area is named that even when a listed
    // paper has the same size.
    auto found = std::find_if(choices.papers.begin(), choices.papers.end(), same);
    if (found == choices.papers.end()) {
        choices.papers.push_back({"Custom", frame});
        // push_back may move the vector's storage, so the iterator is taken anew before the index
        // is computed from it.
        found = choices.papers.end() - 1;
    }
    choices.paper = static_cast<size_t>(found - choices.papers.begin());
    choices.current.frame = found->frame;
}

void SetCurrent(SourceCaps& caps, TW_UINT16 cap, double value) {
    auto found = caps.find(cap);
    if (found != caps.end()) VscanSetCurrent(found->second, value);
}

}  // namespace

SourceChoices SourceChoicesOf(const SourceCaps& caps, bool flatbed, const std::optional<SourceFrame>& area,
                              const SourceFrame& frame) {
    SourceChoices choices;
    if (const VscanCapAnswer* pixelType = Find(caps, ICAP_PIXELTYPE)) {
        // An enumeration offers all its items; any other kind offers just its current value.
        for (double type : pixelType->kind == VscanCapKind::Enumeration ? pixelType->items
                                                                        : std::vector<double>{pixelType->Current()})
            choices.pixelTypes.push_back(static_cast<TW_UINT16>(type));
        choices.current.pixelType = static_cast<TW_UINT16>(pixelType->Current());
    }
    if (const VscanCapAnswer* resolution = Find(caps, ICAP_XRESOLUTION)) ReadResolutions(*resolution, choices);
    choices.flatbed = flatbed;
    if (const VscanCapAnswer* feeder = Find(caps, CAP_FEEDERENABLED)) {
        choices.feeder = true;
        choices.current.feeding = feeder->Current() == 1;
    }
    // Without an area the paper list stays empty and current.frame keeps its zeros.
    if (area) ReadPapers(*area, frame, choices);
    return choices;
}

void ApplySourceSettings(const SourceSettings& settings, bool flatbed, SourceCaps& caps) {
    SetCurrent(caps, ICAP_PIXELTYPE, settings.pixelType);
    for (TW_UINT16 cap : {ICAP_XRESOLUTION, ICAP_YRESOLUTION}) SetCurrent(caps, cap, settings.resolution);
    // With neither feeding chosen nor a flatbed present, the feeder capabilities stay untouched,
    // as switching them off would leave no place to scan from.
    if (settings.feeding || flatbed)
        for (TW_UINT16 cap : {CAP_FEEDERENABLED, CAP_AUTOFEED}) SetCurrent(caps, cap, settings.feeding ? 1 : 0);
}

std::optional<SourceFrame> SourceFrameWithin(const SourceFrame& frame, double paperWidth, double paperHeight) {
    const SourceFrame cut{frame.left, frame.top, std::min(frame.right, paperWidth),
                          std::min(frame.bottom, paperHeight)};
    // Only right and bottom are cut; a negative left or top is refused. On 8.5 x 11 paper, 1, 1,
    // 9, 12 becomes 1, 1, 8.5, 11, while a frame starting at left 9 gives none.
    if (cut.left < 0 || cut.top < 0 || cut.right <= cut.left || cut.bottom <= cut.top) return std::nullopt;
    return cut;
}

std::string SourcePixelTypeName(TW_UINT16 pixelType) {
    switch (pixelType) {
    case TWPT_BW:
        return "Black & White";
    case TWPT_GRAY:
        return "Greyscale";
    case TWPT_RGB:
        return "Color";
    }
    return "Pixel type " + std::to_string(pixelType);
}
