/*
 * Draws the virtual scanner's test page as a DIB in memory or as a BMP file. The page is never
 * stored: PaperColour answers which colour lies at a point given in inches, and VscanRenderDib
 * asks it once per pixel, so a different resolution or frame samples the same paper. Each colour
 * then passes through Adjust for brightness and contrast, and PutPixel encodes it in the requested
 * depth. VscanRenderBmpFile puts a file header before that DIB. Depths must be ones VscanDrawsBits
 * accepts, as the renderer does not check them.
 */
#include "platform/twaindsm/VscanPage.h"

#include "platform/twaindsm/TwainRecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrid{190, 215, 250};
constexpr Rgb kPatches[] = {{220, 30, 30}, {30, 170, 60}, {30, 60, 220}, {0, 200, 220},
                            {210, 40, 180}, {245, 220, 20}, {0, 0, 0}, {128, 128, 128}};

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost column.
struct Glyph {
    char letter;
    uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {30, 17, 17, 17, 17, 17, 30}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 17, 10, 4, 4, 4}},    {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'-', {0, 0, 0, 31, 0, 0, 0}}};

const Glyph* GlyphFor(char letter) {
    for (const Glyph& glyph : kFont)
        if (glyph.letter == letter) return &glyph;
    // Characters without a glyph, such as the space, draw nothing.
    return nullptr;
}

// Whether the text starting at (x0, y0) with glyph pixels of `cell` inches
// covers the paper point (x, y).
bool TextCovers(std::string_view text, double x0, double y0, double cell, double x, double y) {
    const double column = (x - x0) / cell;
    const double row = (y - y0) / cell;
    // Negative values are refused before the casts, which round towards zero and would turn -0.5
    // into column 0.
    if (column < 0 || row < 0 || row >= 7) return false;
    // Each character takes six columns, five of glyph and one of gap. With x0 0.6 and cell 0.04, x
    // 0.95 is column 8: the second character's third column, read from bit 2.
    const size_t index = static_cast<size_t>(column) / 6;
    const int inGlyph = static_cast<int>(column) % 6;
    if (index >= text.size() || inGlyph == 5) return false;
    const Glyph* glyph = GlyphFor(text[index]);
    return glyph && (glyph->rows[static_cast<int>(row)] >> (4 - inGlyph) & 1);
}

constexpr std::string_view kProse =
    "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS ";

struct Paper {
    int page;
    std::string label;        // "PAGE n"
    double width, height;     // inches
    double hairX, hairY;      // a line at least one pixel wide, inches
};

// Exactly one pixel, the one whose centre lies within a pixel after the line.
bool NearLine(double value, double spacing, double pixel) { return std::fmod(value, spacing) < pixel; }

// Four bands centred 0.25 inches inside the paper's edges. They reach 0.02 inches to either side,
// or a whole pixel where that is more, so that the border still shows at low resolutions: at 20
// dpi a pixel is 0.05 inches.
bool InBorder(const Paper& paper, double x, double y) {
    const double inset = 0.25, wide = std::max(0.02, paper.hairX);
    const double high = std::max(0.02, paper.hairY);
    const bool insideX = x >= inset && x <= paper.width - inset;
    const bool insideY = y >= inset && y <= paper.height - inset;
    return (insideY && (std::fabs(x - inset) < wide || std::fabs(x - (paper.width - inset)) < wide)) ||
           (insideX && (std::fabs(y - inset) < high || std::fabs(y - (paper.height - inset)) < high));
}

bool InProse(const Paper& paper, double x, double y) {
    constexpr double kTop = 3.0, kLine = 0.3, kCell = 0.025;
    if (y < kTop || y > paper.height - 1.0 || x < 0.6 || x > paper.width - 0.6) return false;
    const int line = static_cast<int>((y - kTop) / kLine);
    // Built once: this runs for every pixel of the page.
    static const std::string twice = std::string(kProse) + std::string(kProse);
    const size_t start = static_cast<size_t>(line * 7 + paper.page * 3) % kProse.size();
    return TextCovers(std::string_view(twice).substr(start, 70), 0.6, kTop + line * kLine, kCell, x, y);
}

// The first match wins, so the order is the stacking order: text and patches cover the border, and
// the grid shows only where nothing else is drawn.
Rgb PaperColour(const Paper& paper, double x, double y) {
    if (TextCovers(paper.label, 0.6, 0.45, 0.04, x, y)) return kBlack;
    if (TextCovers("LEAFMINT VIRTUAL SCANNER", 0.6, 0.9, 0.02, x, y)) return kBlack;
    // Eight patches of 0.8 inches; the limits on x keep the index within kPatches. x 2.3 gives
    // index 2.
    if (y >= 1.3 && y < 2.0 && x >= 0.6 && x < 0.6 + 8 * 0.8)
        return kPatches[static_cast<int>((x - 0.6) / 0.8)];
    if (y >= 2.2 && y < 2.6 && x >= 0.6 && x < 7.0) {
        // Sixteen grey steps of 0.4 inches, from 0 to 15 * 17 = 255. x 3.1 is step 6, level 102.
        const auto level = static_cast<uint8_t>(static_cast<int>((x - 0.6) / 0.4) * 17);
        return {level, level, level};
    }
    if (InProse(paper, x, y)) return kBlack;
    if (InBorder(paper, x, y)) return kBlack;
    if (NearLine(x, 0.5, paper.hairX) || NearLine(y, 0.5, paper.hairY)) return kGrid;
    return kWhite;
}

uint8_t Adjust(uint8_t value, const VscanPageRequest& request) {
    // Contrast and brightness count in thousandths. Contrast stretches around the middle value
    // 128, then brightness shifts: 200 with contrast 500 and brightness -250 becomes 72 * 1.5 +
    // 128 - 32 = 204.
    const double gain = 1.0 + request.contrast / 1000.0;
    const double shifted = (value - 128.0) * gain + 128.0 + request.brightness * 128.0 / 1000.0;
    // Clamped before the cast, since converting a double outside the range of uint8_t is
    // undefined.
    return static_cast<uint8_t>(std::clamp(shifted, 0.0, 255.0));
}

Rgb Adjust(Rgb colour, const VscanPageRequest& request) {
    return {Adjust(colour.r, request), Adjust(colour.g, request), Adjust(colour.b, request)};
}

// The weights add up to 1000, so white stays exactly 255.
uint8_t Luma(Rgb c) { return static_cast<uint8_t>((c.r * 299 + c.g * 587 + c.b * 114) / 1000); }

int NaturalBits(int pixelType) { return pixelType == 0 ? 1 : pixelType == 1 ? 8 : 24; }

// A depth of 0 in the shape means the usual one for the pixel type.
int BitsOf(const VscanPageRequest& request) {
    return request.shape.bits ? request.shape.bits : NaturalBits(request.pixelType);
}

// Must give the same count for the palette, the pixel indices and the BMP's pixel offset. Above 8
// bits there is no palette; a colorsUsed of 0 or beyond what the depth can index gives the full
// one, so 4 bits with 300 gives 16.
uint32_t PaletteEntries(const VscanPageRequest& request) {
    const int bits = BitsOf(request);
    if (bits > 8) return 0;
    const uint32_t full = 1u << bits;
    return request.shape.colorsUsed && request.shape.colorsUsed < full ? request.shape.colorsUsed : full;
}

// Palette as grey levels from black to white, 1-bit optionally reversed.
std::vector<uint8_t> PaletteLevels(const VscanPageRequest& request) {
    const uint32_t entries = PaletteEntries(request);
    std::vector<uint8_t> levels;
    // The single-entry case is split off because the formula would divide by zero.
    for (uint32_t i = 0; i < entries; ++i)
        levels.push_back(entries == 1 ? 0 : static_cast<uint8_t>(i * 255 / (entries - 1)));
    if (entries == 2 && request.shape.whiteFirst) std::reverse(levels.begin(), levels.end());
    return levels;
}

uint32_t IndexFor(uint8_t luma, const VscanPageRequest& request, uint32_t entries) {
    if (request.pixelType == 0 || entries == 2) {
        // The index follows the palette's order: black is 0 normally and 1 when white comes first.
        const bool black = luma < request.threshold;
        return black == request.shape.whiteFirst ? 1 : 0;
    }
    // Rounds to the nearest level. With 4 entries luma 100 gives (300 + 127) / 255 = 1, which is
    // level 85.
    return (luma * (entries - 1) + 127) / 255;
}

void PutPixel(uint8_t* row, int32_t x, int bits, Rgb colour, const VscanPageRequest& request,
              uint32_t entries) {
    switch (bits) {
    case 24:
        row[x * 3] = colour.b, row[x * 3 + 1] = colour.g, row[x * 3 + 2] = colour.r;
        return;
    case 32:
        row[x * 4] = colour.b, row[x * 4 + 1] = colour.g, row[x * 4 + 2] = colour.r, row[x * 4 + 3] = 0;
        return;
    case 16: {
        // Five bits per channel with red highest, stored low byte first on any host.
        const uint16_t packed = static_cast<uint16_t>((colour.r >> 3) << 10 | (colour.g >> 3) << 5 | colour.b >> 3);
        row[x * 2] = packed & 0xFF, row[x * 2 + 1] = packed >> 8;
        return;
    }
    }
    const uint32_t index = IndexFor(Luma(colour), request, entries);
    const int perByte = 8 / bits;
    // The leftmost pixel takes the highest bits: at 4 bits, x 3 goes into the low half of byte 1.
    const int shift = (perByte - 1 - x % perByte) * bits;
    // The bits are or-ed in, so the row must start zeroed and each pixel be written once.
    row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | index << shift);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// An inch is 0.0254 metres, so 300 dpi becomes 11811.
int32_t PelsPerMeter(double dpi) { return static_cast<int32_t>(std::lround(dpi * 10000.0 / 254.0)); }

}  // namespace

bool VscanDrawsBits(long bits) {
    constexpr long kDrawn[] = {0, 1, 2, 4, 8, 16, 24, 32};
    return std::find(std::begin(kDrawn), std::end(kDrawn), bits) != std::end(kDrawn);
}

VscanImageSize VscanPixelSize(const VscanPageRequest& request) {
    const auto width = static_cast<int32_t>(std::lround((request.right - request.left) * request.dpiX));
    const auto height = static_cast<int32_t>(std::lround((request.bottom - request.top) * request.dpiY));
    // At least one pixel each way, so an empty frame still yields an image.
    return {std::max(width, 1), std::max(height, 1)};
}

std::vector<uint8_t> VscanRenderDib(const VscanPageRequest& request) {
    const VscanImageSize size = VscanPixelSize(request);
    const int bits = BitsOf(request);
    // Rows are padded to four bytes: 10 pixels at 24 bits need 30 bytes and take 32.
    const size_t stride = (static_cast<size_t>(size.width) * bits + 31) / 32 * 4;
    const std::vector<uint8_t> levels = PaletteLevels(request);
    // At least 40 bytes are set aside for the header copied in below, while biSize carries the
    // requested size as it is. The extra bytes of a larger header stay zero.
    const size_t header = std::max<uint32_t>(request.shape.headerSize, 40);
    const size_t pixels = header + levels.size() * 4;
    std::vector<uint8_t> dib(pixels + stride * size.height, 0);

    TW_DIBHEADER info{};
    info.biSize = request.shape.headerSize;
    info.biWidth = size.width;
    // A negative height marks rows stored from the top down.
    info.biHeight = request.shape.topDown ? -size.height : size.height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<TW_UINT16>(bits);
    info.biSizeImage = static_cast<TW_UINT32>(stride * size.height);
    // A negative pelsPerMeter asks for the value derived from the dpi; zero is written as it
    // stands.
    info.biXPelsPerMeter = request.shape.pelsPerMeter >= 0 ? request.shape.pelsPerMeter : PelsPerMeter(request.dpiX);
    info.biYPelsPerMeter = request.shape.pelsPerMeter >= 0 ? request.shape.pelsPerMeter : PelsPerMeter(request.dpiY);
    // Written as requested, not as the count of entries that follow: 0 at 4 bits still comes with
    // 16 entries.
    info.biClrUsed = request.shape.colorsUsed;
    std::memcpy(dib.data(), &info, sizeof info);
    for (size_t i = 0; i < levels.size(); ++i)
        Put32(dib, header + i * 4, levels[i] * 0x010101u);

    const Paper paper{request.pageNumber, "PAGE " + std::to_string(request.pageNumber), request.paperWidth,
                      request.paperHeight, 1.0 / request.dpiX, 1.0 / request.dpiY};
    for (int32_t y = 0; y < size.height; ++y) {
        // y counts from the top of the picture. Bottom-up storage mirrors it, so in 100 rows y 0
        // is stored as row 99.
        const int32_t stored = request.shape.topDown ? y : size.height - 1 - y;
        uint8_t* row = dib.data() + pixels + stride * stored;
        // Samples the pixel's centre, offset by the frame's start: with top 1 at 100 dpi, row 0
        // reads the paper at 1.005 inches. NearLine depends on centres to hit one pixel per line.
        const double paperY = request.top + (y + 0.5) / request.dpiY;
        for (int32_t x = 0; x < size.width; ++x) {
            const double paperX = request.left + (x + 0.5) / request.dpiX;
            PutPixel(row, x, bits, Adjust(PaperColour(paper, paperX, paperY), request), request,
                     static_cast<uint32_t>(levels.size()));
        }
    }
    return dib;
}

std::vector<uint8_t> VscanRenderBmpFile(const VscanPageRequest& request) {
    const std::vector<uint8_t> dib = VscanRenderDib(request);
    // Must match the header size VscanRenderDib uses, or the pixel offset below would point to the
    // wrong place.
    const size_t header = std::max<uint32_t>(request.shape.headerSize, 40);
    std::vector<uint8_t> file(14 + dib.size(), 0);
    file[0] = 'B', file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    // Pixels follow the file header, the DIB header and the palette: 14 + 40 + 256 * 4 = 1078 for
    // a full 8-bit palette.
    Put32(file, 10, static_cast<uint32_t>(14 + header + PaletteEntries(request) * 4));
    std::memcpy(file.data() + 14, dib.data(), dib.size());
    return file;
}
