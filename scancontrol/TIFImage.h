#pragma once
// TIFF pages of the control library: a page built from a bitmap (none,
// PackBits or Group 4 coded), single- and multi-page files, the control's
// Group 4 coder, and the insertion of a page into an existing file.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Graphics.h"
#include "scancontrol/slPages.h"

class TTIFImage : public TGraphic {
public:
    // The colour map (palette pages only), then the strip.
    TMemoryStream ImageData;
    // [0]: bytes of the colour map in ImageData; [1]: bytes of the strip.
    std::array<int64_t, 2> DataSizes{};
    // Dots per inch, set by the caller after Assign; 0 or less: none.
    int32_t XDpi = 0;
    int32_t YDpi = 0;
    // 1, 4 (bilevel pages only, else stored as 1) or 32773; set before Assign.
    uint16_t Compression = 1;
    // 0 bilevel, 1 gray, 2 palette, 3 RGB.
    uint16_t PageKind = 0;
    int32_t PixelWidth = 0;
    int32_t PixelHeight = 0;
    // Indexed from 1, one element per sample.
    std::array<uint16_t, 4> BitsPerSample{};
    int32_t SampleCount = 0;
    uint16_t Photometric = 0;
    uint16_t SamplesPerPixel = 0;
    int32_t StripCount = 0;
    int32_t RowsPerStrip = 0;

    std::string ClassName() const override { return "TTIFImage"; }
    std::unique_ptr<TGraphic> Create() const override { return std::make_unique<TTIFImage>(); }
    // Rebuilds the page from a bitmap with the current Compression; any
    // other source leaves the page as it is.
    void Assign(TPersistent* source) override;
    // A whole single-page little-endian TIFF file.
    void SaveToStream(TStream& stream) override;
    void LoadFromClipboardFormat(uint16_t format, uint32_t data, HPALETTE palette) override;
    void SaveToClipboardFormat(uint16_t& format, uint32_t& data, HPALETTE& palette) override;

    // The Compression tag the page is written with.
    uint16_t StoredCompression() const;
};

class TTIFList : public TPositionedPages<TTIFImage> {};

// Appends one IFD with its values and data at the end of the stream, all
// numbers in the given byte order, and returns the position of its
// next-IFD field (written as 0). Raises EInvalidGraphic when an offset
// would not fit 32 bits.
int64_t WriteTIFFDirectory(const TTIFImage& page, TMemoryStream& stream, bool bigEndian = false);
void WriteMultiPageTIFFStream(const TTIFList& list, TMemoryStream& stream);
// The file is replaced only once the whole image is assembled.
void WriteMultiPageTIFF(const TTIFList& list, const std::string& fileName);

// ITU-T T.6 coding of a 1-bit bitmap, pixel value 1 white, MSB first,
// ending with EOFB; the palette is not consulted.
void EncodeCCITTG4(const TBitmap& bitmap, TStream& stream);

// 1 bit with the palette exactly black and white, in either order.
bool IsBilevelBitmap(const TBitmap& bitmap);
// 4 or 8 bits with every palette entry grey.
bool IsGrayBitmap(const TBitmap& bitmap);
// A bilevel bitmap whose palette is white then black gets its bits
// inverted and the palette black then white, so that index 1 is white as
// the coders expect; other bitmaps are left alone.
void NormalizeBilevelBitmap(TBitmap& bitmap);

// Puts the page into an existing TIFF file as page `position` (1 first,
// 0, negative or beyond the end: last) by appending its IFD and changing
// two links; a missing source gives a new single-page file. Names get
// ".tif" when they lack ".tif"/".tiff"; an empty destination is the
// source. Raises EInvalidGraphic "File is not TIFF format" or
// "Source file is corrupt"; the destination is written only after the
// insertion succeeded, through a temporary file.
void InsertTIFFPage(const std::string& sourceFile, const std::string& destinationFile, int32_t position,
                    const TTIFImage& page);
