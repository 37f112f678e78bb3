#pragma once
// The control library's image: a class-library bitmap plus its resolution
// in pixels per metre, written to BMP files that carry that resolution.
#include <cstdint>

#include "platform/vcl/Graphics.h"

class TBMPImage : public TBitmap {
public:
    // Plain values, 0 when none was given; nothing validates or converts them.
    int32_t XPelsPerMeter = 0;
    int32_t YPelsPerMeter = 0;

    std::string ClassName() const override { return "TBMPImage"; }
    std::unique_ptr<TGraphic> Create() const override { return std::make_unique<TBMPImage>(); }

    // A bitmap destination takes pixels, pixel format and palette; its own
    // resolution (when it has one) stays as it was.
    void AssignTo(TPersistent* destination) override;
    // Takes the resolution from offsets 38 and 42 of a BMP longer than 54
    // bytes, then reads the picture; the BMP starts at the stream's position.
    void LoadFromStream(TStream& stream) override;
    // 24 bits: a BMP assembled in memory and copied in one write. Other
    // formats: the class library's BMP with the resolution patched in; the
    // stream is left at the position where the file starts.
    void SaveToStream(TStream& stream) override;

    // True for a 1-, 4- or 8-bit image whose palette entries are all grey.
    bool IsGrayPalette() const;
};
