#pragma once
// GDI objects, one table for the whole process: device-independent bitmaps
// and palettes behind 32-bit handles that the program, the control library
// and every other library create, share and free alike. The objects are
// made and released by this layer's own code, so a handle stays good after
// the library that asked for it is unloaded. Bad and freed handles are
// refused; handles are never reused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// 32-bit identifiers of bitmap and palette objects, valid until DeleteObject.
using HBITMAP = uint32_t;
using HPALETTE = uint32_t;

struct TPaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};
using TPalette = std::vector<TPaletteEntry>;

// The pixel layouts of the class library's bitmaps.
enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

int BitsPerPixel(TPixelFormat format);
// Entries of an indexed format's palette (2, 16, 256); 0 for the others.
int PaletteSizeOf(TPixelFormat format);

// The pixels of one bitmap, rows top first, each padded to 4 bytes.
struct TBitmapImage {
    int width = 0;
    int height = 0;
    TPixelFormat format = TPixelFormat::pf24bit;
    TPalette palette;
    std::vector<uint8_t> bits;
    int Stride() const;
};

// Every shared image is made here, so whoever drops the last reference
// frees it with this layer's code.
std::shared_ptr<TBitmapImage> NewBitmapImage(TBitmapImage image = {});
// A new handle sharing the image (one made by NewBitmapImage).
HBITMAP AddBitmapObject(std::shared_ptr<TBitmapImage> image);
// The image of a live bitmap handle; null for any other handle.
std::shared_ptr<TBitmapImage> FindBitmapObject(HBITMAP handle);
// A new bitmap handle holding a copy of the image; the caller owns it.
HBITMAP CopyBitmapHandle(const TBitmapImage& image);

HPALETTE CreatePalette(const TPalette& entries);
// The entries of a palette handle; empty for an unknown handle.
TPalette GetPaletteEntries(HPALETTE palette);

// Frees a bitmap or palette handle; false when it is not a live handle.
bool DeleteObject(uint32_t handle);
// Live bitmap and palette handles, so tests can see that none leak.
size_t LiveGdiObjects();
