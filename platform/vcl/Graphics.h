#pragma once
// The class library's picture framework: persistent objects that assign to
// each other, abstract pictures (TGraphic), device-independent bitmaps
// (TBitmap) with palettes and scan lines, bitmap and palette handles, and
// the registry that maps file extensions to picture classes. The handles
// and the pixels behind them live in the process's GDI table.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Errors.h"
#include "platform/vcl/Streams.h"
#include "platform/win/Exception.h"
#include "platform/win/GdiObjects.h"

class QPainter;
class QRect;
class QImage;

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual std::string ClassName() const = 0;
    // Copies the source into this object; without a way to, asks the
    // source's AssignTo, whose default raises EConvertError
    // "Cannot assign a <source class> to a <destination class>".
    virtual void Assign(TPersistent* source);
    virtual void AssignTo(TPersistent* destination);

protected:
    [[noreturn]] void AssignError(TPersistent* source);
};

enum class TProgressStage { psStarting, psRunning, psEnding };

class TGraphic : public TPersistent {
public:
    using TProgressEvent = std::function<void(TGraphic& sender, TProgressStage stage, int percent)>;

    // The virtual constructor: a new empty picture of the same class.
    virtual std::unique_ptr<TGraphic> Create() const = 0;

    // Operations a picture class must provide; the defaults raise EAbstractError.
    virtual void Draw(QPainter& canvas, const QRect& rect);
    virtual bool GetEmpty() const;
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual void SetWidth(int width);
    virtual void SetHeight(int height);
    virtual void LoadFromStream(TStream& stream);
    virtual void SaveToStream(TStream& stream);

    virtual HPALETTE GetPalette() { return 0; }
    virtual void SetPalette(HPALETTE) {}
    // True when both pictures save to the same bytes.
    virtual bool Equals(TGraphic* other);
    virtual void Changed();
    // Picture data as embedded in a form's stream: the saved picture.
    virtual void ReadData(TStream& stream) { LoadFromStream(stream); }
    virtual void WriteData(TStream& stream) { SaveToStream(stream); }
    virtual void LoadFromClipboardFormat(uint16_t format, uint32_t data, HPALETTE palette);
    virtual void SaveToClipboardFormat(uint16_t& format, uint32_t& data, HPALETTE& palette);

    bool Empty() const { return GetEmpty(); }
    int Width() const { return GetWidth(); }
    int Height() const { return GetHeight(); }

    void LoadFromFile(const std::string& fileName);
    // The picture is saved to memory first, then replaces the file in one step.
    void SaveToFile(const std::string& fileName);

    bool Modified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }
    bool PaletteModified() const { return paletteModified_; }
    void SetPaletteModified(bool modified) { paletteModified_ = modified; }

    std::function<void(TGraphic& sender)> OnChange;
    TProgressEvent OnProgress;

protected:
    void Progress(TProgressStage stage, int percent);

private:
    bool modified_ = false;
    bool paletteModified_ = false;
};

class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    std::string ClassName() const override { return "TBitmap"; }
    std::unique_ptr<TGraphic> Create() const override { return std::make_unique<TBitmap>(); }
    // A bitmap source copies pixels, format and palette; nullptr empties.
    void Assign(TPersistent* source) override;

    void Draw(QPainter& canvas, const QRect& rect) override;
    bool GetEmpty() const override;
    int GetWidth() const override { return image_->width; }
    int GetHeight() const override { return image_->height; }
    void SetWidth(int width) override { SetSize(width, image_->height); }
    void SetHeight(int height) override { SetSize(image_->width, height); }
    // Reads an uncompressed BMP of 1 to 32 bits from the stream's position.
    void LoadFromStream(TStream& stream) override;
    // Writes a BMP: file header, 40-byte information header, one colour
    // table entry per palette colour, rows bottom-up padded to 4 bytes.
    void SaveToStream(TStream& stream) override;
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE palette) override;
    void LoadFromClipboardFormat(uint16_t format, uint32_t data, HPALETTE palette) override;
    void SaveToClipboardFormat(uint16_t& format, uint32_t& data, HPALETTE& palette) override;

    // Keeps the overlapping pixels; new pixels are 0.
    void SetSize(int width, int height);
    TPixelFormat PixelFormat() const { return image_->format; }
    // Converts the pixels; an indexed target gets its default palette and
    // every pixel the nearest entry of it.
    void SetPixelFormat(TPixelFormat format);

    const TPalette& Palette() const { return image_->palette; }
    // Replaces the colour table without touching pixel values.
    void SetPaletteEntries(const TPalette& palette);

    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;
    int Stride() const { return image_->Stride(); }

    // The bitmap handle of this image, made on first use and owned by the bitmap.
    HBITMAP Handle();
    // Takes over the image of a handle made by another bitmap's ReleaseHandle.
    void SetHandle(HBITMAP handle);
    // Gives the image's handle to the caller and leaves this bitmap empty.
    HBITMAP ReleaseHandle();

    // For drawing and the clipboard; 32-bit RGB.
    QImage ToQImage() const;
    const TBitmapImage& Image() const { return *image_; }

private:
    void FreeOwnHandle();

    std::shared_ptr<TBitmapImage> image_;
    HBITMAP handle_ = 0;
    HPALETTE paletteHandle_ = 0;
};

// Image data that several pictures share; they hold it by shared_ptr,
// which is the reference count.
class TSharedImage {
public:
    virtual ~TSharedImage() = default;

protected:
    virtual void FreeHandle() {}
};

// The picture registry: which picture class loads which file extension.
using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

class TPicture : public TPersistent {
public:
    std::string ClassName() const override { return "TPicture"; }
    void Assign(TPersistent* source) override;

    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> graphic) { graphic_ = std::move(graphic); }
    // Picks the picture class registered for the file's extension; an
    // unknown extension raises EInvalidGraphic "Unknown picture file extension (.ext)".
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const std::string& className, TGraphicFactory factory);
    static void UnregisterGraphicClass(const std::string& className);
    // The description registered for an extension (without dot, any case), or "".
    static std::string FileFormatDescription(const std::string& extension);

    void AssignTo(TPersistent* destination) override;

private:
    std::unique_ptr<TGraphic> graphic_;
};
