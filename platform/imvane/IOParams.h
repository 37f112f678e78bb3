#pragma once
// Image-output parameters: the per-image record whose fields choose how an
// image is written (PDF compression, JPEG settings, page size, document texts).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imvane/Lzw.h"

enum TPdfCompression : uint8_t {
    pcNone = 0,
    pcRunLength = 1,
    pcCcittG4 = 2,
    pcCcittG3 = 3,
    pcJpeg = 4,
    pcLzw = 5,
};

// How the TIFF writer compresses a grey or colour page (bilevel pages are
// always CCITT Group 4).
enum TIOTiffCompression : uint8_t {
    ioTIFF_UNCOMPRESSED = 0,
    ioTIFF_PACKBITS = 1,
    ioTIFF_LZW = 2,
    ioTIFF_G4FAX = 3, // bilevel only: a grey or colour page asked for it gets LZW
    ioTIFF_JPEG = 4,  // with JpegQuality
};

// File types a record can name after a load or save.
enum : int32_t {
    ioUnknown = 0,
    ioTIFF = 1,
    ioJPEG = 2,
    ioBMP = 3,
    ioPDF = 18,
};

// JPEG markers to write into a stream: a marker code (0xE1 for APP1, ...) and its data.
class TIVMarkerList {
public:
    struct Marker {
        uint8_t Type = 0;
        std::vector<uint8_t> Data;
    };

    void Add(uint8_t type, std::vector<uint8_t> data) { markers_.push_back({type, std::move(data)}); }
    void Clear() { markers_.clear(); }
    int Count() const { return int(markers_.size()); }
    const Marker& operator[](int index) const { return markers_[size_t(index)]; }
    // The order markers are written in: by marker code, equal codes as added.
    void Sort();

    auto begin() const { return markers_.begin(); }
    auto end() const { return markers_.end(); }

private:
    std::vector<Marker> markers_;
};

class TIOParamsVals {
public:
    // A record of an image I/O object gets the pack's default resolution;
    // any other record keeps 0 dots per inch.
    explicit TIOParamsVals(bool belongsToIO = false);

    void ResetIOParamsDefaults();
    bool BelongsToIO() const { return belongsToIO_; }

    // Image description, filled by the loaders.
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerSample = 8;
    int32_t SamplesPerPixel = 3;
    int32_t HorzDPI = 0;
    int32_t VertDPI = 0;
    int32_t ImageIndex = 0; // page of a multi-page file
    int32_t ImageCount = 0; // pages of the file last read
    std::string FileName;
    int32_t FileType = ioUnknown;

    TIVLzwCompressor LzwCompressor = IVLzwCompress;

    uint8_t JpegColorSpace = 2;
    int32_t JpegQuality = 80;
    uint8_t JpegDctMethod = 0;
    uint8_t JpegSubsampling = 1;
    bool JpegOptimize = false;
    int32_t JpegSmoothing = 0;
    bool JpegProgressive = false;
    TIVMarkerList JpegMarkers;

    int32_t PdfPageWidth = 595;
    int32_t PdfPageHeight = 842;
    TPdfCompression PdfCompression = pcCcittG4;
    TIOTiffCompression TiffCompression = ioTIFF_UNCOMPRESSED;
    std::string InfoTitle;
    std::string InfoAuthor;
    std::string InfoSubject;
    std::string InfoKeywords;
    std::string InfoCreator;
    std::string InfoProducer;

    static constexpr int32_t DefaultDPI = 300;

private:
    struct FieldDefaults {};
    // Only the member initialisers: the defaults ResetIOParamsDefaults restores.
    explicit TIOParamsVals(FieldDefaults) {}

    bool belongsToIO_ = false;
};
