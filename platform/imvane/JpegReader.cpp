/*
 * Decodes the rest of a stream as JPEG into a 24-bit bitmap, with libjpeg kept behind a plain-data
 * job. IVReadJpeg loads the bytes, points a DecodeJob at them and at a local bitmap, and calls
 * Decode. Decode reads the header, gets memory through allocate, then fills the rows top to bottom
 * through scanLine. A libjpeg error jumps back into Decode, which cleans up and returns false;
 * IVReadJpeg then throws, and the caller's bitmap keeps its old content.
 */
#include "platform/imvane/JpegReader.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/vcl/DecodeLimits.h"
#include "platform/win/Rounding.h"

namespace {

// Everything the C-style decoder needs, in plain data: libjpeg leaves it by
// longjmp, so no object with a destructor may live in its frames.
struct DecodeJob {
    const uint8_t* data;
    size_t size;
    // Gives rows for the decoded image, or null when it cannot be held; never throws.
    uint8_t* (*allocate)(void* context, int width, int height);
    uint8_t* (*scanLine)(void* context, int row);
    void* context;
    // Raw density fields of the header; DpiOf turns them into dots per inch.
    int densityUnit;
    int xDensity;
    int yDensity;
    char message[JMSG_LENGTH_MAX];
};

// base must stay the first member, because ErrorExit casts libjpeg's pointer to it back to the
// whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf exitPoint;
};

// libjpeg requires that error_exit does not return, so control goes to the setjmp in Decode, which
// then yields 1.
void ErrorExit(j_common_ptr info)
{
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->exitPoint, 1);
}

// A stream that ends early is damage, not something to paint grey.
void EmitMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        ErrorExit(info);
    // Other warnings are counted and decoding goes on; trace messages (level 0 and up) are
    // dropped.
    if (level < 0)
        ++info->err->num_warnings;
}

// Expands grey, or reduces CMYK by scaling each colour with black. With adobeInverted, 255 means
// no ink: v = 200, k = 128 give 200 * 128 / 255 = 100. Without it the same inks are v = 55, k =
// 127 and give the same 100.
void ToBgr(const uint8_t* source, uint8_t* target, JDIMENSION width, int components, bool adobeInverted)
{
    for (JDIMENSION x = 0; x < width; ++x, source += components, target += 3) {
        if (components == 1) {
            std::memset(target, source[0], 3);
            continue;
        }
        const int k = source[3];
        for (int c = 0; c < 3; ++c) {
            const int v = source[c];
            target[2 - c] = uint8_t(adobeInverted ? v * k / 255 : (255 - v) * (255 - k) / 255);
        }
    }
}

// Returns false with job->message set when libjpeg reports an error.
bool Decode(DecodeJob* job)
{
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.emit_message = EmitMessage;
    // Volatile because it changes after setjmp; otherwise its value would be indeterminate after
    // the longjmp.
    uint8_t* volatile scratch = nullptr;
    if (setjmp(errors.exitPoint)) {
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), job->message);
        jpeg_destroy_decompress(&cinfo);
        std::free(scratch);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
    jpeg_read_header(&cinfo, TRUE);
    const bool fourComponents = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK but not to RGB, so ToBgr does the last step for both.
    cinfo.out_color_space = fourComponents ? JCS_CMYK : cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGR;
    job->densityUnit = cinfo.density_unit;
    job->xDensity = cinfo.X_density;
    job->yDensity = cinfo.Y_density;
    if (!job->allocate(job->context, int(cinfo.image_width), int(cinfo.image_height))) {
        std::snprintf(job->message, sizeof job->message, "JPEG image of %u x %u pixels is too large",
                      cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    if (components != 3)
        scratch = static_cast<uint8_t*>(std::malloc(size_t(cinfo.output_width) * size_t(components)));
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* row = job->scanLine(job->context, int(cinfo.output_scanline));
        JSAMPROW target = components == 3 ? row : scratch;
        // This call advances output_scanline, so the row has to be fetched before it.
        jpeg_read_scanlines(&cinfo, &target, 1);
        if (components != 3)
            ToBgr(scratch, row, cinfo.output_width, components, cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(scratch);
    return true;
}

int DpiOf(int unit, int density)
{
    if (unit == 1)
        return density;
    // Dots per centimetre: 118 * 2.54 = 299.72 gives 300. Unit 0 states only an aspect ratio and
    // ends as 0.
    if (unit == 2)
        return int(Round(density * 2.54));
    return 0;
}

} // namespace

void IVReadJpeg(TStream& stream, TIVBitmap& bitmap, TIOParamsVals& params)
{
    const int64_t length = stream.Size() - stream.Position();
    if (length <= 0)
        throw EIVImageError("Invalid JPEG data: empty");
    std::vector<uint8_t> data(static_cast<size_t>(length));
    stream.ReadBuffer(data.data(), length);

    TIVBitmap decoded;
    DecodeJob job{};
    job.data = data.data();
    job.size = data.size();
    job.context = &decoded;
    job.allocate = [](void* context, int width, int height) -> uint8_t* {
        // Multiplied in 64 bits, since 65535 x 65535 would overflow an int.
        if (int64_t(width) * height > MaxDecodedPixels)
            return nullptr;
        // An exception leaving here would skip the cleanup of libjpeg's state in Decode.
        try {
            auto* target = static_cast<TIVBitmap*>(context);
            target->Allocate(width, height, iv24RGB);
            return target->Bits();
        } catch (...) {
            return nullptr;
        }
    };
    job.scanLine = [](void* context, int row) { return static_cast<TIVBitmap*>(context)->ScanLine(row); };
    if (!Decode(&job))
        throw EIVImageError(std::string("Invalid JPEG data: ") + job.message);

    decoded.SetResolution(DpiOf(job.densityUnit, job.xDensity), DpiOf(job.densityUnit, job.yDensity));
    bitmap = std::move(decoded);
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.HorzDPI = bitmap.HorzDPI();
    params.VertDPI = bitmap.VertDPI();
}
