/*
 * Implements assignment between persistent objects, the common part of pictures, the bitmap class
 * and the holder that picks a picture class by file extension. A TBitmap keeps its pixels in a
 * shared image that its GDI handle also refers to; operations that replace the image build the new
 * one first, then drop the old handle, swap and call Changed. Conversion and drawing go through
 * PixelAt, which turns a stored pixel into a plain colour, and PutPixel does the reverse. TPicture
 * owns one graphic and replaces it whole, while the extension registry is shared by the process
 * and guarded by a lock.
 */
#include "platform/vcl/Graphics.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/vcl/BmpFormat.h"
#include "platform/win/Text.h"

// ---- persistent objects ----

void TPersistent::Assign(TPersistent* source)
{
    // A null source has no AssignTo to ask, so the error is raised here with "nil" as the source's
    // class. AssignError does not return.
    if (!source)
        AssignError(nullptr);
    source->AssignTo(this);
}

// The last stop of an assignment: neither side knew the other's class. The error is raised on the
// destination so that the message can name both.
void TPersistent::AssignTo(TPersistent* destination)
{
    destination->AssignError(this);
}

void TPersistent::AssignError(TPersistent* source)
{
    throw EConvertError("Cannot assign a " + (source ? source->ClassName() : std::string("nil")) + " to a " +
                        ClassName());
}

// ---- pictures ----

void TGraphic::Draw(QPainter&, const QRect&) { throw EAbstractError(); }
bool TGraphic::GetEmpty() const { throw EAbstractError(); }
int TGraphic::GetWidth() const { throw EAbstractError(); }
int TGraphic::GetHeight() const { throw EAbstractError(); }
void TGraphic::SetWidth(int) { throw EAbstractError(); }
void TGraphic::SetHeight(int) { throw EAbstractError(); }
void TGraphic::LoadFromStream(TStream&) { throw EAbstractError(); }
void TGraphic::SaveToStream(TStream&) { throw EAbstractError(); }

void TGraphic::LoadFromClipboardFormat(uint16_t, uint32_t, HPALETTE)
{
    throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::SaveToClipboardFormat(uint16_t&, uint32_t&, HPALETTE&)
{
    throw EInvalidGraphic("Unsupported clipboard format");
}

bool TGraphic::Equals(TGraphic* other)
{
    // Class names are compared first, so pictures of different classes are unequal even if they
    // look the same.
    if (!other || other->ClassName() != ClassName())
        return false;
    // Two empty pictures of one class count as equal, and an empty one never equals a filled one;
    // neither case needs saving.
    if (GetEmpty() || other->GetEmpty())
        return GetEmpty() && other->GetEmpty();
    TMemoryStream mine, theirs;
    SaveToStream(mine);
    other->SaveToStream(theirs);
    return mine.Size() == theirs.Size() && std::memcmp(mine.Memory(), theirs.Memory(), size_t(mine.Size())) == 0;
}

void TGraphic::Changed()
{
    // Set before the handler runs, so OnChange already sees Modified() as true, and a handler that
    // clears the flag has the last word.
    modified_ = true;
    if (OnChange)
        OnChange(*this);
}

void TGraphic::Progress(TProgressStage stage, int percent)
{
    if (OnProgress)
        OnProgress(*this, stage, percent);
}

void TGraphic::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName)
{
    // If SaveToStream throws, the target file has not been touched yet.
    TMemoryStream stream;
    SaveToStream(stream);
    stream.SaveToFile(fileName);
}

namespace {

struct Bgr {
    uint8_t b, g, r;
};

// The colour table a format starts with; formats without a table get an empty one. The order
// matters, because stored pixels are indexes into it.
TPalette DefaultPalette(TPixelFormat format)
{
    static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},     {128, 0, 128},   {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
    TPalette palette;
    switch (PaletteSizeOf(format)) {
    case 2: return {{0, 0, 0, 0}, {255, 255, 255, 0}};
    case 16:
        for (const auto& c : vga)
            palette.push_back({c[0], c[1], c[2], 0});
        return palette;
    case 256:
        // The 16 standard colours, a 6x6x6 colour cube and a grey ramp.
        palette = DefaultPalette(TPixelFormat::pf4bit);
        // Each channel takes six levels 51 apart, 0 to 255, which gives 216 entries after the
        // first 16.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    palette.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 0});
        // Fills the 24 places left after 232 entries with greys from 8 to 238 in steps of 10.
        for (int i = 0; palette.size() < 256; ++i)
            palette.push_back({uint8_t(8 + i * 10), uint8_t(8 + i * 10), uint8_t(8 + i * 10), 0});
        return palette;
    default: return {};
    }
}

// Bit replication, so 0 and full scale map to 0 and 255.
uint8_t Widen5(unsigned v)
{
    // The top three bits are repeated at the bottom: 16 becomes 128 | 4 = 132, and 31 becomes 248
    // | 7 = 255. A bare shift would stop at 248.
    return uint8_t(v << 3 | v >> 2);
}

// Reads one pixel of a row as a colour, whatever the format. The caller keeps x within the width,
// as there is no check here.
Bgr PixelAt(const TBitmapImage& image, const uint8_t* row, int x)
{
    switch (image.format) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
        const int bits = BitsPerPixel(image.format);
        const int perByte = 8 / bits;
        // The leftmost pixel sits in the highest bits of its byte. With 4 bits and x = 2, the byte
        // is row[1] and the shift is (2 - 1 - 0) * 4 = 4, the upper half.
        const int shift = (perByte - 1 - x % perByte) * bits;
        const size_t index = (row[x / perByte] >> shift) & ((1 << bits) - 1);
        // The colour table may be shorter than the format allows, for instance after
        // SetPaletteEntries, so an index beyond it reads as black.
        if (index >= image.palette.size())
            return {0, 0, 0};
        const TPaletteEntry& e = image.palette[index];
        return {e.peBlue, e.peGreen, e.peRed};
    }
    case TPixelFormat::pf15bit: {
        const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
        return {Widen5(v & 0x1F), Widen5(v >> 5 & 0x1F), Widen5(v >> 10 & 0x1F)};
    }
    case TPixelFormat::pf16bit: {
        const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
        // Green has six bits here, 5 to 10, so its top two bits, 9 and 10, fill the gap left by
        // the shift: 63 becomes 252 | 3 = 255.
        return {Widen5(v & 0x1F), uint8_t((v >> 5 & 0x3F) << 2 | (v >> 9 & 0x03)), Widen5(v >> 11 & 0x1F)};
    }
    case TPixelFormat::pf32bit: return {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
    default: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }
}

// Compares squared distances in RGB, which order the same way as the distances themselves. Among
// equally near entries the lowest index wins, so black in the 256-colour default table maps to
// entry 0 and not to the cube's black. An empty palette gives 0.
uint8_t NearestIndex(const TPalette& palette, Bgr c)
{
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].peRed - c.r, dg = palette[i].peGreen - c.g, db = palette[i].peBlue - c.b;
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = int(i);
            bestDistance = distance;
        }
    }
    return uint8_t(best);
}

// Stores a colour in the row's format. The cache remembers palette searches by colour and holds
// good for one palette only, so a caller must not carry it over to an image with another table.
void PutPixel(TBitmapImage& image, uint8_t* row, int x, Bgr c,
              std::unordered_map<uint32_t, uint8_t>& nearestCache)
{
    switch (image.format) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit:
    case TPixelFormat::pf8bit: {
        const uint32_t key = uint32_t(c.r) << 16 | c.g << 8 | c.b;
        auto cached = nearestCache.find(key);
        if (cached == nearestCache.end())
            cached = nearestCache.emplace(key, NearestIndex(image.palette, c)).first;
        const int bits = BitsPerPixel(image.format);
        const int perByte = 8 / bits;
        const int shift = (perByte - 1 - x % perByte) * bits;
        uint8_t& byte = row[x / perByte];
        // Clears this pixel's bits before setting them, which keeps the neighbours that share the
        // byte.
        byte = uint8_t((byte & ~(((1 << bits) - 1) << shift)) | cached->second << shift);
        return;
    }
    case TPixelFormat::pf15bit: {
        // Drops the low three bits of each channel: 132 is stored as 16, which Widen5 turns back
        // into 132, while 135 also comes back as 132.
        const unsigned v = (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        return;
    }
    case TPixelFormat::pf16bit: {
        const unsigned v = (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3;
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        return;
    }
    case TPixelFormat::pf32bit:
        row[4 * x] = c.b;
        row[4 * x + 1] = c.g;
        row[4 * x + 2] = c.r;
        row[4 * x + 3] = 0;
        return;
    default:
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
        return;
    }
}

// Sizes the zeroed buffer from the image's stride and height, so width, height and format must be
// set before the call. A size that memory or the vector cannot hold is reported as
// EOutOfResources; callers pass a new image, so their current one survives the failure.
void AllocateBits(TBitmapImage& image)
{
    try {
        image.bits.assign(size_t(image.Stride()) * size_t(image.height), 0);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    } catch (const std::length_error&) {
        throw EOutOfResources();
    }
}

// The two formats without a layout of their own become 24-bit, so setting pfDevice on a 24-bit
// bitmap changes nothing.
TPixelFormat NormalFormat(TPixelFormat format)
{
    return format == TPixelFormat::pfDevice || format == TPixelFormat::pfCustom ? TPixelFormat::pf24bit : format;
}

} // namespace

// ---- bitmaps ----

TBitmap::TBitmap() : image_(NewBitmapImage()) {}

TBitmap::~TBitmap()
{
    FreeOwnHandle();
    if (paletteHandle_)
        DeleteObject(paletteHandle_);
}

// A handle stands for the image it was registered with, so it has to go when image_ is replaced.
// Zeroing handle_ makes the next Handle() register the new image.
void TBitmap::FreeOwnHandle()
{
    if (handle_)
        DeleteObject(handle_);
    handle_ = 0;
}

void TBitmap::Assign(TPersistent* source)
{
    if (!source) {
        FreeOwnHandle();
        image_ = NewBitmapImage();
        Changed();
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        // Assigning a bitmap to itself does nothing, and OnChange is not called.
        if (bitmap == this)
            return;
        // The copy is made before anything is released, so a failure here leaves this bitmap as it
        // was. Afterwards the two bitmaps share no pixels.
        auto copy = NewBitmapImage(*bitmap->image_);
        FreeOwnHandle();
        image_ = std::move(copy);
        Changed();
        return;
    }
    // Other sources are asked through their AssignTo; a TPicture answers by calling Assign again
    // with the graphic it holds.
    TGraphic::Assign(source);
}

bool TBitmap::GetEmpty() const
{
    return image_->width == 0 || image_->height == 0;
}

void TBitmap::SetSize(int width, int height)
{
    if (width < 0 || height < 0)
        throw EInvalidGraphicOperation("Invalid image size");
    if (width == image_->width && height == image_->height)
        return;
    auto resized = NewBitmapImage();
    resized->width = width;
    resized->height = height;
    resized->format = image_->format;
    // An indexed image without a table gets the default one; for formats without a table,
    // DefaultPalette returns an empty one anyway.
    resized->palette = image_->palette.empty() ? DefaultPalette(image_->format) : image_->palette;
    AllocateBits(*resized);
    const int rows = std::min(height, image_->height);
    // The format stays the same, so rows can be copied as raw bytes up to the shorter stride,
    // without unpacking pixels. Each row's start is computed with its own image's stride, as the
    // two may differ.
    const size_t bytes = size_t(std::min(resized->Stride(), image_->Stride()));
    for (int y = 0; y < rows; ++y)
        std::memcpy(resized->bits.data() + size_t(y) * resized->Stride(),
                    image_->bits.data() + size_t(y) * image_->Stride(), bytes);
    FreeOwnHandle();
    image_ = std::move(resized);
    Changed();
}

// Each pixel is read with the old format and palette and written with the new ones, so image_ must
// stay in place until the loop is done. Going to a smaller format loses colour that converting
// back does not restore.
void TBitmap::SetPixelFormat(TPixelFormat format)
{
    format = NormalFormat(format);
    if (format == image_->format)
        return;
    auto converted = NewBitmapImage();
    converted->width = image_->width;
    converted->height = image_->height;
    converted->format = format;
    converted->palette = DefaultPalette(format);
    AllocateBits(*converted);
    // Lives for one conversion, during which the target palette is fixed; a colour that occurs
    // many times is searched for once.
    std::unordered_map<uint32_t, uint8_t> nearestCache;
    for (int y = 0; y < image_->height; ++y) {
        const uint8_t* from = image_->bits.data() + size_t(y) * image_->Stride();
        uint8_t* to = converted->bits.data() + size_t(y) * converted->Stride();
        for (int x = 0; x < image_->width; ++x)
            PutPixel(*converted, to, x, PixelAt(*image_, from, x), nearestCache);
    }
    FreeOwnHandle();
    image_ = std::move(converted);
    Changed();
}

// Changes the table inside the present image, so unlike SetSize it keeps the bitmap handle, which
// refers to that same image.
void TBitmap::SetPaletteEntries(const TPalette& palette)
{
    image_->palette = palette;
    SetPaletteModified(true);
    Changed();
}

// Makes a new palette handle on each call, so that it reflects the current table, and deletes the
// one from the call before. The bitmap owns the result: callers must neither delete it nor keep it
// past the next call. Formats without a table return 0.
HPALETTE TBitmap::GetPalette()
{
    if (PaletteSizeOf(image_->format) == 0)
        return 0;
    if (paletteHandle_)
        DeleteObject(paletteHandle_);
    paletteHandle_ = CreatePalette(image_->palette);
    return paletteHandle_;
}

void TBitmap::SetPalette(HPALETTE palette)
{
    SetPaletteEntries(GetPaletteEntries(palette));
}

uint8_t* TBitmap::ScanLine(int row)
{
    if (row < 0 || row >= image_->height)
        throw EInvalidGraphicOperation("Scan line index out of range");
    return image_->bits.data() + size_t(row) * size_t(image_->Stride());
}

const uint8_t* TBitmap::ScanLine(int row) const
{
    // Reuses the range check of the other overload, which itself changes nothing; the result is
    // const again.
    return const_cast<TBitmap*>(this)->ScanLine(row);
}

HBITMAP TBitmap::Handle()
{
    if (!handle_)
        handle_ = AddBitmapObject(image_);
    return handle_;
}

void TBitmap::SetHandle(HBITMAP handle)
{
    // Without this check, FreeOwnHandle would delete the very handle that is being taken over.
    if (handle == handle_)
        return;
    // Looked up before anything is freed, so an unknown handle raises the error with the bitmap
    // unchanged.
    auto image = FindBitmapObject(handle);
    if (!image)
        throw EInvalidGraphic("Invalid bitmap handle");
    FreeOwnHandle();
    image_ = std::move(image);
    handle_ = handle;
    Changed();
}

// Handle() makes the handle if there is none yet. It is then cleared without DeleteObject, because
// the caller now owns it, and a new empty image replaces the one that went with it.
HBITMAP TBitmap::ReleaseHandle()
{
    const HBITMAP handle = Handle();
    handle_ = 0;
    image_ = NewBitmapImage();
    return handle;
}

void TBitmap::LoadFromStream(TStream& stream)
{
    // The stream is read in full before the old image is dropped, so a failed read keeps the
    // current picture.
    auto image = NewBitmapImage(ReadBmp(stream));
    FreeOwnHandle();
    image_ = std::move(image);
    Changed();
}

void TBitmap::SaveToStream(TStream& stream)
{
    WriteBmp(*image_, stream);
}

constexpr uint16_t CF_BITMAP = 2;

void TBitmap::LoadFromClipboardFormat(uint16_t format, uint32_t data, HPALETTE)
{
    auto found = format == CF_BITMAP ? FindBitmapObject(data) : nullptr;
    if (!found)
        throw EInvalidGraphic("Unsupported clipboard format");
    // The pixels are copied because the handle belongs to someone else: later edits here do not
    // reach its image, and handle_ stays 0 until Handle() is called.
    auto copy = NewBitmapImage(*found);
    FreeOwnHandle();
    image_ = std::move(copy);
    Changed();
}

void TBitmap::SaveToClipboardFormat(uint16_t& format, uint32_t& data, HPALETTE& palette)
{
    format = CF_BITMAP;
    // Hands out a handle separate from handle_, so this bitmap keeps its own; the palette is
    // reported as 0.
    data = CopyBitmapHandle(*image_);
    palette = 0;
}

// Builds a separate image pixel by pixel through PixelAt, so indexed and 15- or 16-bit formats
// need no case here. Later changes to the bitmap do not show in the result.
QImage TBitmap::ToQImage() const
{
    QImage result(image_->width, image_->height, QImage::Format_RGB32);
    for (int y = 0; y < image_->height; ++y) {
        const uint8_t* row = image_->bits.data() + size_t(y) * image_->Stride();
        auto* to = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < image_->width; ++x) {
            const Bgr c = PixelAt(*image_, row, x);
            to[x] = qRgb(c.r, c.g, c.b);
        }
    }
    return result;
}

void TBitmap::Draw(QPainter& canvas, const QRect& rect)
{
    if (!GetEmpty())
        canvas.drawImage(rect, ToQImage());
}

// ---- picture holder and registry ----

namespace {

struct FileFormat {
    std::string description;
    std::string className;
    TGraphicFactory factory;
};

// Created on the first call, so classes can register during static initialisation in any order and
// "bmp" is already there. Callers hold FileFormatsLock while they use the map.
std::map<std::string, FileFormat>& FileFormats()
{
    static std::map<std::string, FileFormat> formats{
        {"bmp", {"Bitmaps", "TBitmap", [] { return std::make_unique<TBitmap>(); }}}};
    return formats;
}

std::mutex& FileFormatsLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const std::string& className, TGraphicFactory factory)
{
    std::lock_guard guard(FileFormatsLock());
    // Keys are kept in lower case, as the lookups expect. Registering an extension again replaces
    // its earlier entry.
    FileFormats()[LowerCase(extension)] = {description, className, std::move(factory)};
}

void TPicture::UnregisterGraphicClass(const std::string& className)
{
    std::lock_guard guard(FileFormatsLock());
    // One class may serve several extensions; all of its entries go.
    std::erase_if(FileFormats(), [&](const auto& entry) { return entry.second.className == className; });
}

std::string TPicture::FileFormatDescription(const std::string& extension)
{
    std::lock_guard guard(FileFormatsLock());
    auto found = FileFormats().find(LowerCase(extension));
    return found == FileFormats().end() ? std::string() : found->second.description;
}

void TPicture::LoadFromFile(const std::string& fileName)
{
    // Searching for both characters finds whichever comes last, so a dot in a directory name is
    // not taken for an extension: "a.b/c" gives "", while "a/c.BMP" gives "BMP".
    const auto dot = fileName.find_last_of("./");
    const std::string extension = dot != std::string::npos && fileName[dot] == '.' ? fileName.substr(dot + 1) : "";
    TGraphicFactory factory;
    {
        // The factory is copied out under the lock and called after it is released. Loading a file
        // then does not hold up other users of the registry, and a factory may use the registry
        // itself without locking twice.
        std::lock_guard guard(FileFormatsLock());
        auto found = FileFormats().find(LowerCase(extension));
        if (found != FileFormats().end())
            factory = found->second.factory;
    }
    if (!factory)
        throw EInvalidGraphic("Unknown picture file extension (." + extension + ")");
    // The file is loaded into a new object first, so an error leaves the present graphic in place.
    auto graphic = factory();
    graphic->LoadFromFile(fileName);
    graphic_ = std::move(graphic);
}

void TPicture::SaveToFile(const std::string& fileName)
{
    // A picture without a graphic writes no file and raises no error.
    if (graphic_)
        graphic_->SaveToFile(fileName);
}

// Accepts another picture, whose graphic is used, or a graphic itself; other classes go to the
// base method, which asks their AssignTo. Null or an empty picture clears this one.
void TPicture::Assign(TPersistent* source)
{
    if (!source) {
        graphic_.reset();
        return;
    }
    TGraphic* graphic = dynamic_cast<TGraphic*>(source);
    if (auto* picture = dynamic_cast<TPicture*>(source))
        graphic = picture->graphic_.get();
    else if (!graphic) {
        TPersistent::Assign(source);
        return;
    }
    if (!graphic) {
        graphic_.reset();
        return;
    }
    // Create gives an object of the source's own class, whatever this picture held before. The
    // copy is finished before graphic_ is replaced, which also keeps assigning a picture to itself
    // sound.
    auto copy = graphic->Create();
    copy->Assign(graphic);
    graphic_ = std::move(copy);
}

void TPicture::AssignTo(TPersistent* destination)
{
    // Lets a bitmap take its content from a picture: the destination is offered the graphic
    // inside. With none to offer, the base method raises the assignment error.
    if (graphic_)
        destination->Assign(graphic_.get());
    else
        TPersistent::AssignTo(destination);
}
