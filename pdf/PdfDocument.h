#pragma once
// PDF 1.4 documents of one image per page, kept in memory from NewPdfDocument
// to EmitPdfDocument. Each page is compressed when it is added, and only its
// compressed data is kept until the file is written in one pass.
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/PdfObjects.h"
#include "pdf/ProgressRecord.h"
#include "platform/imvane/IOParams.h"
#include "platform/imvane/IVBitmap.h"
#include "platform/vcl/Streams.h"

// Object numbers: 1 catalog, 2 resources; page i has 3i (image), 3i + 1
// (content stream) and 3i + 2 (page); the page tree and the document
// information follow at finish.
struct TPdfDocument {
    TPdfDocument() = default;
    TPdfDocument(const TPdfDocument&) = delete;
    TPdfDocument& operator=(const TPdfDocument&) = delete;
    ~TPdfDocument();

    TPdfObjectList Objects; // not owning
    std::vector<TIVPDFDictionaryObject*> Pages;
    std::vector<TIVPDFStreamObject*> Images;
    std::vector<TIVPDFStreamObject*> Contents;
    TIVPDFDictionaryObject* Resources = nullptr; // shared by every page
    TIVPDFDictionaryObject* Catalog = nullptr;
    TIVPDFDictionaryObject* PagesRoot = nullptr; // made at finish
    TIVPDFDictionaryObject* Info = nullptr;      // made at finish
};

std::unique_ptr<TPdfDocument> NewPdfDocument();

// Adds one page showing the bitmap, fitted into PdfPageWidth x PdfPageHeight
// at the top left. Sets params.BitsPerSample and SamplesPerPixel from the
// pixel format and turns a PdfCompression of 4 into 3 for one-bit pages.
// A bitmap of another format is read through a converted copy. An empty
// bitmap raises EPDFError; an encoder error propagates and leaves the page
// out, the document keeping its earlier pages.
void AppendPdfImagePage(TPdfDocument& document, const TIVBitmap& bitmap, TIOParamsVals& params,
                        ProgressRecord& progress);

// Adds the page tree and the document information (texts of params as they
// are now), writes the whole file and frees the document, also when writing
// fails. The stream sees large writes only and no seek beyond one position
// query at the start.
void EmitPdfDocument(std::unique_ptr<TPdfDocument> document, TStream& stream, const TIOParamsVals& params);

void EmitSingleImagePdf(TStream& stream, const TIVBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress);

struct TPdfDrawSize {
    int64_t Width = 0;
    int64_t Height = 0;
};
// The image scaled with its aspect kept to fill the page's width or height,
// whichever limits it (truncated, at least 1). Exact integer arithmetic; a
// zero-size image gives 0 x 0.
TPdfDrawSize FitSizeIntoPage(int64_t imageWidth, int64_t imageHeight, int64_t pageWidth, int64_t pageHeight);

// PackBits run-length coding with the end-of-data byte 128; destination holds
// at least 2 * length bytes (3 when length < 2). Returns the bytes written.
int64_t PackBitsEncode(const uint8_t* source, int64_t length, uint8_t* destination);
