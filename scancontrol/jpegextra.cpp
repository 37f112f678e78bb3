/*
 * Implements a JPEG picture that holds compressed bytes in shared_ and decoded pixels in bitmap_,
 * creating one from the other when it is needed. Loading copies the bytes, has libjpeg read the
 * header, then walks the marker segments for Exif, ICC, IPTC and quantization tables. Drawing or
 * assigning to a bitmap goes through DecodedBitmap, which decodes on first use and keeps the
 * result. Saving compresses when there are no bytes yet, splices changed metadata into the segment
 * list and patches the density into the JFIF header. The library is entered through small Run
 * functions that set their own jump target and return false on failure; the caller then destroys
 * the library object and calls RaiseFailure.
 */
#include "scancontrol/jpegextra.h"

#include <cmath>

// libjpeg's header needs these declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string>

#include "platform/vcl/ByteOrder.h"
#include "platform/vcl/DateTime.h"
#include "platform/vcl/DecodeLimits.h"
#include "platform/win/Rounding.h"

// ---- libjpeg glue ----
// libjpeg reports errors by calling error_exit, which must not return; we
// longjmp back to the function that started the library call. No C++
// exception may cross the library's C frames, so a progress handler's
// exception is parked and rethrown once the library call has been left.

struct ErrorManager {
    // Must stay the first member: libjpeg hands back a pointer to this part, and ErrorExit casts
    // it to the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // Set by the progress monitor when a handler throws, and rethrown by RaiseFailure in
    // preference to the library's own error code.
    std::exception_ptr pending;
};

// Passes libjpeg's progress calls on to the picture, at most once per half second and only when
// the percentage has changed. InitProgress leaves started and lastTick alone, so the hook has to
// begin zeroed; the make_unique calls that create its owners see to that.
struct JpegProgressHook {
    // First member for the same reason as in ErrorManager: Monitor casts info->progress back to
    // the hook.
    jpeg_progress_mgr pub;
    TJPEGImageExtra* picture;
    ErrorManager* errors;
    bool started;
    uint32_t lastTick;
    int lastPercent;

    static void Monitor(j_common_ptr info)
    {
        auto* hook = reinterpret_cast<JpegProgressHook*>(info->progress);
        const uint32_t now = GetTickCount();
        // The first call just starts the clock, so an operation shorter than half a second reports
        // no running progress.
        if (!hook->started) {
            hook->started = true;
            hook->lastTick = now;
            return;
        }
        // Unsigned subtraction gives the right elapsed time even when the tick counter wraps to 0
        // between two calls.
        if (now - hook->lastTick < 500)
            return;
        hook->lastTick = now;
        const jpeg_progress_mgr& p = hook->pub;
        // Limits of 0 are replaced by 1 to keep the divisions below defined.
        const double passLimit = p.pass_limit > 0 ? double(p.pass_limit) : 1.0;
        const double totalPasses = p.total_passes > 0 ? double(p.total_passes) : 1.0;
        // Finished passes count whole and the current one by its fraction: with counter 50 of 200,
        // one pass completed and two in total, (0.25 + 1) * 100 / 2 = 62.5, reported as 62.
        const int percent = int((double(p.pass_counter) / passLimit + p.completed_passes) * 100 / totalPasses);
        if (percent == hook->lastPercent)
            return;
        hook->lastPercent = percent;
        try {
            hook->picture->Progress(TProgressStage::psRunning, percent);
        } catch (...) {
            // The exception is parked here and the jump is made after the handler has ended,
            // because a longjmp out of a catch block would skip the end of the exception's
            // handling.
            hook->errors->pending = std::current_exception();
        }
        if (hook->errors->pending)
            std::longjmp(hook->errors->jump, 1);
    }
};

namespace {

// The library has stored its error number in msg_code before it calls this, which is where
// RaiseFailure reads it. The jump buffer must belong to a Run function that is still active.
void ErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings and trace messages are dropped, so data that libjpeg can recover from decodes on
// without notice.
void IgnoreMessage(j_common_ptr) {}
void IgnoreMessageLevel(j_common_ptr, int) {}
void FormatNothing(j_common_ptr, char* buffer)
{
    buffer[0] = '\0';
}
void ResetErrors(j_common_ptr info)
{
    info->err->num_warnings = 0;
    info->err->msg_code = 0;
}

// jpeg_std_error fills the whole table, so it has to run before the replacements; the other way
// round it would overwrite them.
void InitErrors(ErrorManager& errors)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.output_message = IgnoreMessage;
    errors.pub.emit_message = IgnoreMessageLevel;
    errors.pub.format_message = FormatNothing;
    errors.pub.reset_error_mgr = ResetErrors;
}

void InitProgress(JpegProgressHook& hook, TJPEGImageExtra* picture, ErrorManager& errors)
{
    hook.pub.progress_monitor = JpegProgressHook::Monitor;
    hook.picture = picture;
    hook.errors = &errors;
    // No real percentage equals -1, so a first report of 0 percent still counts as a change.
    hook.lastPercent = -1;
}

// Raises what ended a library call: a parked exception or the library's error.
[[noreturn]] void RaiseFailure(const ErrorManager& errors)
{
    // A handler's exception comes first: when one ended the call, msg_code does not describe the
    // cause.
    if (errors.pending)
        std::rethrow_exception(errors.pending);
    throw EJPEG("JPEG error #" + std::to_string(errors.pub.msg_code));
}

// Everything that must outlive a longjmp is kept here, outside the frame of RunCompression. output
// and outputSize must start as null and 0, which makes jpeg_mem_dest allocate the buffer itself;
// Compress releases it with free.
struct Compressor {
    jpeg_compress_struct info;
    ErrorManager errors;
    JpegProgressHook progress;
    unsigned char* output;
    unsigned long outputSize;
};

// rows holds height pointers to rows of one byte per pixel when gray is set, and of three bytes in
// blue, green, red order otherwise.
struct CompressionJob {
    int width, height;
    bool gray, progressive;
    int quality;
    JSAMPROW* rows;
};

// No C++ object lives in this frame, so the longjmp of an error is safe.
bool RunCompression(Compressor& c, const CompressionJob& job)
{
    // setjmp returns 0 on the direct call and nonzero when ErrorExit or the progress monitor jumps
    // back, so this branch is the failure path for the library calls below.
    if (setjmp(c.errors.jump))
        return false;
    jpeg_create_compress(&c.info);
    c.info.progress = &c.progress.pub;
    jpeg_mem_dest(&c.info, &c.output, &c.outputSize);
    c.info.image_width = JDIMENSION(job.width);
    c.info.image_height = JDIMENSION(job.height);
    c.info.input_components = job.gray ? 1 : 3;
    c.info.in_color_space = job.gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // The defaults depend on in_color_space, so that is set first; they also reset the quality and
    // scan settings, so those follow.
    jpeg_set_defaults(&c.info);
    c.info.dct_method = JDCT_FLOAT;
    // TRUE limits the table entries to 255, as baseline JPEG requires, which matters at low
    // qualities.
    jpeg_set_quality(&c.info, job.quality, TRUE);
    if (job.gray)
        jpeg_set_colorspace(&c.info, JCS_GRAYSCALE);
    // The scan script is built for the colour space and component count in force, so this comes
    // after the colour space has been settled.
    if (job.progressive)
        jpeg_simple_progression(&c.info);
    jpeg_start_compress(&c.info, TRUE);
    // The library may take fewer rows than offered; next_scanline tells how far it got, and the
    // loop offers the rest.
    while (c.info.next_scanline < c.info.image_height)
        jpeg_write_scanlines(&c.info, job.rows + c.info.next_scanline, c.info.image_height - c.info.next_scanline);
    jpeg_finish_compress(&c.info);
    return true;
}

// Carries one library object through RunReadHeader, RunSetup, RunDecode and FinishQuietly. It is
// held by the caller, so the error data is still readable after a jump and after the object is
// destroyed.
struct Decompressor {
    jpeg_decompress_struct info;
    ErrorManager errors;
    JpegProgressHook progress;
};

// Creates the library object and reads up to the image data. The source is read in place, so the
// bytes must stay alive and unmoved until decoding ends.
bool RunReadHeader(Decompressor& d, const uint8_t* data, size_t size)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    // TRUE makes a stream that has tables but no image an error.
    jpeg_read_header(&d.info, TRUE);
    return true;
}

struct DecodeJob {
    JSAMPROW* rows;
    // CMYK rows land here first, one at a time; nullptr for other files.
    JSAMPROW cmykRow;
    // Turns one row of four-byte pixels into three-byte ones; called from RunDecode when cmykRow
    // is set.
    void (*convertCmyk)(const uint8_t* cmyk, uint8_t* bgr, JDIMENSION width);
};

// Output settings, and the output size they give.
bool RunSetup(Decompressor& d, bool grayOutput, bool cmyk)
{
    // The jump target is set anew in each Run function, because a jump buffer becomes invalid once
    // the function that filled it has returned.
    if (setjmp(d.errors.jump))
        return false;
    d.info.progress = &d.progress.pub;
    d.info.scale_num = 1;
    // The shift selects the reduction: 0 decodes at full size, 1 at a half, 3 at an eighth.
    d.info.scale_denom = 1 << TJPEGImageExtra::ScaleShift;
    d.info.do_block_smoothing = TJPEGImageExtra::BlockSmoothing != 0;
    d.info.dct_method = JDCT_FLOAT;
    d.info.out_color_space = grayOutput ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    // Gray output is quantized to at most 236 levels. The decoded bytes are then colormap indexes
    // rather than brightness values, so Decode has to turn the colormap into the bitmap's palette.
    if (grayOutput) {
        d.info.quantize_colors = TRUE;
        d.info.desired_number_of_colors = 236;
    }
    // Gives the output size before decompression starts, so that Decode can check it against the
    // limit and allocate the bitmap first.
    jpeg_calc_output_dimensions(&d.info);
    return true;
}

// Fills the rows of the job but leaves the library object unfinished, because Decode still needs
// the colormap, which finishing releases.
bool RunDecode(Decompressor& d, const DecodeJob& job)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_start_decompress(&d.info);
    while (d.info.output_scanline < d.info.output_height) {
        if (job.cmykRow) {
            JSAMPROW row = job.cmykRow;
            // The row number is taken before the read, since jpeg_read_scanlines advances
            // output_scanline.
            const JDIMENSION y = d.info.output_scanline;
            jpeg_read_scanlines(&d.info, &row, 1);
            job.convertCmyk(job.cmykRow, job.rows[y], d.info.output_width);
        } else
            jpeg_read_scanlines(&d.info, job.rows + d.info.output_scanline,
                                d.info.output_height - d.info.output_scanline);
    }
    return true;
}

// Errors while finishing are of no consequence: the image is complete.
void FinishQuietly(Decompressor& d)
{
    if (setjmp(d.errors.jump))
        return;
    jpeg_finish_decompress(&d.info);
}

// Undoes the inversion (stored 255 means no ink), then combines the ink with black and returns
// brightness. Stored 155 with black 204 gives c = 100 and k = 51, so 100 * 204 / 255 + 51 = 131
// and the result is 124. A stored black of 0 gives 0 whatever the ink.
uint8_t CmykChannel(uint8_t stored, uint8_t storedK)
{
    const double c = 255 - stored, k = 255 - storedK;
    return uint8_t(255 - std::min<int64_t>(255, Round(c * (255 - k) / 255 + k)));
}

// Adobe files store CMYK inverted.
void CmykToRgbPixels(const uint8_t* cmyk, uint8_t* bgr, JDIMENSION width)
{
    // Yellow absorbs blue, magenta green and cyan red, hence the reversed index order for a blue,
    // green, red destination.
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        bgr[0] = CmykChannel(cmyk[2], cmyk[3]);
        bgr[1] = CmykChannel(cmyk[1], cmyk[3]);
        bgr[2] = CmykChannel(cmyk[0], cmyk[3]);
    }
}

// The pointers lead into the bitmap's own pixels, so they hold only as long as the bitmap lives
// and its size and pixel format stay unchanged. Callers set both before calling this.
std::vector<JSAMPROW> RowPointers(TBitmap& bitmap)
{
    std::vector<JSAMPROW> rows(size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        rows[size_t(y)] = bitmap.ScanLine(y);
    return rows;
}

// The number of inches in a metre: dots per inch times this gives pixels per metre.
constexpr double MetresPerInchFactor = 39.37007874;

// 300 dots per inch give 11811.02, stored as 11811; 72 give 2834.65, stored as 2835.
int32_t DensityToPelsPerMeter(uint16_t density)
{
    return int32_t(Round(density * MetresPerInchFactor));
}

// Pixels per metre of 0 or less mean no resolution.
uint16_t PelsPerMeterToDensity(int32_t pelsPerMeter)
{
    // Rounding undoes the loss of the opposite conversion: 11811 / 39.37007874 is just under 300
    // and comes back as 300.
    return pelsPerMeter > 0 ? uint16_t(Round(pelsPerMeter / MetresPerInchFactor)) : 0;
}

// ---- picture registration ----

struct Registration {
    // Runs during static initialization, so both extensions are known without a call from
    // elsewhere; the destructor withdraws the class when the program or library is unloaded.
    Registration()
    {
        for (const char* extension : {"jpeg", "jpg"})
            TPicture::RegisterFileFormat(extension, "JPEG Image File", "TJPEGImageExtra",
                                         [] { return std::make_unique<TJPEGImageExtra>(); });
    }
    ~Registration() { TPicture::UnregisterGraphicClass("TJPEGImageExtra"); }
} registration;

} // namespace

// ---- the picture ----

TJPEGImageExtra::TJPEGImageExtra() : shared_(std::make_shared<TJPEGExtraData>()) {}

// palette_ is an owned handle; the pixels and the compressed data release themselves.
TJPEGImageExtra::~TJPEGImageExtra()
{
    if (palette_)
        DeleteObject(palette_);
}

// Drops the pixels but not the compressed bytes, so the next DecodedBitmap call decodes them
// again.
void TJPEGImageExtra::FreeBitmap()
{
    bitmap_.reset();
}

void TJPEGImageExtra::Assign(TPersistent* source)
{
    if (auto* other = dynamic_cast<TJPEGImageExtra*>(source)) {
        if (other == this)
            return;
        // Both pictures now refer to the same compressed data; no bytes are copied. Compress and
        // ReadStream replace the pointer instead of altering the object, so the other picture
        // keeps its data when they run.
        shared_ = other->shared_;
        FreeBitmap();
        if (other->bitmap_) {
            bitmap_ = std::make_unique<TBMPImage>();
            bitmap_->Assign(other->bitmap_.get());
            // Copied by hand because assigning one bitmap to another leaves the destination's
            // resolution as it was.
            bitmap_->XPelsPerMeter = other->bitmap_->XPelsPerMeter;
            bitmap_->YPelsPerMeter = other->bitmap_->YPelsPerMeter;
            SetXDensity(PelsPerMeterToDensity(bitmap_->XPelsPerMeter));
            SetYDensity(PelsPerMeterToDensity(bitmap_->YPelsPerMeter));
            Exif.Assign(other->Exif);
            FileInfo.Assign(other->FileInfo);
            ICCProfile.Assign(other->ICCProfile);
        }
        Changed();
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        // The new data object has no stream yet, which is what makes EnsureCompressed compress the
        // bitmap at the next save.
        shared_ = std::make_shared<TJPEGExtraData>();
        bitmap_ = std::make_unique<TBMPImage>();
        bitmap_->Assign(bitmap);
        // A plain TBitmap carries no resolution, so the densities are set just for the class that
        // has one.
        if (auto* image = dynamic_cast<TBMPImage*>(bitmap)) {
            SetXDensity(PelsPerMeterToDensity(image->XPelsPerMeter));
            SetYDensity(PelsPerMeterToDensity(image->YPelsPerMeter));
        }
        Changed();
        return;
    }
    TGraphic::Assign(source);
}

void TJPEGImageExtra::AssignTo(TPersistent* destination)
{
    auto* bitmap = dynamic_cast<TBitmap*>(destination);
    if (!bitmap) {
        TGraphic::AssignTo(destination);
        return;
    }
    // May decode first, and then raises what the decoding raises. The resolution is set separately
    // below because a bitmap assignment does not transfer it.
    bitmap->Assign(&DecodedBitmap());
    if (auto* image = dynamic_cast<TBMPImage*>(bitmap)) {
        image->XPelsPerMeter = DensityToPelsPerMeter(XDensity());
        image->YPelsPerMeter = DensityToPelsPerMeter(YDensity());
    }
}

void TJPEGImageExtra::Draw(QPainter& canvas, const QRect& rect)
{
    DecodedBitmap().Draw(canvas, rect);
}

// Compressed data on both sides is left to the base class to compare. When either side has none,
// two pictures are equal only if they share one data object.
bool TJPEGImageExtra::Equals(TGraphic* other)
{
    auto* jpeg = dynamic_cast<TJPEGImageExtra*>(other);
    if (!jpeg)
        return false;
    if (DataStream() && jpeg->DataStream())
        return TGraphic::Equals(other);
    return shared_ == jpeg->shared_;
}

// Compressed bytes or decoded pixels are each enough to make the picture non-empty.
bool TJPEGImageExtra::GetEmpty() const
{
    const bool noData = !DataStream() || DataStream()->Size() == 0;
    return noData && (!bitmap_ || bitmap_->Empty());
}

// Before decoding, the size comes from the header as ReadStream stored it, so asking for it costs
// no decode. Afterwards the bitmap's size counts, which is the scaled one if ScaleShift is above
// 0.
int TJPEGImageExtra::GetWidth() const
{
    return bitmap_ ? bitmap_->Width() : shared_->Width;
}

int TJPEGImageExtra::GetHeight() const
{
    return bitmap_ ? bitmap_->Height() : shared_->Height;
}

HPALETTE TJPEGImageExtra::GetPalette()
{
    if (bitmap_)
        return bitmap_->GetPalette();
    return palette_;
}

// Takes over the handle: it is deleted here when replaced, in Decode or in the destructor, so the
// caller must not delete it. Passing the handle already held changes nothing, which also prevents
// deleting the one being kept.
void TJPEGImageExtra::SetPalette(HPALETTE palette)
{
    if (palette == palette_)
        return;
    const bool freed = bitmap_ && bitmap_->Palette() != GetPaletteEntries(palette);
    if (freed)
        FreeBitmap();
    if (palette_)
        DeleteObject(palette_);
    palette_ = palette;
    if (freed) {
        SetPaletteModified(true);
        Changed();
    }
}

// The size follows from the data or the assigned bitmap, so setting it is refused rather than
// ignored.
void TJPEGImageExtra::SetWidth(int)
{
    throw EInvalidGraphicOperation("Cannot change the size of a JPEG image");
}

void TJPEGImageExtra::SetHeight(int)
{
    throw EInvalidGraphicOperation("Cannot change the size of a JPEG image");
}

// Reads what WriteData writes: a four-byte little-endian count and that many bytes of JPEG data.
// The count is signed here, and ReadStream treats 0 or less as an empty picture.
void TJPEGImageExtra::ReadData(TStream& stream)
{
    uint8_t count[4];
    stream.ReadBuffer(count, 4);
    ReadStream(int32_t(GetLE32(count)), stream);
}

// 5000 bytes are announced as 88 13 00 00. Without data the count of 0 stands alone.
void TJPEGImageExtra::WriteData(TStream& stream)
{
    const int64_t size = DataStream() ? DataStream()->Size() : 0;
    uint8_t count[4];
    PutLE32(count, uint32_t(size));
    stream.WriteBuffer(count, 4);
    if (size)
        stream.WriteBuffer(DataStream()->Memory(), size);
}

// Takes everything from the current position to the end of the stream, so the JPEG must be the
// last thing in it.
void TJPEGImageExtra::LoadFromStream(TStream& stream)
{
    ReadStream(stream.Size() - stream.Position(), stream);
}

void TJPEGImageExtra::LoadFromClipboardFormat(uint16_t format, uint32_t data, HPALETTE palette)
{
    DecodedBitmap().LoadFromClipboardFormat(format, data, palette);
}

void TJPEGImageExtra::SaveToClipboardFormat(uint16_t& format, uint32_t& data, HPALETTE& palette)
{
    DecodedBitmap().SaveToClipboardFormat(format, data, palette);
}

// The test is for a missing stream, not an empty one: after compressing an empty bitmap the stream
// exists with size 0, and no second attempt is made.
void TJPEGImageExtra::EnsureCompressed()
{
    if (!DataStream())
        Compress();
}

// Replaces bitmap_ itself by an 8-bit version, so the picture is gray from then on. bitmap_ must
// not be null. The palette maps index i to level i, which lets Compress pass the pixel bytes to
// libjpeg as gray samples.
void TJPEGImageExtra::ConvertToGray()
{
    TBMPImage gray;
    gray.SetPixelFormat(TPixelFormat::pf8bit);
    gray.SetSize(bitmap_->Width(), bitmap_->Height());
    TPalette ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
    gray.SetPaletteEntries(ramp);
    // The loop below reads three bytes per pixel, so other formats are converted first.
    bitmap_->SetPixelFormat(TPixelFormat::pf24bit);
    for (int y = 0; y < gray.Height(); ++y) {
        const uint8_t* from = bitmap_->ScanLine(y);
        uint8_t* to = gray.ScanLine(y);
        // A plain average without weights: 10, 20 and 40 give 70 / 3 = 23.
        for (int x = 0; x < gray.Width(); ++x, from += 3)
            to[x] = uint8_t((from[0] + from[1] + from[2]) / 3);
    }
    bitmap_->Assign(&gray);
}

void TJPEGImageExtra::Compress()
{
    // A new data object is made instead of changing the old one, which other pictures may share.
    // Only the densities carry over; width, height and the gray flag are set from the bitmap.
    auto fresh = std::make_shared<TJPEGExtraData>();
    fresh->XDensity = shared_->XDensity;
    fresh->YDensity = shared_->YDensity;
    fresh->Data = std::make_unique<TMemoryStream>();
    shared_ = fresh;
    if (!bitmap_ || bitmap_->Width() == 0 || bitmap_->Height() == 0)
        return;
    shared_->Width = bitmap_->Width();
    shared_->Height = bitmap_->Height();
    if (Grayscale) {
        ConvertToGray();
        shared_->Gray = 1;
    }
    // A working copy, so that the conversion to 24 bits leaves the format of bitmap_ alone. It
    // must outlive RunCompression, as the row pointers lead into it.
    TBMPImage rows;
    rows.Assign(bitmap_.get());
    if (!Grayscale)
        rows.SetPixelFormat(TPixelFormat::pf24bit);
    std::vector<JSAMPROW> pointers = RowPointers(rows);
    const CompressionJob job{rows.Width(), rows.Height(), Grayscale, ProgressiveSave, Quality, pointers.data()};

    auto c = std::make_unique<Compressor>();
    InitErrors(c->errors);
    // The error table has to be in place before the library object is created, because creation
    // can already report an error.
    c->info.err = &c->errors.pub;
    InitProgress(c->progress, this, c->errors);
    try {
        Progress(TProgressStage::psStarting, 0);
    } catch (const EAbort&) {
        // A handler that cancels at the start leaves a data object without a stream, so a later
        // save compresses again. The library object has not been created at this point, so there
        // is nothing to destroy.
        shared_ = std::make_shared<TJPEGExtraData>();
        return;
    }
    const bool done = RunCompression(*c, job);
    // Runs on success and failure alike. The output buffer is not part of the library object's
    // memory, so it is still readable below and needs its own free.
    jpeg_destroy_compress(&c->info);
    if (done)
        shared_->Data->WriteBuffer(c->output, int64_t(c->outputSize));
    std::free(c->output);
    if (!done) {
        shared_ = std::make_shared<TJPEGExtraData>();
        Progress(TProgressStage::psEnding, 0);
        // EAbort from a progress handler is a cancellation and ends the call quietly; a library
        // error or another exception passes out.
        try {
            RaiseFailure(c->errors);
        } catch (const EAbort&) {
            return;
        }
    }
    Progress(TProgressStage::psEnding, 100);
}

// ---- loading ----

namespace {

// Condenses the file's colour space into the code kept in ColorSpaceCode; CMYK and YCCK share 1,
// and spaces without a case of their own become 4.
uint8_t ColorSpaceCodeOf(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_YCbCr: return 0;
    case JCS_CMYK:
    case JCS_YCCK: return 1;
    case JCS_GRAYSCALE: return 2;
    case JCS_RGB: return 3;
    default: return 4;
    }
}

} // namespace

// Builds the new state in fresh and in local variables and stores it in the members after the
// header has been read. A short stream or bad header therefore raises with the previous picture
// intact.
void TJPEGImageExtra::ReadStream(int64_t count, TStream& stream)
{
    auto fresh = std::make_shared<TJPEGExtraData>();
    fresh->Data = std::make_unique<TMemoryStream>();
    // A negative count, possible through ReadData, becomes an empty stream.
    fresh->Data->SetSize(std::max<int64_t>(count, 0));
    stream.ReadBuffer(fresh->Data->Memory(), fresh->Data->Size());
    bool progressive = ProgressiveSave;
    uint8_t colorSpace = ColorSpaceCode;
    if (count > 0) {
        auto d = std::make_unique<Decompressor>();
        InitErrors(d->errors);
        d->info.err = &d->errors.pub;
        const bool read = RunReadHeader(*d, fresh->Data->Memory(), size_t(count));
        if (read) {
            fresh->Width = int32_t(d->info.image_width);
            fresh->Height = int32_t(d->info.image_height);
            fresh->Gray = d->info.jpeg_color_space == JCS_GRAYSCALE;
            // More than one scan counts as progressive, and a later compression then uses the same
            // mode.
            progressive = jpeg_has_multiple_scans(&d->info);
            const uint8_t unit = d->info.density_unit;
            // Densities are kept in dots per inch. Unit 2 is dots per centimetre: 118 * 2.54 =
            // 299.72, stored as 300. Other units give an aspect ratio and no resolution, hence 0.
            fresh->XDensity = unit == 1 ? d->info.X_density : unit == 2 ? uint16_t(Round(d->info.X_density * 2.54)) : 0;
            fresh->YDensity = unit == 1 ? d->info.Y_density : unit == 2 ? uint16_t(Round(d->info.Y_density * 2.54)) : 0;
            colorSpace = ColorSpaceCodeOf(d->info.jpeg_color_space);
        }
        jpeg_destroy_decompress(&d->info);
        if (!read)
            RaiseFailure(d->errors);
    }
    shared_ = fresh;
    FreeBitmap();
    ProgressiveSave = progressive;
    ColorSpaceCode = colorSpace;
    SetPaletteModified(true);
    Changed();
    // Comes last because it reads the new bytes through DataStream() and may correct the densities
    // just stored.
    ReadMetadata();
}

namespace {

// ITU-T T.81 Annex K tables K.1 (luminance) and K.2 (chrominance), in zigzag order.
constexpr uint8_t ReferenceTables[2][64] = {
    {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49,
     35, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56,
     80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99},
    {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}};

// Accumulates each quantization entry as a percentage of its reference entry; ReadMetadata derives
// the mean, the variance and the quality estimate from the sums.
struct QualitySums {
    double sum = 0, squares = 0;
    int tables = 0;
    bool allOnes = true;
};

// Segment bytes [start, end) of the data: the tables of one DQT segment.
void AddQuantizationTables(const uint8_t* data, int64_t start, int64_t end, QualitySums& sums)
{
    int64_t at = start;
    while (at < end) {
        // The high half of this byte is the entry size and the low half the table number. 0x11
        // thus means 16-bit entries for table 1, compared with the chrominance reference; even
        // numbers use luminance.
        const uint8_t precision = data[at++];
        const bool wide = precision >= 16;
        const uint8_t* reference = ReferenceTables[precision & 1];
        // Checked before the 64 entries are read, so a truncated table raises instead of reading
        // past the segment.
        if (at + 64 * (wide ? 2 : 1) > end)
            throw EReadError();
        for (int k = 0; k < 64; ++k) {
            const unsigned q = wide ? unsigned(data[at] << 8 | data[at + 1]) : data[at];
            at += wide ? 2 : 1;
            // An entry of 8 where the reference has 16 counts as 50 percent.
            const double scale = q * 100.0 / reference[k];
            sums.sum += scale;
            sums.squares += scale * scale;
            if (q != 1)
                sums.allOnes = false;
        }
        ++sums.tables;
    }
}

} // namespace

// Walks the marker segments of the stored bytes up to the first scan and fills the metadata
// holders, which are emptied first. DataStream() must not be null, which ReadStream guarantees by
// storing a stream beforehand.
void TJPEGImageExtra::ReadMetadata()
{
    FileInfo.Clear();
    ICCProfile.Clear();
    // Values of an earlier file must not pass into this one.
    Exif.Tags.Clear();
    TMemoryStream& data = *DataStream();
    const uint8_t* bytes = data.Memory();
    const int64_t size = data.Size();
    // One collector serves the whole walk, because an ICC profile can be split over several
    // segments.
    TICCChunkCollector iccChunks(ICCProfile);
    QualitySums quality;
    int64_t at = 0;
    while (size - at >= 2) {
        // Bytes that start no marker are skipped one at a time, so the walk finds its way again
        // after stray data.
        if (bytes[at++] != 0xFF)
            continue;
        const uint8_t marker = bytes[at++];
        // Compressed image data follows the start of scan and has no segment structure, so the
        // walk ends here.
        if (marker == 0xDA)
            break;
        if (marker == 0xD8 || marker == 0xFF) {
            // A second 0xFF may itself begin the marker, so it is given back: in FF FF E1 the next
            // round starts at the middle byte. The start-of-image marker has no length field and
            // is simply passed.
            at -= marker == 0xFF ? 1 : 0;
            continue;
        }
        if (size - at < 2)
            break;
        const int64_t length = bytes[at] << 8 | bytes[at + 1];
        if (length < 2)
            break;
        // The length counts its own two bytes. With the field at offset 4 and a length of 16, the
        // payload runs from 6 up to 20, where the next marker is expected.
        const int64_t body = at + 2, end = at + length;
        if (marker == 0xED) {
            // A segment of this kind that overruns the data is not an error: the search goes on
            // inside it, while an overrunning APP1 or quantization segment raises.
            if (end > size) {
                at = body;
                continue;
            }
            if (length > 2)
                FileInfo.LoadFromPayload(std::string(reinterpret_cast<const char*>(bytes + body), size_t(length - 2)));
        } else if (marker == 0xE1 && length > 2) {
            if (end > size)
                throw EReadError();
            TBEMemoryStream payload;
            payload.WriteBuffer(bytes + body, length - 2);
            payload.SetPosition(0);
            bool isExif = false;
            Exif.LoadFromStream(payload, isExif);
            // Other uses of APP1 leave the densities untouched.
            if (isExif)
                TakeExifResolution();
        } else if (marker == 0xE2 && ICCEnabled) {
            // The collector reads from the length field, so the position is set to at and not to
            // body.
            data.SetPosition(at);
            iccChunks.TakeSegment(data);
        } else if (marker == 0xDB) {
            if (end > size)
                throw EReadError();
            AddQuantizationTables(bytes, body, end, quality);
        }
        at = end;
    }
    data.SetPosition(0);
    if (quality.tables == 0)
        return;
    const double n = 64.0 * quality.tables;
    const double mean = quality.sum / n;
    // Mean of the squares minus square of the mean: near 0 when the tables are an evenly scaled
    // copy of the reference ones.
    QualityVariance = quality.squares / n - mean * mean;
    // Inverts libjpeg's quality scaling, which uses 5000 / q percent below quality 50 and 200 - 2q
    // from there on. A mean of 200 gives 25 and a mean of 50 gives 75; tables of nothing but ones
    // are taken as 100.
    const double estimate = quality.allOnes ? 100 : mean > 100 ? 5000 / mean : (200 - mean) / 2;
    EstimatedQuality = estimate >= 0 && estimate <= 100 ? int32_t(Round(estimate)) : 0;
}

// Fills in the densities from Exif where the header gave 1; other values from the header stay.
void TJPEGImageExtra::TakeExifResolution()
{
    try {
        const bool centimetres = Exif.Tags.Values("ResolutionUnit") == "3";
        auto density = [&](const char* tag) {
            const float value = float(RationalToFloat(Exif.Tags.Values(tag)));
            // Dividing by 0.3937 inches per centimetre turns dots per centimetre into dots per
            // inch: 118 becomes 299.72 and is stored as 300.
            const double dpi = centimetres ? value / 0.3937007874 : double(value);
            // A density is 16 bits: anything else is not a resolution.
            if (!std::isfinite(dpi) || dpi < 0 || dpi > 65535)
                throw EConvertError("Exif resolution out of range");
            return uint16_t(Round(dpi));
        };
        if (XDensity() == 1)
            SetXDensity(density("XResolution"));
        if (YDensity() == 1)
            SetYDensity(density("YResolution"));
    } catch (const std::exception&) {
        // One unusable value discards both densities, including one set a moment earlier, so that
        // no half-known resolution remains.
        SetXDensity(0);
        SetYDensity(0);
    }
}

// ---- decoding ----

TBMPImage& TJPEGImageExtra::DecodedBitmap()
{
    // When Decode throws, bitmap_ stays null and the next call tries again. A picture without data
    // gets an empty bitmap, so the returned reference is valid in that case too.
    if (!bitmap_)
        bitmap_ = Decode();
    return *bitmap_;
}

// Turns the compressed bytes into a new bitmap and leaves storing it to DecodedBitmap. The library
// object has to be destroyed by hand on the error paths, since its destructor does not do it.
std::unique_ptr<TBMPImage> TJPEGImageExtra::Decode()
{
    auto image = std::make_unique<TBMPImage>();
    TMemoryStream* data = DataStream();
    if (!data || data->Size() == 0)
        return image;
    auto d = std::make_unique<Decompressor>();
    InitErrors(d->errors);
    d->info.err = &d->errors.pub;
    InitProgress(d->progress, this, d->errors);
    bool ready = RunReadHeader(*d, data->Memory(), size_t(data->Size()));
    const bool grayOutput = Grayscale || d->info.jpeg_color_space == JCS_GRAYSCALE;
    // libjpeg converts YCCK no further than CMYK, so both spaces are requested as CMYK and turned
    // into colour by CmykToRgbPixels.
    const bool cmyk = !grayOutput && (d->info.jpeg_color_space == JCS_CMYK || d->info.jpeg_color_space == JCS_YCCK);
    ready = ready && RunSetup(*d, grayOutput, cmyk);
    if (!ready) {
        jpeg_destroy_decompress(&d->info);
        RaiseFailure(d->errors);
    }
    const JDIMENSION width = d->info.output_width, height = d->info.output_height;
    // Tested before the bitmap is allocated, since a small file can announce a huge size. The
    // product is formed in 64 bits: 100000 x 100000 does not fit in 32.
    if (int64_t(width) * height > MaxDecodedPixels) {
        jpeg_destroy_decompress(&d->info);
        throw EJPEG("JPEG image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is too large to decode");
    }
    image->SetPixelFormat(grayOutput ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    try {
        image->SetSize(int(width), int(height));
    } catch (...) {
        jpeg_destroy_decompress(&d->info);
        throw;
    }
    Progress(TProgressStage::psStarting, 0);
    if (palette_) {
        DeleteObject(palette_);
        palette_ = 0;
    }
    std::vector<JSAMPROW> rows = RowPointers(*image);
    // Four bytes per pixel for one row; the bitmap's rows have just three and could not take the
    // library's CMYK output.
    std::vector<uint8_t> cmykRow(cmyk ? size_t(d->info.output_width) * 4 : 0);
    const DecodeJob job{rows.data(), cmyk ? cmykRow.data() : nullptr, CmykToRgbPixels};
    const bool decoded = RunDecode(*d, job);
    bool paletteChanged = false;
    if (decoded && d->info.quantize_colors) {
        TPalette palette;
        for (int i = 0; i < d->info.actual_number_of_colors; ++i) {
            // Gray output has a single component, so its levels are in row 0 of the colormap. They
            // must be read before FinishQuietly, which releases the colormap.
            const uint8_t level = d->info.colormap[0][i];
            palette.push_back({level, level, level, 0});
        }
        image->SetPaletteEntries(palette);
        paletteChanged = true;
    }
    const uint8_t unit = d->info.density_unit;
    // Dots per centimetre times 100 are already dots per metre: 118 gives 11800, while 300 per
    // inch gives 11811.
    image->XPelsPerMeter = unit == 1 ? DensityToPelsPerMeter(d->info.X_density) : unit == 2 ? d->info.X_density * 100 : 0;
    image->YPelsPerMeter = unit == 1 ? DensityToPelsPerMeter(d->info.Y_density) : unit == 2 ? d->info.Y_density * 100 : 0;
    if (decoded)
        FinishQuietly(*d);
    jpeg_destroy_decompress(&d->info);
    Progress(TProgressStage::psEnding, decoded ? 100 : 0);
    if (!decoded) {
        // After a cancellation by the progress handler the image is returned with the rows decoded
        // so far; a library error passes out instead.
        try {
            RaiseFailure(d->errors);
        } catch (const EAbort&) {
        }
    }
    if (paletteChanged) {
        SetPaletteModified(true);
        Changed();
    }
    return image;
}

// ---- saving ----

namespace {

// The segment's 16-bit length field counts its own two bytes, so a payload can have at most 65533.
constexpr int64_t MaxSegmentLength = 65535;

// The length is passed along because the compared texts contain zero bytes, at which a string
// function would stop. The range is tested before the bytes are touched.
bool StartsWith(const uint8_t* bytes, int64_t size, int64_t at, const char* text, size_t length)
{
    return at + int64_t(length) <= size && std::memcmp(bytes + at, text, length) == 0;
}

// The length field of the JFIF APP0 segment right after SOI, 0 when there
// is none.
int64_t JfifHeaderLength(const uint8_t* bytes, int64_t size)
{
    if (size < 6 || bytes[2] != 0xFF || bytes[3] != 0xE0)
        return 0;
    const int64_t length = bytes[4] << 8 | bytes[5];
    // 7 is the length field plus the five identifier bytes. The segment ends at 4 + length, the 4
    // being the start-of-image marker and the segment's own marker.
    return length >= 7 && 4 + length <= size && StartsWith(bytes, size, 6, "JFIF\0", 5) ? length : 0;
}

// Long enough for the units, the densities and the thumbnail size.
constexpr int64_t CompleteJfifLength = 16;

// SOI and a complete JFIF header as the library writes it: version 1.01, no
// units, 1:1, no thumbnail.
constexpr uint8_t CompleteJfifStart[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0, CompleteJfifLength, 'J', 'F', 'I', 'F', 0,
                                           1, 1, 0, 0, 1, 0, 1, 0, 0};

// SOI and the JFIF header the data starts with, if any; one too short to
// take the density is written whole.
std::vector<uint8_t> StartOf(const uint8_t* bytes, int64_t jfifLength)
{
    if (jfifLength && jfifLength < CompleteJfifLength)
        return {std::begin(CompleteJfifStart), std::end(CompleteJfifStart)};
    // With a header of length 16 this is the first 20 bytes, otherwise the two-byte start-of-image
    // marker alone.
    return {bytes, bytes + (jfifLength ? 4 + jfifLength : 2)};
}

// The values index the replacements and placed arrays in DataWithMetadata and give the order in
// which new segments are inserted. kNoMetadata must stay last, as it also serves as the array
// size.
enum MetadataKind { kExif, kIcc, kIptc, kNoMetadata };

// One segment before the scan: its marker at start, its payload from
// start + 4 to end.
struct Segment {
    int64_t start, end;
    MetadataKind kind;
};

// The segment's end is passed as the limit, so an identifier cannot match by running into the next
// segment. An APP1 or APP2 with another identifier is kNoMetadata and is copied unchanged.
MetadataKind KindOf(const uint8_t* bytes, int64_t at, int64_t end)
{
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xE1 && StartsWith(bytes, end, at + 4, "Exif\0", 5))
        return kExif;
    if (marker == 0xE2 && StartsWith(bytes, end, at + 4, "ICC_PROFILE\0", 12))
        return kIcc;
    if (marker == 0xED && StartsWith(bytes, end, at + 4, "Photoshop 3.0\0", 14))
        return kIptc;
    return kNoMetadata;
}

// The segments from the position on, up to the scan or the first bytes
// that are no segment.
std::vector<Segment> SegmentsOf(const uint8_t* bytes, int64_t size, int64_t at)
{
    std::vector<Segment> segments;
    while (at + 4 <= size && bytes[at] == 0xFF && bytes[at + 1] != 0xDA && bytes[at + 1] != 0xFF) {
        // The length excludes the two marker bytes, hence the 2. Each segment begins where the one
        // before ended, so the list covers its range without gaps and copying it loses nothing.
        const int64_t end = at + 2 + (bytes[at + 2] << 8 | bytes[at + 3]);
        if (end > size)
            break;
        segments.push_back({at, end, KindOf(bytes, at, end)});
        at = end;
    }
    return segments;
}

std::vector<uint8_t> BytesOf(const TMemoryStream& stream)
{
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Keeps the file order, which the readers of split profiles and payloads are given.
std::vector<Segment> OfKind(const std::vector<Segment>& segments, MetadataKind kind)
{
    std::vector<Segment> found;
    std::copy_if(segments.begin(), segments.end(), std::back_inserter(found),
                 [kind](const Segment& s) { return s.kind == kind; });
    return found;
}

// What a save writes in place of the old segments of one kind: nothing
// (std::nullopt) keeps the data's own segments as they are. That is the
// case when the holder is empty, when it holds what the old segments load
// as (the caller changed nothing), and when the new one cannot be written.
using Replacement = std::optional<std::vector<uint8_t>>;

// Skips the marker and length field and rewinds, as TExif::LoadFromStream expects its payload at
// position 0.
TBEMemoryStream PayloadOf(const uint8_t* bytes, const Segment& segment)
{
    TBEMemoryStream payload;
    payload.WriteBuffer(bytes + segment.start + 4, segment.end - segment.start - 4);
    payload.SetPosition(0);
    return payload;
}

Replacement ExifReplacement(const TExif& exif, const uint8_t* bytes, const std::vector<Segment>& old)
{
    if (exif.Tags.Count() == 0)
        return std::nullopt;
    // A load takes the values of the last segment that reads as Exif.
    const Segment* source = nullptr;
    TExif loaded;
    for (const Segment& segment : old) {
        TBEMemoryStream payload = PayloadOf(bytes, segment);
        bool isExif = false;
        // A fresh reader per segment keeps the values of one segment from mixing with those of
        // another.
        TExif read;
        read.LoadFromStream(payload, isExif);
        if (isExif) {
            loaded.Assign(read);
            source = &segment;
        }
    }
    if (source && loaded.Tags.Text() == exif.Tags.Text())
        return std::nullopt;
    TMemoryStream payload;
    try {
        // Writing over the source segment keeps what the tag table does not cover; without a
        // source the payload is built from the tags alone.
        if (source) {
            TBEMemoryStream loadedFrom = PayloadOf(bytes, *source);
            exif.SaveToStream(payload, loadedFrom);
        } else
            exif.SaveToStream(payload);
    } catch (const std::exception&) {
        // A value that cannot be converted leaves the file's own Exif segments in place and lets
        // the save go on.
        return std::nullopt;
    }
    const int64_t length = payload.Size() + 2;
    if (payload.Size() == 0 || length > MaxSegmentLength)
        return std::nullopt;
    // The length is stored high byte first: a payload of 300 bytes gives 302, written as 01 2E.
    std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
    segment.insert(segment.end(), payload.Memory(), payload.Memory() + payload.Size());
    return segment;
}

Replacement IccReplacement(TICCProfile& profile, const uint8_t* bytes, const std::vector<Segment>& old)
{
    if (profile.Size() == 0)
        return std::nullopt;
    TICCProfile loaded;
    TICCChunkCollector chunks(loaded);
    for (const Segment& segment : old) {
        TMemoryStream stream;
        // Starts at the length field, 2 bytes after the marker, to match what the collector is
        // given in ReadMetadata.
        stream.WriteBuffer(bytes + segment.start + 2, segment.end - segment.start - 2);
        stream.SetPosition(0);
        chunks.TakeSegment(stream);
    }
    if (!old.empty() && BytesOf(loaded.Data) == BytesOf(profile.Data))
        return std::nullopt;
    TMemoryStream written;
    profile.WriteChunks(written);
    if (written.Size() == 0)
        return std::nullopt;
    // Goes into the file as it stands: no marker or length is added here, unlike in
    // ExifReplacement.
    return BytesOf(written);
}

Replacement IptcReplacement(const TFileInfo& info, const uint8_t* bytes, const std::vector<Segment>& old)
{
    if (!info.HasIptc)
        return std::nullopt;
    std::vector<std::string> payloads;
    for (const Segment& segment : old)
        payloads.emplace_back(reinterpret_cast<const char*>(bytes + segment.start + 4),
                              size_t(segment.end - segment.start - 4));
    // The old payloads are loaded again and compared with the current values; equality means the
    // caller changed nothing and the original bytes can stay.
    if (!payloads.empty() && TFileInfo::LoadedFrom(payloads) == info)
        return std::nullopt;
    TMemoryStream written;
    try {
        // Without old segments a new one is built; otherwise the values are written over the
        // existing payloads.
        if (payloads.empty()) {
            std::unique_ptr<TApp14Segment> segment;
            info.SaveToSegment(segment);
            segment->SaveToStream(written);
        } else
            info.SaveOver(payloads, written);
    } catch (const EIptcSegmentTooLarge&) {
        return std::nullopt;
    }
    return BytesOf(written);
}

} // namespace

// Returns a copy of the compressed data with changed metadata spliced in; the stream itself is not
// modified. The pieces are the start with its JFIF header, the segments up to the scan, and the
// rest unchanged.
std::vector<uint8_t> TJPEGImageExtra::DataWithMetadata()
{
    TMemoryStream& data = *DataStream();
    const uint8_t* bytes = data.Memory();
    const int64_t size = data.Size();
    // Data without the start-of-image marker has no segment list to work on and is returned as it
    // is.
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return BytesOf(data);

    const int64_t jfif = JfifHeaderLength(bytes, size);
    // Counted in the old bytes: with a JFIF length of 16 the segment list starts at 20. It stays
    // valid when StartOf writes a longer header, since that affects the output alone.
    const int64_t insertAt = jfif ? 4 + jfif : 2;
    const std::vector<Segment> segments = SegmentsOf(bytes, size, insertAt);
    const Replacement replacements[kNoMetadata] = {
        ExifReplacement(Exif, bytes, OfKind(segments, kExif)),
        ICCEnabled ? IccReplacement(ICCProfile, bytes, OfKind(segments, kIcc)) : std::nullopt,
        IptcReplacement(FileInfo, bytes, OfKind(segments, kIptc)),
    };
    std::vector<uint8_t> out = StartOf(bytes, jfif);
    // A replacement takes the place of the first old segment of its kind.
    bool placed[kNoMetadata] = {};
    const auto copy = [&](const Segment& segment) {
        // kNoMetadata has no entry in the array, so it must be sorted out before indexing.
        const Replacement* replacement = segment.kind == kNoMetadata ? nullptr : &replacements[segment.kind];
        if (!replacement || !*replacement)
            out.insert(out.end(), bytes + segment.start, bytes + segment.end);
        else if (!placed[segment.kind]) {
            out.insert(out.end(), (*replacement)->begin(), (*replacement)->end());
            // Further old segments of this kind are dropped, because the replacement already holds
            // the complete set.
            placed[segment.kind] = true;
        }
    };
    // One with none goes after the JFIF header and an Exif segment that
    // leads (Exif wants its APP1 first), in the order Exif, ICC, IPTC.
    auto next = segments.begin();
    if (next != segments.end() && next->kind == kExif)
        copy(*next++);
    for (int kind = 0; kind < kNoMetadata; ++kind)
        if (replacements[kind] && OfKind(segments, MetadataKind(kind)).empty())
            out.insert(out.end(), replacements[kind]->begin(), replacements[kind]->end());
    std::for_each(next, segments.end(), copy);
    // Picks up where SegmentsOf stopped, so bytes it could not read as segments are carried over
    // along with the scan.
    const int64_t scan = segments.empty() ? insertAt : segments.back().end;
    out.insert(out.end(), bytes + scan, bytes + size);
    return out;
}

void TJPEGImageExtra::SaveToStream(TStream& stream)
{
    EnsureCompressed();
    TMemoryStream* data = DataStream();
    if (!data || data->Size() == 0)
        return;
    std::vector<uint8_t> bytes = DataWithMetadata();
    // The merged bytes also become the picture's own data, so a second save compares the metadata
    // with what was last written. Emptying the stream first is possible because bytes is an
    // independent copy.
    data->SetSize(0);
    data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    data->SetPosition(0);
    // The density goes into the written JFIF header only; without a
    // resolution the library's unit 0 and 1:1 aspect stay.
    if (JfifHeaderLength(bytes.data(), int64_t(bytes.size())) >= CompleteJfifLength && XDensity() > 0 &&
        YDensity() > 0) {
        const uint8_t density[5] = {1, uint8_t(XDensity() >> 8), uint8_t(XDensity()), uint8_t(YDensity() >> 8),
                                    uint8_t(YDensity())};
        // Offset 13 is the unit field: 2 bytes start-of-image, 2 marker, 2 length, 5 identifier
        // and 2 version come before it. Unit 1 is dots per inch, and a density of 300 is written
        // as 01 2C.
        std::memcpy(bytes.data() + 13, density, 5);
    }
    const int64_t start = stream.Position();
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // The stream is left where the file starts, so a caller that appends further data must move to
    // the end first.
    stream.SetPosition(start);
}
