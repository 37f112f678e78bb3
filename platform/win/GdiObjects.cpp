/*
 * Keeps bitmaps and palettes in one mutex-guarded table, so a number names at most one live object
 * of either kind. Lookups copy the entry out under the lock. For a bitmap that copy is a shared
 * pointer, so the holders see the same pixels and keep them alive after the handle is deleted; a
 * palette is copied whole.
 */
#include "platform/win/GdiObjects.h"

#include <map>
#include <optional>
#include <mutex>
#include <variant>

namespace {

using GdiObject = std::variant<std::shared_ptr<TBitmapImage>, TPalette>;

struct GdiTable {
    std::mutex lock;
    std::map<uint32_t, GdiObject> objects;
    uint32_t next = 0x100;

    uint32_t Add(GdiObject object)
    {
        std::lock_guard guard(lock);
        // Zero is never handed out, and numbers still in use are passed over should the counter
        // wrap.
        while (next == 0 || objects.count(next))
            ++next;
        objects.emplace(next, std::move(object));
        return next++;
    }
    template <typename T> std::optional<T> Find(uint32_t handle)
    {
        std::lock_guard guard(lock);
        auto found = objects.find(handle);
        // The stored type must match too: a palette's handle given to FindBitmapObject is refused
        // like an unknown one.
        if (found == objects.end() || !std::holds_alternative<T>(found->second))
            return std::nullopt;
        return std::get<T>(found->second);
    }
};

GdiTable& Gdi()
{
    static GdiTable table;
    return table;
}

} // namespace

int BitsPerPixel(TPixelFormat format)
{
    switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    // The 15-bit format still occupies two whole bytes per pixel.
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf32bit: return 32;
    default: return 24;
    }
}

int PaletteSizeOf(TPixelFormat format)
{
    const int bits = BitsPerPixel(format);
    return bits <= 8 ? 1 << bits : 0;
}

int TBitmapImage::Stride() const
{
    // Widened to 64 bits before multiplying, so a large width cannot overflow. Five 8-bit pixels
    // are 40 bits, which round up to 8 bytes.
    return int((int64_t(width) * BitsPerPixel(format) + 31) / 32 * 4);
}

std::shared_ptr<TBitmapImage> NewBitmapImage(TBitmapImage image)
{
    return std::make_shared<TBitmapImage>(std::move(image));
}

HBITMAP AddBitmapObject(std::shared_ptr<TBitmapImage> image)
{
    return Gdi().Add(std::move(image));
}

std::shared_ptr<TBitmapImage> FindBitmapObject(HBITMAP handle)
{
    return Gdi().Find<std::shared_ptr<TBitmapImage>>(handle).value_or(nullptr);
}

HBITMAP CopyBitmapHandle(const TBitmapImage& image)
{
    // Copies the pixels and palette, so later changes to either image do not show in the other.
    return AddBitmapObject(NewBitmapImage(image));
}

HPALETTE CreatePalette(const TPalette& entries)
{
    return Gdi().Add(entries);
}

TPalette GetPaletteEntries(HPALETTE palette)
{
    return Gdi().Find<TPalette>(palette).value_or(TPalette());
}

bool DeleteObject(uint32_t handle)
{
    // Declared outside the locked scope so that a large image is freed after the lock is released.
    GdiObject freed;
    {
        std::lock_guard guard(Gdi().lock);
        auto found = Gdi().objects.find(handle);
        if (found == Gdi().objects.end())
            return false;
        freed = std::move(found->second);
        Gdi().objects.erase(found);
    }
    return true;
}

size_t LiveGdiObjects()
{
    std::lock_guard guard(Gdi().lock);
    return Gdi().objects.size();
}
