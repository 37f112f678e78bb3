#pragma once
// The control library's JPEG picture: JPEG data (shared between pictures
// assigned from one another) and, when needed, its decoded image; JFIF
// density; the IPTC, Exif and ICC metadata of a loaded file, written back
// when it is saved.
#include <cstdint>
#include <memory>

#include "platform/vcl/Graphics.h"
#include "scancontrol/bmpimage.h"
#include "scancontrol/jpegexif.h"
#include "scancontrol/jpegicc.h"
#include "scancontrol/jpegiptc.h"

class EJPEG : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

class TJPEGExtraData : public TSharedImage {
public:
    // From the first byte (SOI); nullptr when there is none.
    std::unique_ptr<TMemoryStream> Data;
    int32_t Height = 0;
    int32_t Width = 0;
    uint8_t Gray = 0;
    // Dots per inch; 0 means none.
    uint16_t XDensity = 0;
    uint16_t YDensity = 0;
};

class TJPEGImageExtra : public TGraphic {
public:
    TJPEGImageExtra();
    ~TJPEGImageExtra() override;

    std::string ClassName() const override { return "TJPEGImageExtra"; }
    std::unique_ptr<TGraphic> Create() const override { return std::make_unique<TJPEGImageExtra>(); }

    // Another JPEG picture: share its data (and, when it has a decoded
    // image, copy that, its density and the metadata). A bitmap: taken as
    // the image to compress, a TBMPImage's resolution becoming the density.
    void Assign(TPersistent* source) override;
    // A bitmap receives the decoded image; a TBMPImage also the density as
    // pixels per metre.
    void AssignTo(TPersistent* destination) override;
    void Draw(QPainter& canvas, const QRect& rect) override;
    bool Equals(TGraphic* other) override;
    bool GetEmpty() const override;
    int GetWidth() const override;
    int GetHeight() const override;
    HPALETTE GetPalette() override;
    void SetPalette(HPALETTE palette) override;
    // Raise EInvalidGraphicOperation "Cannot change the size of a JPEG image".
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    // A 4-byte count, then that many bytes of JPEG data.
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) override;
    // Reads JPEG data from the stream's position to its end.
    void LoadFromStream(TStream& stream) override;
    // Writes the data with the metadata segments and the density.
    void SaveToStream(TStream& stream) override;
    void LoadFromClipboardFormat(uint16_t format, uint32_t data, HPALETTE palette) override;
    void SaveToClipboardFormat(uint16_t& format, uint32_t& data, HPALETTE& palette) override;

    void EnsureCompressed();
    void Compress();
    // nullptr when the picture holds no JPEG data.
    TMemoryStream* DataStream() const { return shared_->Data.get(); }
    // Replaces the data with count bytes of the stream and reads its header
    // and metadata; the picture is unchanged when that fails.
    void ReadStream(int64_t count, TStream& stream);
    // Decodes the data on first use; empty without data.
    TBMPImage& DecodedBitmap();
    void FreeBitmap();

    uint16_t XDensity() const { return shared_->XDensity; }
    uint16_t YDensity() const { return shared_->YDensity; }
    // Keeps the low 16 bits.
    void SetXDensity(uint32_t density) { shared_->XDensity = uint16_t(density); }
    void SetYDensity(uint32_t density) { shared_->YDensity = uint16_t(density); }

    // Settings with setters of their own.
    uint8_t Quality = 90;
    bool Grayscale = false;
    // Set by a load when the file has several scans; used when compressing.
    bool ProgressiveSave = false;
    // Settings that keep their defaults: full-size, smoothed, floating-point
    // decoding to 24 bits, no intermediate passes.
    static constexpr uint8_t BlockSmoothing = 1;
    static constexpr uint8_t OutputFormat = 0;
    static constexpr uint8_t ShowPasses = 0;
    static constexpr uint8_t FastDecode = 0;
    static constexpr uint8_t ScaleShift = 0;

    // Of the last loaded data: 0 YCbCr, 1 CMYK or YCCK, 2 gray, 3 RGB, 4 other.
    uint8_t ColorSpaceCode = 0;
    int32_t EstimatedQuality = 0;
    double QualityVariance = 0;

    // Metadata of a loaded file; written back by SaveToStream.
    TFileInfo FileInfo;
    TExif Exif;
    TICCProfile ICCProfile;
    // APP2 ICC chunks are read and written only when set.
    bool ICCEnabled = false;

private:
    friend struct JpegProgressHook;

    void ConvertToGray();
    void ReadMetadata();
    // Exif resolution replaces a JFIF density of exactly 1.
    void TakeExifResolution();
    std::unique_ptr<TBMPImage> Decode();
    // The data with this picture's metadata segments in place of old ones.
    std::vector<uint8_t> DataWithMetadata();

    std::shared_ptr<TJPEGExtraData> shared_;
    std::unique_ptr<TBMPImage> bitmap_;
    HPALETTE palette_ = 0;
};
