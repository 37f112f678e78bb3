/*
 * Compresses a bitmap into a JPEG stream through the JPEG library and turns failures inside its C
 * callbacks into C++ exceptions once its frames are gone. WriteJpegStream makes a 24-bit copy if
 * needed, installs the error hooks and calls Compress, which configures the library, writes the
 * markers and feeds one row at a time. Output gathers in a buffer that the destination callbacks
 * pass to the stream. One abort flag, the caller's if it gave one, is shared by the error hook,
 * the stream writer and the row loop. After Compress returns, WriteJpegStream decides from the
 * recorded state what to throw.
 */
#include "pdf/JpegStream.h"

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// The message list of the library's 6b release with its format values left out.
const char* const kMessages[] = {
    "Bogus message code ?", // 0
    "Sorry, there are legal restrictions on arithmetic coding", // 1
    "ALIGN_TYPE is wrong, please fix", // 2
    "MAX_ALLOC_CHUNK is wrong, please fix", // 3
    "Bogus buffer control mode", // 4
    "Invalid component ID ? in SOS", // 5
    "DCT coefficient out of range", // 6
    "IDCT output block size ? not supported", // 7
    "Bogus Huffman table definition", // 8
    "Bogus input colorspace", // 9
    "Bogus JPEG colorspace", // 10
    "Bogus marker length", // 11
    "Wrong JPEG library version: library is ?, caller expects ?", // 12
    "Sampling factors too large for interleaved scan", // 13
    "Invalid memory pool code ?", // 14
    "Unsupported JPEG data precision ?", // 15
    "Invalid progressive parameters Ss=? Se=? Ah=? Al=?", // 16
    "Invalid progressive parameters at scan script entry ?", // 17
    "Bogus sampling factors", // 18
    "Invalid scan script at entry ?", // 19
    "Improper call to JPEG library in state ?", // 20
    "JPEG parameter struct mismatch: library thinks size is ?, caller expects ?", // 21
    "Bogus virtual array access", // 22
    "Buffer passed to JPEG library is too small", // 23
    "Suspension not allowed here", // 24
    "CCIR601 sampling not implemented yet", // 25
    "Too many color components: ?, max ?", // 26
    "Unsupported color conversion request", // 27
    "Bogus DAC index ?", // 28
    "Bogus DAC value 0x?", // 29
    "Bogus DHT index ?", // 30
    "Bogus DQT index ?", // 31
    "Empty JPEG image (DNL not supported)", // 32
    "Read from EMS failed", // 33
    "Write to EMS failed", // 34
    "Didn't expect more than one scan", // 35
    "Input file read error", // 36
    "Output file write error --- out of disk space?", // 37
    "Fractional sampling not implemented yet", // 38
    "Huffman code size table overflow", // 39
    "Missing Huffman code table entry", // 40
    "Maximum supported image dimension is ? pixels", // 41
    "Empty input file", // 42
    "Premature end of input file", // 43
    "Cannot transcode due to multiple use of quantization table ?", // 44
    "Scan script does not transmit all data", // 45
    "Invalid color quantization mode change", // 46
    "Requested features are incompatible", // 47
    "Requested feature was omitted at compile time", // 48
    "Backing store not supported", // 49
    "Huffman table was not defined", // 50
    "JPEG datastream contains no image", // 51
    "Quantization table was not defined", // 52
    "Not a JPEG file: starts with ?", // 53
    "Insufficient memory (case ?)", // 54
    "Cannot quantize more than ? color components", // 55
    "Cannot quantize to fewer than ? colors", // 56
    "Cannot quantize to more than ? colors", // 57
    "Invalid JPEG file structure: two SOF markers", // 58
    "Invalid JPEG file structure: missing SOS marker", // 59
    "Unsupported JPEG process: SOF type ?", // 60
    "Invalid JPEG file structure: two SOI markers", // 61
    "Invalid JPEG file structure: SOS before SOF", // 62
    "Failed to create temporary file ?", // 63
    "Read failed on temporary file", // 64
    "Seek failed on temporary file", // 65
    "Write failed on temporary file --- out of disk space?", // 66
    "Application transferred too few scanlines", // 67
    "Unsupported marker type ?", // 68
    "Virtual array controller messed up", // 69
    "Image too wide for this implementation", // 70
    "Read from XMS failed", // 71
    "Write to XMS failed", // 72
    "", // 73
    "", // 74
    "Caution: quantization tables are too coarse for baseline JPEG", // 75
    "Adobe APP14 marker: version ?, flags ? ?, transform ?", // 76
    "Unknown APP0 marker (not JFIF), length ?", // 77
    "Unknown APP14 marker (not Adobe), length ?", // 78
    "Define Arithmetic Table ?: ?", // 79
    "Define Huffman Table ?", // 80
    "Define Quantization Table ?  precision ?", // 81
    "Define Restart Interval ?", // 82
    "Freed EMS handle ?", // 83
    "Obtained EMS handle ?", // 84
    "End Of Image", // 85
    "?", // 86
    "JFIF APP0 marker: version ?.?, density ?x?  ?", // 87
    "Warning: thumbnail image size does not match data length ?", // 88
    "JFIF extension marker: type ?, length ?", // 89
    "with ? x ? thumbnail image", // 90
    "Miscellaneous marker ?, length ?", // 91
    "Unexpected marker ?", // 92
    "?", // 93
    "Quantizing to ? = ?*?*? colors", // 94
    "Quantizing to ? colors", // 95
    "Selected ? colors for quantization", // 96
    "At marker ?, recovery action ?", // 97
    "RST?", // 98
    "Smoothing not supported with nonstandard sampling ratios", // 99
    "Start Of Frame ?: width=?, height=?, components=?", // 100
    "Component ?: ?hx?v q=?", // 101
    "Start of Image", // 102
    "Start Of Scan: ? components", // 103
    "Component ?: dc=? ac=?", // 104
    "Ss=?, Se=?, Ah=?, Al=?", // 105
    "Closed temporary file ?", // 106
    "Opened temporary file ?", // 107
    "JFIF extension marker: JPEG-compressed thumbnail image, length ?", // 108
    "JFIF extension marker: palette thumbnail image, length ?", // 109
    "JFIF extension marker: RGB thumbnail image, length ?", // 110
    "Unrecognized component IDs ? ? ?, assuming YCbCr", // 111
    "Freed XMS handle ?", // 112
    "Obtained XMS handle ?", // 113
    "Unknown Adobe color transform code ?", // 114
    "Inconsistent progression sequence for component ? coefficient ?", // 115
    "Corrupt JPEG data: ? extraneous bytes before marker ?", // 116
    "Corrupt JPEG data: premature end of data segment", // 117
    "Corrupt JPEG data: bad Huffman code", // 118
    "Warning: unknown JFIF revision number ?.?", // 119
    "Premature end of JPEG file", // 120
    "Corrupt JPEG data: found marker ? instead of RST?", // 121
    "Invalid SOS parameters for sequential JPEG", // 122
    "Application transferred too many scanlines", // 123
};
// Upper bound for JpegMessageText; the table is indexed directly by code, so entries must keep
// their positions, the empty ones included.
constexpr int kMessageCount = int(sizeof kMessages / sizeof kMessages[0]);
constexpr size_t kDestBufferSize = 65536;
// Used when the abort flag was raised without any library error code.
constexpr const char* kAbortedText = "Operation aborted";

// pub must stay the first member: the library knows only a pointer to it, and JpegErrorExit casts
// that pointer back to the whole struct.
struct TJpegErrorMgr {
    jpeg_error_mgr pub;
    bool* aborting;
    std::jmp_buf jump;
    int errorCode; // of the last error exit, -1 without one (warnings also set pub.msg_code)
};

// As with the error manager, pub must come first because the callbacks cast cinfo->dest back to
// this type. The failure fields are only recorded during library calls and are examined by
// WriteJpegStream after Compress has returned.
struct TJpegStreamDest {
    jpeg_destination_mgr pub;
    TStream* stream;
    bool* aborting;
    JOCTET* buffer;
    bool shortWrite;
    std::exception_ptr failure; // an error the stream raised inside a library call
};

// No C++ exception may cross the library's frames: errors leave through the jump.
void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<TJpegErrorMgr*>(cinfo->err);
    if (err->aborting)
        *err->aborting = true;
    err->errorCode = cinfo->err->msg_code;
    // The library raises this from jpeg_finish_compress when rows are lacking. Returning here lets
    // that call go on, and the stored code with the abort flag makes WriteJpegStream throw
    // afterwards.
    if (cinfo->err->msg_code == JERR_TOO_LITTLE_DATA)
        return;
    // The library does not expect its error exit to return, so control goes back to the setjmp in
    // Compress, which must still be on the stack.
    std::longjmp(err->jump, 1);
}

// Level -1 marks a warning, which is just counted; trace messages have level 0 or more and are
// dropped.
void JpegEmitMessage(j_common_ptr cinfo, int msgLevel)
{
    if (msgLevel == -1)
        ++cinfo->err->num_warnings;
}

// Replaces the library's default, which prints to stderr.
void JpegOutputMessage(j_common_ptr) {}

// Leaves the library's text buffer unwritten; message texts come from JpegMessageText instead.
void JpegFormatMessage(j_common_ptr, char*) {}

// jpeg_start_compress calls this. It leaves errorCode alone, which belongs to the error exit only.
void JpegResetErrorMgr(j_common_ptr cinfo)
{
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

// Returns false on a short write or an error of the stream, which is kept.
bool WriteToStream(TJpegStreamDest& dest, size_t count) noexcept
{
    try {
        if (dest.stream->Write(dest.buffer, int64_t(count)) == int64_t(count))
            return true;
        // No exception was raised here, so the short write is noted for WriteJpegStream to report.
        dest.shortWrite = true;
    } catch (...) {
        // Only the first exception is kept, since a library call may flush the buffer again after
        // a failure.
        if (!dest.failure)
            dest.failure = std::current_exception();
    }
    *dest.aborting = true;
    return false;
}

// Called by jpeg_start_compress. The buffer comes from the image pool, so the library releases it
// and no path has to free it.
void StreamDestInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TJpegStreamDest*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                   JPOOL_IMAGE, kDestBufferSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kDestBufferSize;
}

boolean StreamDestEmpty(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TJpegStreamDest*>(cinfo->dest);
    // The library calls this when the buffer is full and expects all of it to be written, whatever
    // the two pub fields say at that moment.
    WriteToStream(*dest, kDestBufferSize);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kDestBufferSize;
    // TRUE even after a failed write: FALSE would ask the library to suspend and retry later. The
    // failure stops the row loop through the abort flag instead.
    return TRUE;
}

// Called by jpeg_finish_compress for the partly filled last buffer. With 65000 bytes still free,
// 65536 - 65000 = 536 bytes are written; an empty buffer causes no write.
void StreamDestTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<TJpegStreamDest*>(cinfo->dest);
    const size_t count = kDestBufferSize - dest->pub.free_in_buffer;
    if (count > 0)
        WriteToStream(*dest, count);
}

void SetStreamDest(j_compress_ptr cinfo, TJpegStreamDest& dest, TStream& stream, bool& aborting)
{
    dest.pub.init_destination = StreamDestInit;
    dest.pub.empty_output_buffer = StreamDestEmpty;
    dest.pub.term_destination = StreamDestTerm;
    dest.stream = &stream;
    dest.aborting = &aborting;
    // Stays null until StreamDestInit runs inside jpeg_start_compress.
    dest.buffer = nullptr;
    dest.shortWrite = false;
    cinfo->dest = &dest.pub;
}

// The buffer belongs to the compressor's pool and goes with it.
void FreeStreamDest(j_compress_ptr cinfo)
{
    cinfo->dest = nullptr;
}

// Owns the library state of one call; the compressor is destroyed on every path.
struct TJpegCompressor {
    // Zeroed so that the destructor also works when jpeg_create_compress failed early: with a null
    // memory manager, jpeg_destroy_compress frees nothing.
    jpeg_compress_struct cinfo{};
    TJpegErrorMgr err{};
    TJpegStreamDest dest{};
    ~TJpegCompressor()
    {
        FreeStreamDest(&cinfo);
        jpeg_destroy_compress(&cinfo);
    }
};

// Both values take four-component CMYK rows; 4 differs only in that the library stores them as
// YCCK.
bool IsCmykInput(uint8_t colorSpace)
{
    return colorSpace == 3 || colorSpace == 4;
}

J_COLOR_SPACE JpegColorSpaceOf(uint8_t colorSpace)
{
    switch (colorSpace) {
    case 1: return JCS_GRAYSCALE;
    case 2: return JCS_YCbCr;
    case 3: return JCS_CMYK;
    case 4: return JCS_YCCK;
    default: return JCS_RGB;
    }
}

UINT16 Density(int32_t dpi)
{
    // The JFIF density field has 16 bits, so only the low 16 are kept: 300 stays 300, and 0
    // selects the default.
    return dpi == 0 ? UINT16(TIOParamsVals::DefaultDPI) : UINT16(dpi & 0xFFFF);
}

// The order matters. jpeg_set_defaults needs the input colour space and overwrites most other
// settings, and jpeg_set_colorspace resets the sampling factors, so both run before the individual
// parameters are applied.
void ApplySettings(jpeg_compress_struct& cinfo, const TIVBitmap& bitmap, const TIOParamsVals& params)
{
    cinfo.image_width = JDIMENSION(bitmap.Width());
    cinfo.image_height = JDIMENSION(bitmap.Height());
    const bool cmyk = IsCmykInput(params.JpegColorSpace);
    // Rows stay in the bitmap's blue, green, red order; the library reorders them.
    cinfo.input_components = cmyk ? 4 : 3;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    const J_COLOR_SPACE target = JpegColorSpaceOf(params.JpegColorSpace);
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, target);
    cinfo.density_unit = 1;
    cinfo.X_density = Density(params.HorzDPI);
    cinfo.Y_density = Density(params.VertDPI);
    // Values above 2 keep the library's default method.
    if (params.JpegDctMethod <= 2)
        cinfo.dct_method = params.JpegDctMethod == 0   ? JDCT_ISLOW
                           : params.JpegDctMethod == 1 ? JDCT_IFAST
                                                       : JDCT_FLOAT;
    cinfo.optimize_coding = params.JpegOptimize ? TRUE : FALSE;
    cinfo.smoothing_factor = params.JpegSmoothing;
    jpeg_set_quality(&cinfo, params.JpegQuality, TRUE);
    // Luma factors relative to 1x1 chroma: 0 halves chroma horizontally (2x1), 1 halves it both
    // ways (2x2), 2 keeps it full (1x1). Larger values keep the library's 2x2.
    if (target == JCS_YCbCr && params.JpegSubsampling <= 2) {
        static const int kSampling[3][2] = {{2, 1}, {2, 2}, {1, 1}};
        cinfo.comp_info[0].h_samp_factor = kSampling[params.JpegSubsampling][0];
        cinfo.comp_info[0].v_samp_factor = kSampling[params.JpegSubsampling][1];
    }
    if (target == JCS_YCbCr)
        for (int c = 1; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    // jpeg_set_colorspace turns the JFIF header off for CMYK, and without that header the density
    // values would not be written.
    if (target == JCS_CMYK)
        cinfo.write_JFIF_header = TRUE;
    // Comes last because the scan script is built from the component count and colour space set
    // above.
    if (params.JpegProgressive)
        jpeg_simple_progression(&cinfo);
}

// Must run after jpeg_start_compress and before the first row, otherwise the library raises a
// state error. Sorting changes the caller's list in place. APP14 is skipped because the library
// writes its own Adobe marker where the colour space calls for one.
void WriteMarkers(jpeg_compress_struct& cinfo, TIVMarkerList& markers)
{
    markers.Sort();
    for (const TIVMarkerList::Marker& marker : markers)
        if (marker.Type != JPEG_APP0 + 14)
            jpeg_write_marker(&cinfo, marker.Type, marker.Data.data(), unsigned(marker.Data.size()));
}

// Calls the handler only when the whole percentage changes. With 300 rows, row 1 reports 0
// (lastPercent starts at -1), row 2 nothing and row 3 reports 1.
void ReportRow(ProgressRecord& progress, int height, int& lastPercent)
{
    if (!progress.Progress)
        return;
    const int percent = int(progress.RowsDone * 100 / height);
    if (percent != lastPercent) {
        progress.Progress(progress.Sender, percent);
        lastPercent = percent;
    }
}

// The library part of a call. Returns false when the library left through its
// error exit; no object with a destructor lives in this frame.
bool Compress(TJpegCompressor& c, TStream& stream, const TIVBitmap& bitmap, TIOParamsVals& params,
              ProgressRecord& progress, bool& aborting, uint8_t* scratch)
{
    // A longjmp from JpegErrorExit arrives here with a nonzero value. Locals changed since are not
    // read; what the caller needs is in c.
    if (setjmp(c.err.jump))
        return false;
    // This clears the struct except for the error manager pointer, so the destination can only be
    // set afterwards.
    jpeg_create_compress(&c.cinfo);
    SetStreamDest(&c.cinfo, c.dest, stream, aborting);
    // The caller had already aborted: nothing is written, and WriteJpegStream returns without
    // throwing.
    if (aborting)
        return true;
    ApplySettings(c.cinfo, bitmap, params);
    jpeg_start_compress(&c.cinfo, TRUE);
    WriteMarkers(c.cinfo, params.JpegMarkers);
    const int height = bitmap.Height();
    const bool cmyk = IsCmykInput(params.JpegColorSpace);
    progress.PercentPerRow = 100.0 / height;
    progress.RowsDone = 0;
    int lastPercent = -1;
    // The library advances next_scanline itself. A failed buffer flush or a stop request raises
    // the flag and ends the loop.
    while (int(c.cinfo.next_scanline) < height && !aborting) {
        const uint8_t* pixels = bitmap.ScanLine(int(c.cinfo.next_scanline));
        if (cmyk)
            IVConvertBGRToCMYK(pixels, scratch, bitmap.Width());
        // The cast only satisfies the library's signature; it does not write to input rows.
        JSAMPROW row = cmyk ? scratch : const_cast<JSAMPROW>(pixels);
        progress.RowsDone += jpeg_write_scanlines(&c.cinfo, &row, 1);
        ReportRow(progress, height, lastPercent);
    }
    // Writes the remaining data and the end marker. After an abort it is skipped, and the bytes
    // already written stay in the stream.
    if (!aborting)
        jpeg_finish_compress(&c.cinfo);
    // True only means that no jump occurred; an abort or failed write still has to be checked by
    // the caller.
    return true;
}

} // namespace

// Code 36 gives "Input file read error", while 124 or -1 lies outside the table and gives
// "Corrupted".
std::string JpegMessageText(int code)
{
    return code >= 0 && code < kMessageCount ? kMessages[code] : "Corrupted";
}

void WriteJpegStream(TStream& stream, const TIVBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress)
{
    bool ownFlag = false;
    bool& aborting = progress.Aborting ? *progress.Aborting : ownFlag;
    TIVBitmap converted;
    const TIVBitmap* source = &bitmap;
    // Works on a copy, so the caller's bitmap keeps its format.
    if (bitmap.PixelFormat() != iv24RGB) {
        converted = bitmap.Converted24RGB();
        source = &converted;
    }
    // Empty images end here without an exception, just with the flag set; this also keeps the
    // divisions by the height in Compress away from zero.
    if (source->Width() == 0 || source->Height() == 0 || source->PixelFormat() != iv24RGB) {
        aborting = true;
        return;
    }
    // Four bytes per pixel for CMYK rows. It lives in this frame because a longjmp out of Compress
    // must not skip its destructor.
    std::vector<uint8_t> scratch(IsCmykInput(params.JpegColorSpace) ? size_t(source->Width()) * 4 : 0);
    TJpegCompressor c;
    // Fills in every hook, so the replacements have to follow it.
    c.cinfo.err = jpeg_std_error(&c.err.pub);
    c.err.pub.error_exit = JpegErrorExit;
    c.err.pub.emit_message = JpegEmitMessage;
    c.err.pub.output_message = JpegOutputMessage;
    c.err.pub.format_message = JpegFormatMessage;
    c.err.pub.reset_error_mgr = JpegResetErrorMgr;
    c.err.aborting = &aborting;
    c.err.errorCode = -1;
    // Remembered so that an abort requested before the call is not reported as an error.
    const bool wasAborting = aborting;
    if (!Compress(c, stream, *source, params, progress, aborting, scratch.data()))
        throw EIVJpegException(JpegMessageText(c.err.errorCode));
    // Rethrown only now that no library frame is on the stack; the caller gets the stream's own
    // exception.
    if (c.dest.failure)
        std::rethrow_exception(c.dest.failure);
    if (c.dest.shortWrite)
        throw EIVJpegException(JpegMessageText(JERR_FILE_WRITE));
    // Set by a library error that returned (too few scanlines), or by the
    // caller's progress handler, which asked to stop.
    if (aborting && !wasAborting)
        throw EIVJpegException(c.err.errorCode >= 0 ? JpegMessageText(c.err.errorCode) : kAbortedText);
}
