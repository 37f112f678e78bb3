/*
 * Renders the virtual device's pages from one arithmetic pattern, PagePixel, so a pixel follows
 * from page number, data type and position alone. DrawPage picks the route by format: JPEG goes
 * through libjpeg, and other formats start as a memory bitmap, which gains a file header for BMP.
 * Both routes take their pixels from PagePixel, which gives colour as blue, green, red, so the
 * JPEG route has to swap channels.
 */
#include "platform/wia/VirtualWiaPages.h"

#include "platform/wia/VirtualWia.h"
#include "platform/wia/WiaPages.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace VirtualWiaService {

namespace {

std::vector<uint8_t> DrawDib(const TPageShape& shape) {
    TMemoryBmpShape bmp;
    bmp.width = shape.width;
    bmp.height = shape.height;
    bmp.bits = shape.dataType == WIA_DATA_THRESHOLD ? 1 : shape.dataType == WIA_DATA_GRAYSCALE ? 8 : 24;
    bmp.dpi = shape.dpi;
    bmp.topDown = shape.topDown;
    bmp.whiteFirst = shape.whiteFirst;
    std::vector<uint8_t> dib = NewMemoryBmp(bmp);
    for (int y = 0; y < shape.height; ++y) {
        uint8_t* row = MemoryBmpRow(dib, bmp, y);
        for (int x = 0; x < shape.width; ++x) {
            const auto pixel = VirtualWia::PagePixel(shape.page, shape.dataType, x, y);
            if (bmp.bits == 24) {
                std::memcpy(row + size_t(x) * 3, pixel.data(), 3);
            } else if (bmp.bits == 8) {
                row[x] = pixel[0];
            } else if ((pixel[0] == 255) != shape.whiteFirst) {
                // Bits are only set here, never cleared. With whiteFirst false a set bit means
                // white, with it true a set bit means black. The leftmost pixel is the high bit: x
                // = 10 sets 0x20 in byte 1.
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return dib;
}

std::vector<uint8_t> WithFileHeader(const std::vector<uint8_t>& dib) {
    // Bytes 32 and 33 are the low half of the info header's count of palette entries. The pixel
    // offset written below depends on it: 2 entries give 14 + 40 + 8 = 62.
    const uint32_t colours = uint32_t(dib[32]) | uint32_t(dib[33]) << 8;
    std::vector<uint8_t> file(14 + dib.size(), 0);
    std::copy(dib.begin(), dib.end(), file.begin() + 14);
    file[0] = 'B';
    file[1] = 'M';
    PutLE(file, 2, uint32_t(14 + dib.size()), 4);
    PutLE(file, 10, 14 + 40 + colours * 4, 4);
    return file;
}

// The manager must stay the first member, because JpegErrorExit casts the pointer libjpeg holds
// back to the whole struct.
struct TJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

// libjpeg does not expect error_exit to return, and its default ends the process. The jump makes
// setjmp in EncodeJpeg return 1 instead.
void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<TJpegError*>(info->err)->escape, 1); }

// Plain C frames only between jpeg_create_compress and jpeg_destroy_compress.
bool EncodeJpeg(const TPageShape& shape, std::vector<uint8_t>& out) {
    const bool grey = shape.dataType != WIA_DATA_COLOR;
    const int components = grey ? 1 : 3;
    // All pixels are drawn before setjmp, so a jump out of libjpeg skips no C++ destructor.
    std::vector<uint8_t> pixels(size_t(shape.width) * size_t(shape.height) * size_t(components));
    for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x) {
            const auto pixel = VirtualWia::PagePixel(shape.page, shape.dataType, x, y);
            uint8_t* target = pixels.data() + (size_t(y) * size_t(shape.width) + size_t(x)) * size_t(components);
            if (grey)
                target[0] = pixel[0];
            else
                for (int c = 0; c < 3; ++c) target[c] = pixel[size_t(2 - c)];
        }
    jpeg_compress_struct info;
    TJpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.escape)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(shape.width);
    info.image_height = JDIMENSION(shape.height);
    info.input_components = components;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. They also reset the quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.density_unit = 1;
    info.X_density = UINT16(shape.dpi);
    info.Y_density = UINT16(shape.dpi);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = pixels.data() + size_t(info.next_scanline) * size_t(shape.width) * size_t(components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // With a null start buffer libjpeg allocates the output itself, and the final pointer and size
    // are valid only after jpeg_finish_compress. The copy is made before the block is freed.
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return true;
}

}  // namespace

std::vector<uint8_t> DrawPage(const TPageShape& shape, const GUID& format) {
    if (format == WiaImgFmt_JPEG) {
        std::vector<uint8_t> jpeg;
        // EncodeJpeg fills the vector only on success, so a failed encode gives an empty page.
        EncodeJpeg(shape, jpeg);
        return jpeg;
    }
    std::vector<uint8_t> dib = DrawDib(shape);
    return format == WiaImgFmt_BMP ? WithFileHeader(dib) : dib;
}

}  // namespace VirtualWiaService

namespace VirtualWia {

std::array<uint8_t, 3> PagePixel(int page, LONG dataType, int x, int y) {
    // The sum wraps modulo 256. Page 0 at x = 1, y = 1 gives 73 + 151 + 1 = 225: white as
    // threshold, and {225, 164, 1} in colour, as 225 * 3 + 1 = 676 wraps to 164.
    const uint8_t v = uint8_t(x * 73 + y * 151 + page * 199 + (x * y) % 17);
    if (dataType == WIA_DATA_THRESHOLD) {
        const uint8_t bw = v >= 128 ? 255 : 0;
        return {bw, bw, bw};
    }
    if (dataType == WIA_DATA_GRAYSCALE) return {v, v, v};
    return {v, uint8_t(v * 3 + y), uint8_t(x + page * 40)};
}

}  // namespace VirtualWia
