// Our LZW output decoded by independent readers: libtiff's LZW decoder and
// qpdf's /LZWDecode filter.
#include <gtest/gtest.h>

#include <random>

#include <tiffio.h>

#include "platform/imvane/Lzw.h"
#include "tests/platform/imvane/ImageFiles.h"

namespace {

// Compresses the data in calls of the given chunk size, then the final call.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, size_t chunk)
{
    TMemoryStream out;
    // The one state goes through all the calls, so strings can run on across chunk borders.
    TIVLzwStatePtr state;
    for (size_t at = 0; at < data.size(); at += chunk)
        IVLzwCompress(data.data() + at, int(std::min(chunk, data.size() - at)), out, state);
    // Null data with length 0 ends the stream, after which the state must be empty again. For
    // empty data the loop makes no pass, so this call writes the whole stream.
    IVLzwCompress(nullptr, 0, out, state);
    EXPECT_FALSE(state);
    return {out.Memory(), out.Memory() + out.Size()};
}

// Stores the code stream as the one LZW strip of an 8-bit TIFF and lets
// libtiff decode it.
std::vector<uint8_t> DecodeWithLibtiff(const std::vector<uint8_t>& codes, size_t size, const TempDir& dir)
{
    const std::string name = dir.File("lzw.tif");
    // One row of single 8-bit samples makes the strip's decoded size equal to the number of data
    // bytes.
    const uint32_t width = uint32_t(size);
    const uint32_t height = 1;
    TIFF* out = TIFFOpen(name.c_str(), "w");
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    // The raw write stores the codes as they are, without passing them through libtiff's own
    // encoder, which would compress them a second time.
    TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(codes.data()), tmsize_t(codes.size()));
    TIFFClose(out);

    TIFF* in = TIFFOpen(name.c_str(), "r");
    std::vector<uint8_t> decoded(size_t(width) * height);
    const tmsize_t got = TIFFReadEncodedStrip(in, 0, decoded.data(), tmsize_t(decoded.size()));
    TIFFClose(in);
    // TIFFReadEncodedStrip returns -1 on failure. Taken as 0 it gives an empty result and a failed
    // comparison instead of a huge resize.
    decoded.resize(size_t(std::max<tmsize_t>(got, 0)));
    return decoded;
}

std::vector<uint8_t> Sample(const std::string& kind, size_t size)
{
    // The fixed seed makes calls with the same arguments give the same bytes. A kind other than
    // the three named ones, such as "rows", takes the last branch: at i = 650 the level is 650 /
    // 300 % 3 * 100 = 200, and about one byte in 50 is noise.
    std::mt19937 random(7);
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        if (kind == "random")
            data[i] = uint8_t(random());
        else if (kind == "zeros")
            data[i] = 0;
        else if (kind == "text")
            data[i] = uint8_t("TOBEORNOTTOBEORTOBEORNOT#"[i % 25]);
        else // scan-like rows: long runs broken by noise
            data[i] = random() % 50 == 0 ? uint8_t(random()) : uint8_t((i / 300) % 3 * 100);
    }
    return data;
}

TEST(LzwTest, LibtiffDecodesEveryKindOfData)
{
    // Chunk sizes that do not divide the data leave a short last call: 1000000 zeros by 3000 take
    // 333 full calls and one of 1000 bytes.
    const struct {
        const char* kind;
        size_t size;
        size_t chunk;
    } cases[] = {
        {"text", 25, 25},        {"text", 1, 1},          {"zeros", 1000000, 3000},
        {"random", 300000, 7441}, {"random", 300000, 1},  {"rows", 500000, 7440},
        {"rows", 4093, 4093},    {"random", 4096, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.size) + " by " + std::to_string(c.chunk));
        TempDir dir;
        const std::vector<uint8_t> data = Sample(c.kind, c.size);
        const std::vector<uint8_t> codes = Compress(data, c.chunk);
        EXPECT_EQ(codes[0], 0x80) << "a clear code comes first";
        EXPECT_EQ(DecodeWithLibtiff(codes, data.size(), dir), data);
    }
}

TEST(LzwTest, CompressesRepetitiveData)
{
    // Each code in a run of zeros can stand for one byte more than the last, so about 447 codes of
    // 9 or 10 bits cover 100000 bytes, roughly 530 bytes of output.
    EXPECT_LT(Compress(Sample("zeros", 100000), 100000).size(), 1000u);
}

TEST(LzwTest, EmptyInputIsClearAndEndCode)
{
    // 256 and 257 in 9 bits each, padded: 1000 0000 0100 0000 01(00 0000).
    EXPECT_EQ(Compress({}, 1), (std::vector<uint8_t>{0x80, 0x40, 0x40}));
}

TEST(LzwTest, QpdfDecodesTheStreamAsLzwDecode)
{
    TempDir dir;
    const std::vector<uint8_t> data = Sample("rows", 200000);
    const std::vector<uint8_t> codes = Compress(data, 4960);
    std::string pdf = "%PDF-1.4\n";
    // Each offset is taken just before its object is appended, as the xref table needs the exact
    // byte positions.
    const size_t object1 = pdf.size();
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const size_t object2 = pdf.size();
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const size_t object3 = pdf.size();
    pdf += "3 0 obj\n<< /Length " + std::to_string(codes.size()) + " /Filter /LZWDecode >>\nstream\n";
    pdf.append(codes.begin(), codes.end());
    pdf += "\nendstream\nendobj\n";
    const size_t xref = pdf.size();
    char entries[80];
    // An xref entry has to be exactly 20 bytes, hence the space before the line feed. Entry 0
    // heads the free list.
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t offset : {object1, object2, object3}) {
        std::snprintf(entries, sizeof entries, "%010zu 00000 n \n", offset);
        pdf += entries;
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    WriteBytes(dir.File("lzw.pdf"), {pdf.begin(), pdf.end()});
    RunTool("qpdf --show-object=3 --filtered-stream-data " + dir.File("lzw.pdf") + " > " + dir.File("out.bin"));
    EXPECT_EQ(ReadBytes(dir.File("out.bin")), data);
}

} // namespace
