/*
 * Turns bitmaps into PDF pages and holds them until the whole file is written. NewPdfDocument lays
 * down the catalog and the shared resources, AppendPdfImagePage encodes one bitmap into a stream
 * object and adds the drawing commands and the page node, and EmitPdfDocument closes the page tree
 * and writes everything. The calls must come in that order, because objects are numbered as they
 * are registered and refer to one another by number. The encoders work from the caller's params,
 * which adding a page partly rewrites.
 */
#include "pdf/PdfDocument.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "pdf/CcittCoder.h"
#include "pdf/JpegStream.h"
#include "pdf/PdfSink.h"
#include "platform/vcl/TextEncoding.h"

namespace {

// A write-only memory stream whose bytes move into the stream object that
// keeps them, so a page's compressed data is never held twice.
class TPdfByteSink : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override
    {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        data_.insert(data_.end(), bytes, bytes + count);
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin origin) override
    {
        // Data is only appended, so the current position and the end are the same place, the size
        // so far, and the offset is ignored.
        if (origin != TSeekOrigin::soCurrent && origin != TSeekOrigin::soEnd)
            throw EPDFError("Page data streams cannot seek");
        return int64_t(data_.size());
    }
    void SetSize(int64_t newSize) override { data_.resize(size_t(newSize)); }
    // The document keeps the data until it is written: no spare capacity.
    std::vector<uint8_t> Take()
    {
        data_.shrink_to_fit();
        return std::move(data_);
    }

private:
    std::vector<uint8_t> data_;
};

// Output and coder state of one CCITT image. The state carries over from row to row, so each image
// needs its own.
struct TCcittData {
    TPdfByteSink sink;
    TCcittState state;
};

int64_t OneBitRowBytes(int width)
{
    // Rounds up to whole bytes: 8 pixels take 1 byte, 10 pixels take (10 + 7) / 8 = 2. Widening
    // first keeps the addition from overflowing.
    return (int64_t(width) + 7) / 8;
}

TIVPDFNameObject* Name(const char* name)
{
    return new TIVPDFNameObject(name);
}

TIVPDFNumericObject* Number(int64_t value)
{
    return new TIVPDFNumericObject(double(value));
}

// Takes just rowBytes from each scan line, so that the rows adjoin as PDF image data requires,
// whatever the bitmap keeps after them.
std::vector<uint8_t> ConcatenatedRows(const TIVBitmap& bitmap, int64_t rowBytes)
{
    std::vector<uint8_t> rows(size_t(rowBytes) * size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memcpy(rows.data() + size_t(y) * size_t(rowBytes), bitmap.ScanLine(y), size_t(rowBytes));
    return rows;
}

// The buffers must not overlap: in place, rgb[0] would overwrite the blue byte before the last
// assignment reads it.
void BgrToRgb(const uint8_t* bgr, uint8_t* rgb, int pixels)
{
    for (int x = 0; x < pixels; ++x, bgr += 3, rgb += 3) {
        rgb[0] = bgr[2];
        rgb[1] = bgr[1];
        rgb[2] = bgr[0];
    }
}

std::vector<uint8_t> RgbRows(const TIVBitmap& bitmap)
{
    const size_t rowBytes = size_t(bitmap.Width()) * 3;
    std::vector<uint8_t> rows(rowBytes * size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        BgrToRgb(bitmap.ScanLine(y), rows.data() + size_t(y) * rowBytes, bitmap.Width());
    return rows;
}

TIVPDFStreamObject* PackBitsStream(const TIVBitmap& bitmap)
{
    // The page is coded as one block, so runs may cross row ends: a blank 16 x 4 bitmap is 8 equal
    // bytes and becomes one two-byte run plus the end byte.
    const std::vector<uint8_t> rows = ConcatenatedRows(bitmap, OneBitRowBytes(bitmap.Width()));
    // A single byte already needs 3: its length byte, the byte itself and the end byte.
    std::vector<uint8_t> packed(std::max<size_t>(2 * rows.size(), 3));
    packed.resize(size_t(PackBitsEncode(rows.data(), int64_t(rows.size()), packed.data())));
    // The worst-case room is twice the page; the document keeps only the runs.
    packed.shrink_to_fit();
    auto* stream = new TIVPDFStreamObject(std::move(packed));
    auto* filter = new TIVPDFArrayObject;
    filter->Append(Name("RunLengthDecode"));
    stream->Dictionary->Append("Filter", filter);
    return stream;
}

void StartCcittData(TCcittData& data)
{
    data.state = TCcittState();
}

// Here k must match the coder that filled the sink: -1 announces pure two-dimensional G4 rows, a
// positive value G3 data that mixes one- and two-dimensional rows. The sink is emptied by this
// call.
TIVPDFStreamObject* MakeCcittStreamObject(TCcittData& data, int k, const TIVBitmap& bitmap)
{
    auto* stream = new TIVPDFStreamObject(data.sink.Take());
    stream->Dictionary->Append("Filter", Name("CCITTFaxDecode"));
    auto* parms = new TIVPDFDictionaryObject;
    parms->Append("K", Number(k));
    parms->Append("BlackIs1", new TIVPDFBooleanObject(true));
    parms->Append("Columns", Number(bitmap.Width()));
    parms->Append("Rows", Number(bitmap.Height()));
    parms->Append("EndOfLine", new TIVPDFBooleanObject(false));
    parms->Append("Uncompressed", new TIVPDFBooleanObject(true));
    parms->Append("EncodedByteAlign", new TIVPDFBooleanObject(false));
    // Without an end-of-block pattern the reader stops after Rows lines, so Rows and Columns must
    // be those of the bitmap that was coded.
    parms->Append("EndOfBlock", new TIVPDFBooleanObject(false));
    stream->Dictionary->Append("DecodeParms", parms);
    return stream;
}

using TRowCoder = void (*)(const uint8_t*, int, TStream&, int, bool&, TCcittState&);

TIVPDFStreamObject* CcittStream(const TIVBitmap& bitmap, TRowCoder coder, int k, bool& aborting)
{
    TCcittData data;
    StartCcittData(data);
    for (int y = 0; y < bitmap.Height(); ++y)
        coder(bitmap.ScanLine(y), bitmap.Width(), data.sink, ccittFillMsbFirst, aborting, data.state);
    // The null row marks the end of the image; it has to follow the last row and precede Take.
    coder(nullptr, bitmap.Width(), data.sink, ccittFillMsbFirst, aborting, data.state);
    return MakeCcittStreamObject(data, k, bitmap);
}

// rowAt(y) returns rowBytes bytes. ColourImage passes a callback that refills a single buffer, so
// a row pointer holds only until the next call and the compressor must be done with the row when
// it returns.
template <typename RowSource>
TIVPDFStreamObject* LzwStream(const TIOParamsVals& params, int height, int64_t rowBytes, RowSource&& rowAt)
{
    TPdfByteSink sink;
    TIVLzwStatePtr state;
    for (int y = 0; y < height; ++y)
        params.LzwCompressor(rowAt(y), int(rowBytes), sink, state);
    // The closing call passes the same state as the rows, with a null row of length 0, before the
    // sink is emptied.
    params.LzwCompressor(nullptr, 0, sink, state);
    auto* stream = new TIVPDFStreamObject(sink.Take());
    stream->Dictionary->Append("Filter", Name("LZWDecode"));
    return stream;
}

TIVPDFStreamObject* OneBitImage(const TIVBitmap& bitmap, TIOParamsVals& params, bool& aborting)
{
    // JPEG does not code one-bit samples, so the page falls back to G3. The change is made in the
    // caller's params and still holds when the next page is added.
    if (params.PdfCompression == pcJpeg)
        params.PdfCompression = pcCcittG3;
    const int64_t rowBytes = OneBitRowBytes(bitmap.Width());
    TIVPDFStreamObject* stream;
    switch (params.PdfCompression) {
    case pcRunLength: stream = PackBitsStream(bitmap); break;
    case pcCcittG4: stream = CcittStream(bitmap, EncodeRowG4, -1, aborting); break;
    case pcCcittG3: stream = CcittStream(bitmap, EncodeRowG3, 1, aborting); break;
    case pcLzw:
        stream = LzwStream(params, bitmap.Height(), rowBytes, [&](int y) { return bitmap.ScanLine(y); });
        break;
    // Other settings store the rows as they are, without a Filter entry.
    default: stream = new TIVPDFStreamObject(ConcatenatedRows(bitmap, rowBytes)); break;
    }
    stream->Dictionary->Append("ColorSpace", Name("DeviceGray"));
    stream->Dictionary->Append("BitsPerComponent", Number(1));
    return stream;
}

bool IsCmykJpeg(uint8_t jpegColorSpace)
{
    return jpegColorSpace == 3 || jpegColorSpace == 4;
}

const char* DctColorSpace(uint8_t jpegColorSpace)
{
    // Both 3 and 4 give four components, 1 gives one, and other values count as RGB. The name must
    // agree with the component count inside the JPEG data.
    if (IsCmykJpeg(jpegColorSpace))
        return "DeviceCMYK";
    return jpegColorSpace == 1 ? "DeviceGray" : "DeviceRGB";
}

TIVPDFStreamObject* JpegImage(const TIVBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress)
{
    TPdfByteSink sink;
    WriteJpegStream(sink, bitmap, params, progress);
    std::vector<uint8_t> data = sink.Take();
    // WriteJpegStream returns without writing when the abort flag was already set. Raising here
    // keeps a page without image data out of the document.
    if (data.empty())
        throw EIVJpegException("JPEG compression was aborted");
    auto* stream = new TIVPDFStreamObject(std::move(data));
    stream->Dictionary->Append("Filter", Name("DCTDecode"));
    stream->Dictionary->Append("ColorSpace", Name(DctColorSpace(params.JpegColorSpace)));
    if (IsCmykJpeg(params.JpegColorSpace)) {
        // The samples are stored inverted, as in Adobe's CMYK JPEG files.
        auto* decode = new TIVPDFArrayObject;
        // Gives [1 0 1 0 1 0 1 0], which maps a stored 0 to full ink and a stored 255 to none.
        for (int component = 0; component < 4; ++component) {
            decode->Append(Number(1));
            decode->Append(Number(0));
        }
        stream->Dictionary->Append("Decode", decode);
    }
    return stream;
}

TIVPDFStreamObject* ColourImage(const TIVBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress)
{
    TIVPDFStreamObject* stream;
    // JpegImage adds its own ColorSpace, since that depends on params; the other branches deliver
    // RGB triples. Settings other than JPEG and LZW, run-length and CCITT included, store a colour
    // page uncompressed.
    if (params.PdfCompression == pcJpeg)
        stream = JpegImage(bitmap, params, progress);
    else {
        if (params.PdfCompression == pcLzw) {
            std::vector<uint8_t> rgb(size_t(bitmap.Width()) * 3);
            stream = LzwStream(params, bitmap.Height(), int64_t(rgb.size()), [&](int y) {
                BgrToRgb(bitmap.ScanLine(y), rgb.data(), bitmap.Width());
                return rgb.data();
            });
        } else
            stream = new TIVPDFStreamObject(RgbRows(bitmap));
        stream->Dictionary->Append("ColorSpace", Name("DeviceRGB"));
    }
    stream->Dictionary->Append("BitsPerComponent", Number(8));
    return stream;
}

// The matrix scales the unit square of the image to the drawn size and lifts it, because PDF
// measures y from the bottom edge. A 595 x 297 image on a page 842 high gets the offset 842 - 297
// = 545, which puts it against the top.
std::string ContentText(const TPdfDrawSize& size, int64_t pageHeight, size_t imageNumber)
{
    return "q\n" + std::to_string(size.Width) + " 0 0 " + std::to_string(size.Height) + " 0 " +
           std::to_string(pageHeight - size.Height) + " cm\n/lm" + std::to_string(imageNumber) + " Do\nQ";
}

std::string CreationDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Local time without a zone offset: a two-character prefix and 14 digits, which with the
    // terminator take 17 of the 32 bytes.
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%S", &local);
    return text;
}

// Readers take a text string as UTF-16BE when it starts with the byte-order
// mark, else as PDFDocEncoding, which agrees with UTF-8 only on ASCII.
std::string PdfTextString(const std::string& text)
{
    // For example, a lone U+00E9 becomes the bytes FE FF 00 E9.
    return IsAscii(text) ? text : "\xFE\xFF" + Utf16BigEndian(text);
}

// Texts left empty get no entry. The dictionary comes back without an object number;
// EmitPdfDocument registers it.
TIVPDFDictionaryObject* MakeInfo(const TIOParamsVals& params)
{
    auto* info = new TIVPDFDictionaryObject;
    const std::pair<const char*, const std::string*> texts[] = {
        {"Title", &params.InfoTitle},     {"Author", &params.InfoAuthor},   {"Subject", &params.InfoSubject},
        {"Keywords", &params.InfoKeywords}, {"Creator", &params.InfoCreator}, {"Producer", &params.InfoProducer},
    };
    for (const auto& [key, text] : texts)
        if (!text->empty())
            info->Append(key, new TIVPDFStringObject(PdfTextString(*text)));
    info->Append("CreationDate", new TIVPDFStringObject(CreationDate()));
    return info;
}

template <typename T>
void DeleteLastToFirst(std::vector<T*>& objects)
{
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        delete *it;
    objects.clear();
}

} // namespace

// Objects lists the same pointers without owning them, so each object is deleted through its own
// field or list. PagesRoot and Info are still null if the document was never emitted, which delete
// accepts.
TPdfDocument::~TPdfDocument()
{
    DeleteLastToFirst(Pages);
    delete Resources;
    delete Info;
    DeleteLastToFirst(Contents);
    DeleteLastToFirst(Images);
    delete PagesRoot;
    delete Catalog;
}

std::unique_ptr<TPdfDocument> NewPdfDocument()
{
    auto document = std::make_unique<TPdfDocument>();
    // The catalog must be registered first: the trailer names object 1 as the root, and
    // MakePdfPagesNode takes the front of the list for the catalog.
    document->Catalog = MakePdfCatalog(document->Objects);
    document->Resources = new TIVPDFDictionaryObject;
    // Keeps a container from deleting the dictionary, which the document's destructor frees
    // itself.
    document->Resources->NotOwned = true;
    auto* procSet = new TIVPDFArrayObject;
    procSet->Append(Name("PDF"));
    procSet->Append(Name("ImageB"));
    document->Resources->Append("ProcSet", procSet);
    document->Resources->Append("XObject", new TIVPDFDictionaryObject);
    RegisterPdfObject(document->Objects, document->Resources);
    return document;
}

void AppendPdfImagePage(TPdfDocument& document, const TIVBitmap& bitmap, TIOParamsVals& params,
                        ProgressRecord& progress)
{
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0)
        throw EPDFError("Cannot add an empty image to a PDF document");
    // Declared outside the branch because source may point to it until the page is finished.
    TIVBitmap converted;
    const TIVBitmap* source = &bitmap;
    if (bitmap.PixelFormat() != iv1g && bitmap.PixelFormat() != iv24RGB) {
        converted = bitmap.Converted24RGB();
        source = &converted;
    }
    const bool oneBit = source->PixelFormat() == iv1g;
    params.BitsPerSample = oneBit ? 1 : 8;
    params.SamplesPerPixel = oneBit ? 1 : 3;

    bool ownFlag = false;
    // The row coders need a bool to refer to, so a local one stands in when the caller supplies no
    // flag.
    bool& aborting = progress.Aborting ? *progress.Aborting : ownFlag;
    // Encoding comes before the first change to the document, and the unique_ptr holds the result
    // until Images takes it over. An encoder that raises thus leaves the lists and the numbering
    // as they were.
    std::unique_ptr<TIVPDFStreamObject> image(oneBit ? OneBitImage(*source, params, aborting)
                                                     : ColourImage(*source, params, progress));
    // Inserted at the front, ahead of the Length entry that the stream object's constructor made.
    image->Dictionary->Insert(0, "Type", Name("XObject"));
    image->Dictionary->Insert(1, "Subtype", Name("Image"));
    image->Dictionary->Append("Width", Number(source->Width()));
    image->Dictionary->Append("Height", Number(source->Height()));
    // Registering image, content and page in this order yields the numbers 3, 4 and 5 for the
    // first page.
    RegisterPdfObject(document.Objects, image.get());
    document.Images.push_back(image.release());
    // Counted after the push, so the first image is 1. The content stream and the XObject
    // dictionary both build the name from it (lm1), and the two must match for the image to be
    // found.
    const size_t imageNumber = document.Images.size();

    const TPdfDrawSize size =
        FitSizeIntoPage(source->Width(), source->Height(), params.PdfPageWidth, params.PdfPageHeight);
    const std::string text = ContentText(size, params.PdfPageHeight, imageNumber);
    auto* content = new TIVPDFStreamObject(text.data(), int64_t(text.size()));
    RegisterPdfObject(document.Objects, content);
    document.Contents.push_back(content);

    // Relies on the XObject entry made by NewPdfDocument; IndexOf would return -1 without it.
    auto* xobjects = static_cast<TIVPDFDictionaryObject*>(
        document.Resources->ValueAt(size_t(document.Resources->IndexOf("XObject"))));
    xobjects->Append("lm" + std::to_string(imageNumber),
                     new TIVPDFRefObject(document.Images.back()->ObjectNumber, 0));

    auto* mediaBox = new TIVPDFArrayObject;
    for (int64_t value : {int64_t(0), int64_t(0), int64_t(params.PdfPageWidth), int64_t(params.PdfPageHeight)})
        mediaBox->Append(Number(value));
    MakePdfPageNode(document.Objects, document.Pages, document.Resources, mediaBox, content->ObjectNumber);
}

void EmitPdfDocument(std::unique_ptr<TPdfDocument> document, TStream& stream, const TIOParamsVals& params)
{
    if (!document)
        return;
    // Completes the catalog and the pages as well, so it has to run before the body is written,
    // and once only.
    document->PagesRoot = MakePdfPagesNode(document->Objects, document->Pages);
    document->Info = MakeInfo(params);
    // Info needs its number before the trailer refers to it, and its place in the list before the
    // body is written.
    RegisterPdfObject(document->Objects, document->Info);
    TPdfCountingSink sink(stream);
    WritePdfHeader(sink);
    WritePdfBody(sink, document->Objects);
    WritePdfXrefAndTrailer(sink, document->Objects, *document->Info);
    sink.Flush();
}

void EmitSingleImagePdf(TStream& stream, const TIVBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress)
{
    std::unique_ptr<TPdfDocument> document = NewPdfDocument();
    // An error here leaves the stream untouched, as writing starts only in EmitPdfDocument.
    AppendPdfImagePage(*document, bitmap, params, progress);
    EmitPdfDocument(std::move(document), stream, params);
}

TPdfDrawSize FitSizeIntoPage(int64_t imageWidth, int64_t imageHeight, int64_t pageWidth, int64_t pageHeight)
{
    if (imageWidth <= 0 || imageHeight <= 0)
        return {};
    TPdfDrawSize size;
    // scale = min(PW / W, PH / H), compared and applied without rounding error.
    if (pageWidth * imageHeight <= pageHeight * imageWidth) {
        size.Width = pageWidth;
        size.Height = imageHeight * pageWidth / imageWidth;
    } else {
        size.Width = imageWidth * pageHeight / imageHeight;
        size.Height = pageHeight;
    }
    // Very long, thin images would truncate to 0: 10000 x 1 on a page 595 wide gives 595 / 10000 =
    // 0, raised to 1.
    size.Width = std::max<int64_t>(size.Width, 1);
    size.Height = std::max<int64_t>(size.Height, 1);
    return size;
}

// Emits each stretch of 2 to 128 equal bytes as a run and everything else as literal blocks of up
// to 128 bytes. Five bytes A A A B C become 254 A, 1 B C, 128. Empty input gives just the end
// byte.
int64_t PackBitsEncode(const uint8_t* source, int64_t length, uint8_t* destination)
{
    int64_t written = 0;
    for (int64_t j = 0; j < length;) {
        int64_t run = 1;
        while (j + run < length && run < 128 && source[j + run] == source[j])
            ++run;
        if (run >= 2) {
            // Wraps to 257 - run: 3 gives 254 and 128 gives 129, so a run never produces the end
            // byte 128.
            destination[written++] = uint8_t(1 - run);
            destination[written++] = source[j];
            j += run;
            continue;
        }
        int64_t count = 1;
        // Stops when a byte equals the one before it. The block has then taken the first byte of
        // that repeat, and the rest is examined afresh: A B B B becomes the literal A B and a run
        // of two B.
        while (j + count < length && count < 128 && source[j + count] != source[j + count - 1])
            ++count;
        destination[written++] = uint8_t(count - 1);
        std::memcpy(destination + written, source + j, size_t(count));
        written += count;
        j += count;
    }
    destination[written++] = 128;
    return written;
}
