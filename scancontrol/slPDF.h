#pragma once
// The control library's PDF document: image pages encoded once when added
// (JPEG, or Group 4 for 1-bit bitmaps), written as a new PDF 1.2 file or
// inserted into an existing file by an incremental update.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Streams.h"
#include "scancontrol/bmpimage.h"
#include "scancontrol/slPages.h"

class EPDFError : public Exception {
public:
    using Exception::Exception;
};

// Kinds of encoded page.
enum : uint8_t { pkCcittG4 = 0, pkJpegRgb = 1, pkJpegGray = 2 };

class TPDFImage {
public:
    TMemoryStream Data;  // the encoded image, first byte to last
    int32_t PageWidth = 0;  // points
    int32_t PageHeight = 0;
    int32_t ImageWidth = 0;  // pixels
    int32_t ImageHeight = 0;
    uint8_t Kind = pkCcittG4;
};

class TImageList : public TPositionedPages<TPDFImage> {};

// Page size in points from the pixel size and resolution, rounded half up;
// a resolution of 0 or less gives the pixel size. Raises EPDFError for a
// size past the 32-bit range.
void SetPDFPageSize(TPDFImage& page, const TBMPImage& bitmap);

class TslPDF {
public:
    TImageList Pages;
    std::string Producer, Title, Keywords, Author, Subject;

    void AddJPEGPage(const TBMPImage& bitmap, uint32_t position, uint8_t quality);
    void AddCCITTPage(const TBMPImage& bitmap, uint32_t position);
    void Clear() { Pages.Clear(); }
    int32_t PageCount() const { return Pages.Count(); }

    // The file is replaced only once the whole document is assembled.
    void SaveToFile(const std::string& fileName) const;
    void WriteNewFile(TStream& destination) const;
    // Inserts the first page into an existing file by an incremental
    // update, written to the destination (which may be the source) only
    // after the result has been read back and checked. Nothing happens
    // when the source does not exist.
    void InsertIntoFile(const std::string& sourceFile, const std::string& destinationFile,
                        int32_t position) const;
};

// Appends the page to the PDF file held in the stream as page `position`
// (1 first; 0, negative or past the end: last). Raises EPDFError.
void InsertPageIntoPDF(TMemoryStream& source, const TPDFImage& page, int32_t position);
