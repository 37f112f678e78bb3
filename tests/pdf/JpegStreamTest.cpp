/*
 * Checks the JPEG stream written from a bitmap: its markers, its pixels, its progress reports and
 * its behaviour on errors. Compress runs the writer into memory, and ReadLayout walks the
 * resulting segments, so tests can compare header facts without decoding. Where pixels matter,
 * djpeg decodes the file, and cjpeg supplies a reference coding. The abort flag is shared between
 * the caller, the progress record and the writer: failures set it, and a handler may set it to
 * stop the work.
 */
#include "pdf/JpegStream.h"

#include <map>

#include <gtest/gtest.h>

#include "tests/pdf/PdfTestSupport.h"

using namespace pdftest;

namespace {

// What the markers of a JPEG stream say, read by walking its segments.
struct JpegLayout {
    std::vector<uint8_t> markers; // in file order
    int sof = 0;
    int components = 0;
    std::vector<int> sampling; // per component, 0xHV
    std::string jfif;          // the JFIF segment's data, when present
    bool adobe = false;
    bool endMarker = false;
    size_t firstDqt = std::string::npos;
};

// Starts after the two-byte start marker and goes from segment to segment. The data has to be a
// whole stream from this writer or from cjpeg: a length below 2 or a short frame header is not
// checked for.
JpegLayout ReadLayout(const std::string& data)
{
    JpegLayout layout;
    size_t at = 2;
    while (at + 4 <= data.size() && uint8_t(data[at]) == 0xFF) {
        const uint8_t marker = uint8_t(data[at + 1]);
        // The length has its high byte first and counts its own two bytes but not the marker. For
        // 00 10 it is 16, so the body has 14 bytes and the next segment starts 18 bytes on.
        const size_t length = size_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
        layout.markers.push_back(marker);
        const std::string body = data.substr(at + 4, length - 2);
        if (marker == 0xDB && layout.firstDqt == std::string::npos)
            layout.firstDqt = at;
        // The comparison includes the zero byte after JFIF, so the string needs its explicit
        // length.
        if (marker == 0xE0 && body.compare(0, 5, std::string("JFIF\0", 5)) == 0)
            layout.jfif = body;
        if (marker == 0xEE && body.compare(0, 5, "Adobe") == 0)
            layout.adobe = true;
        if (marker >= 0xC0 && marker <= 0xC2) {
            layout.sof = marker;
            // A frame header holds the precision in one byte, height and width in two each, then
            // the component count at offset 5. Three bytes follow for each component: identifier,
            // sampling, table. The sampling bytes are therefore at 7, 10, 13 and so on.
            layout.components = uint8_t(body[5]);
            for (int c = 0; c < layout.components; ++c)
                layout.sampling.push_back(uint8_t(body[size_t(7 + 3 * c)]));
        }
        // The walk has to end at the start of the scan, because coded data follows that header
        // without a length to skip by.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    layout.endMarker = data.size() >= 2 && data.compare(data.size() - 2, 2, "\xFF\xD9") == 0;
    return layout;
}

// Reads the two-byte density, at offset 8 across and 10 down, after the name, version and unit
// byte. 300 is stored as 01 2C. The layout must have a JFIF segment, otherwise the index is out of
// range.
int JfifDensity(const JpegLayout& layout, int axis)
{
    return uint8_t(layout.jfif[size_t(8 + 2 * axis)]) << 8 | uint8_t(layout.jfif[size_t(9 + 2 * axis)]);
}

// The flag belongs to the caller, so it can still be examined when the writer raises and no data
// is returned.
std::string Compress(const TIVBitmap& bitmap, TIOParamsVals& params, bool& aborting)
{
    TMemoryStream out;
    ProgressRecord progress;
    progress.Aborting = &aborting;
    WriteJpegStream(out, bitmap, params, progress);
    return Bytes(out);
}

std::string Compress(const TIVBitmap& bitmap, TIOParamsVals& params)
{
    bool aborting = false;
    std::string data = Compress(bitmap, params, aborting);
    EXPECT_FALSE(aborting);
    return data;
}

} // namespace

TEST(JpegStream, DefaultsGiveABaselineJfifPageThatDjpegReadsBack)
{
    TempDir dir;
    // Neither side is a multiple of 16, the size of a block group when colour is halved both ways,
    // so the right and bottom edges have to be filled out by the encoder.
    const TIVBitmap photo = ColourPhoto(203, 150);
    TIOParamsVals params;
    const std::string data = Compress(photo, params);
    const JpegLayout layout = ReadLayout(data);
    EXPECT_EQ(layout.sof, 0xC0);
    EXPECT_EQ(layout.components, 3);
    EXPECT_EQ(layout.sampling, (std::vector<int>{0x22, 0x11, 0x11}));
    ASSERT_FALSE(layout.jfif.empty());
    EXPECT_EQ(layout.jfif[7], 1); // dots per inch
    EXPECT_EQ(JfifDensity(layout, 0), 300);
    EXPECT_EQ(JfifDensity(layout, 1), 300);
    EXPECT_TRUE(layout.endMarker);

    WriteFile(dir.File("page.jpg"), data);
    ASSERT_EQ(RunCommand("djpeg -ppm -outfile '" + dir.File("page.ppm") + "' '" + dir.File("page.jpg") + "'").exitCode,
              0);
    // JPEG loses detail, so the pages are compared by signal-to-noise ratio and not byte by byte.
    // Swapped colours or shifted rows would bring the ratio down.
    EXPECT_GE(PsnrRgb(photo, ReadPnm(dir.File("page.ppm"))), 30.0);
}

TEST(JpegStream, ParametersReachTheMarkers)
{
    struct Case {
        const char* name;
        void (*set)(TIOParamsVals&);
        int sof;
        std::vector<int> sampling;
        bool jfif;
        bool adobe;
    };
    // A sampling byte holds the horizontal factor in its high half and the vertical in its low
    // half: 0x21 is two across by one down. An unlisted colour space such as 9 must give the same
    // as 0. Plain RGB and YCCK carry no JFIF segment, and the Adobe one tells readers how to take
    // their colours.
    const Case cases[] = {
        {"grey", [](TIOParamsVals& p) { p.JpegColorSpace = 1; }, 0xC0, {0x11}, true, false},
        {"rgb", [](TIOParamsVals& p) { p.JpegColorSpace = 0; }, 0xC0, {0x11, 0x11, 0x11}, false, true},
        {"rgb for 9", [](TIOParamsVals& p) { p.JpegColorSpace = 9; }, 0xC0, {0x11, 0x11, 0x11}, false, true},
        {"cmyk", [](TIOParamsVals& p) { p.JpegColorSpace = 3; }, 0xC0, {0x11, 0x11, 0x11, 0x11}, true, true},
        {"ycck", [](TIOParamsVals& p) { p.JpegColorSpace = 4; }, 0xC0, {0x22, 0x11, 0x11, 0x22}, false, true},
        {"2 by 1", [](TIOParamsVals& p) { p.JpegSubsampling = 0; }, 0xC0, {0x21, 0x11, 0x11}, true, false},
        {"1 by 1", [](TIOParamsVals& p) { p.JpegSubsampling = 2; }, 0xC0, {0x11, 0x11, 0x11}, true, false},
        {"progressive", [](TIOParamsVals& p) { p.JpegProgressive = true; }, 0xC2, {0x22, 0x11, 0x11}, true, false},
        {"optimised", [](TIOParamsVals& p) { p.JpegOptimize = true; }, 0xC1, {0x22, 0x11, 0x11}, true, false},
    };
    const TIVBitmap photo = ColourPhoto(64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh defaults, so one setting cannot carry over into the next.
        TIOParamsVals params;
        c.set(params);
        const JpegLayout layout = ReadLayout(Compress(photo, params));
        // Optimised Huffman tables stay a baseline process.
        EXPECT_EQ(layout.sof, c.sof == 0xC1 ? 0xC0 : c.sof);
        EXPECT_EQ(layout.sampling, c.sampling);
        EXPECT_EQ(!layout.jfif.empty(), c.jfif);
        EXPECT_EQ(layout.adobe, c.adobe);
    }
}

TEST(JpegStream, ResolutionAndColourOrderOfRgbOutput)
{
    TempDir dir;
    TIVBitmap photo(16, 16, iv24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            photo.ScanLine(y)[3 * x] = 20;      // blue
            photo.ScanLine(y)[3 * x + 1] = 120; // green
            photo.ScanLine(y)[3 * x + 2] = 230; // red
        }
    TIOParamsVals params;
    params.HorzDPI = 150;
    params.VertDPI = 200;
    params.JpegColorSpace = 0;
    params.JpegQuality = 95;
    const std::string data = Compress(photo, params);
    WriteFile(dir.File("rgb.jpg"), data);
    ASSERT_EQ(RunCommand("djpeg -ppm -outfile '" + dir.File("rgb.ppm") + "' '" + dir.File("rgb.jpg") + "'").exitCode, 0);
    const Pnm decoded = ReadPnm(dir.File("rgb.ppm"));
    // A PPM stores red first while the bitmap stores blue first. Reading 230 here and 20 two
    // samples later shows that the order was turned round; the tolerance allows for the lossy
    // coding.
    EXPECT_NEAR(decoded.samples[0], 230, 3);
    EXPECT_NEAR(decoded.samples[2], 20, 3);

    // RGB output has no JFIF segment to hold a resolution, so the densities are read from a stream
    // in colour space 2.
    params.JpegColorSpace = 2;
    const JpegLayout layout = ReadLayout(Compress(photo, params));
    EXPECT_EQ(JfifDensity(layout, 0), 150);
    EXPECT_EQ(JfifDensity(layout, 1), 200);
}

TEST(JpegStream, QualityEightyMatchesCjpegFromTheTablesOn)
{
    TempDir dir;
    const TIVBitmap photo = ColourPhoto(300, 200);
    WritePpm(dir.File("photo.ppm"), photo);
    ASSERT_EQ(RunCommand("cjpeg -quality 80 -outfile '" + dir.File("cjpeg.jpg") + "' '" + dir.File("photo.ppm") + "'")
                  .exitCode,
              0);
    const std::string reference = ReadFile(dir.File("cjpeg.jpg"));
    TIOParamsVals params;
    const std::string ours = Compress(photo, params);
    const size_t ourTables = ReadLayout(ours).firstDqt;
    const size_t theirTables = ReadLayout(reference).firstDqt;
    ASSERT_NE(ourTables, std::string::npos);
    ASSERT_NE(theirTables, std::string::npos);
    // The comparison begins at the first quantization table. The segments before it, such as the
    // one that holds the density, may differ between the two programs, while the tables, frame and
    // coded data must be identical.
    EXPECT_TRUE(ours.substr(ourTables) == reference.substr(theirTables));
}

TEST(JpegStream, WritesEveryMarkerButAdobe)
{
    TIOParamsVals params;
    // A caller's Adobe marker must be left out, since it would tell readers about a colour
    // transform that need not match this stream. The Exif marker added after it has to be written
    // exactly once.
    params.JpegMarkers.Add(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1});
    params.JpegMarkers.Add(0xE1, {'E', 'x', 'i', 'f', 0, 0});
    const std::string data = Compress(ColourPhoto(16, 16), params);
    const JpegLayout layout = ReadLayout(data);
    EXPECT_EQ(layout.markers.front(), 0xE0);
    EXPECT_EQ(std::count(layout.markers.begin(), layout.markers.end(), 0xE1), 1);
    EXPECT_FALSE(layout.adobe);
    EXPECT_NE(data.find(std::string("Exif\0\0", 6)), std::string::npos);
}

TEST(JpegStream, ReportsRisingPercentOnce)
{
    TIOParamsVals params;
    std::vector<int> seen;
    bool aborting = false;
    int sender = 0;
    ProgressRecord progress;
    progress.Aborting = &aborting;
    progress.Sender = &sender;
    progress.Progress = [&](void* who, int percent) {
        EXPECT_EQ(who, &sender);
        seen.push_back(percent);
    };
    TMemoryStream out;
    // Fifty rows make two percent each, so the reports are 2, 4 and so on to 100, without repeats.
    WriteJpegStream(out, ColourPhoto(40, 50), params, progress);
    std::vector<int> expected;
    for (int percent = 2; percent <= 100; percent += 2)
        expected.push_back(percent);
    EXPECT_EQ(seen, expected);

    seen.clear();
    // Seven rows do not divide 100 evenly, so only the last value is checked: rounding must not
    // leave the end below 100.
    WriteJpegStream(out, ColourPhoto(40, 7), params, progress);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
}

TEST(JpegStream, EmptyBitmapOrSetFlagWritesNothing)
{
    TIOParamsVals params;
    bool aborting = false;
    // An empty bitmap raises nothing but sets the flag. The next call reuses that flag without
    // resetting it, so a good bitmap writes nothing either.
    EXPECT_EQ(Compress(TIVBitmap(), params, aborting), "");
    EXPECT_TRUE(aborting);
    EXPECT_EQ(Compress(ColourPhoto(8, 8), params, aborting), "");
    EXPECT_TRUE(aborting);
}

TEST(JpegStream, RefusedBytesRaiseAndSetTheFlag)
{
    TIOParamsVals params;
    // Zero refuses the very first bytes, and the larger values let the writing get under way
    // first. The stream must have taken exactly what it accepts, so nothing that still fitted is
    // lost when the rest is refused.
    for (int64_t accepted : {0, 1000, 66000}) {
        SCOPED_TRACE(accepted);
        RefusingStream out(accepted);
        bool aborting = false;
        ProgressRecord progress;
        progress.Aborting = &aborting;
        EXPECT_THROW(WriteJpegStream(out, ColourPhoto(1200, 900), params, progress), EIVJpegException);
        EXPECT_TRUE(aborting);
        EXPECT_EQ(out.Written(), accepted);
    }
}

TEST(JpegStream, LibraryErrorsBecomeExceptionsWithTheirText)
{
    TIOParamsVals params;
    params.JpegMarkers.Add(0xE1, std::vector<uint8_t>(70000, 1));
    bool aborting = false;
    try {
        Compress(ColourPhoto(16, 16), params, aborting);
        ADD_FAILURE() << "no exception";
    } catch (const EIVJpegException& error) {
        EXPECT_EQ(error.Message(), "Bogus marker length");
    }
    EXPECT_TRUE(aborting);
}

TEST(JpegStream, AProgressHandlerThatAbortsStopsWithTheAbortsOwnMessage)
{
    TIOParamsVals params;
    bool aborting = false;
    ProgressRecord progress;
    progress.Aborting = &aborting;
    // With 64 rows the value 50 is reached at row 32. The writer has to look at the flag after
    // calling the handler and raise before all rows are done.
    progress.Progress = [&](void*, int percent) { aborting = percent >= 50; };
    TMemoryStream out;
    try {
        WriteJpegStream(out, ColourPhoto(64, 64), params, progress);
        ADD_FAILURE() << "no exception";
    } catch (const EIVJpegException& error) {
        EXPECT_EQ(error.Message(), "Operation aborted");
    }
    EXPECT_LT(progress.RowsDone, 64);
}

TEST(JpegStream, MessageTexts)
{
    // A question mark stands where the library would insert a value, as no arguments are given
    // here. Codes 73 and 74 have an empty text, which differs from having none: 124 and -1 lie
    // outside the table and give "Corrupted".
    const std::map<int, std::string> telling = {
        {0, "Bogus message code ?"},
        {1, "Sorry, there are legal restrictions on arithmetic coding"},
        {29, "Bogus DAC value 0x?"},
        {37, "Output file write error --- out of disk space?"},
        {50, "Huffman table was not defined"},
        {52, "Quantization table was not defined"},
        {53, "Not a JPEG file: starts with ?"},
        {60, "Unsupported JPEG process: SOF type ?"},
        {67, "Application transferred too few scanlines"},
        {68, "Unsupported marker type ?"},
        {73, ""},
        {74, ""},
        {86, "?"},
        {90, "with ? x ? thumbnail image"},
        {93, "?"},
        {123, "Application transferred too many scanlines"},
        {124, "Corrupted"},
        {-1, "Corrupted"},
    };
    for (const auto& [code, text] : telling)
        EXPECT_EQ(JpegMessageText(code), text) << code;
}
