// Pages gathered from bands, decoded and handed on by the client.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "acquire/ivwia.h"
#include "platform/wia/WiaPages.h"
#include "tests/platform/wia/WiaFixture.h"

namespace {

// ---- the callback object alone ---------------------------------------------

struct TPages {
    // The handler keeps a pointer to this object, so a TPages must be declared before the callback
    // that uses it and must outlive it.
    std::vector<std::string> pages;
    TWiaPageHandler Handler() {
        return [this](const WIA_DATA_CALLBACK_HEADER&, const uint8_t* data, int size) {
            // The size is passed along with the pointer because a page is binary data and may hold
            // zero bytes. The copy is needed since the test reads the pages after the callback has
            // moved on.
            pages.emplace_back(reinterpret_cast<const char*>(data), size_t(size));
            return true;
        };
    }
};

// H header, D ten bytes after the page's last band, S status, N new page, T end.
std::vector<std::string> Play(const std::string& script) {
    // Plays one letter per message into a fresh callback and returns the pages it handed on.
    // Letters outside the known set do nothing.
    TPages collected;
    TWiaDataCallBack callback(collected.Handler(), nullptr);
    WIA_DATA_CALLBACK_HEADER header;
    header.lSize = sizeof header;
    header.guidFormatID = WiaImgFmt_MEMORYBMP;
    // The offset restarts after N and T but not after H. In "HDHDT" the second band therefore
    // arrives at offset 10 and must still become a page of its own, with no ten-byte hole in
    // front.
    LONG offset = 0;
    // The letter moves on with every band and never restarts, so the text of a page shows exactly
    // which bands went into it: in "HDDNDT" the first page holds a and b, the second c.
    char fill = 'a';
    for (char step : script) {
        std::string band(10, fill);
        switch (step) {
        case 'H':
            callback.BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, sizeof header, 0, sizeof header,
                                        reinterpret_cast<BYTE*>(&header));
            break;
        case 'D':
            callback.BandedDataCallback(IT_MSG_DATA, 0, 0, offset, 10, 0, 10, reinterpret_cast<BYTE*>(band.data()));
            offset += 10;
            ++fill;
            break;
        case 'S': callback.BandedDataCallback(IT_MSG_STATUS, 0, 0, 0, 0, 0, 0, nullptr); break;
        case 'N':
        // Both messages end a page and differ only in what may follow. The offset restarts for
        // either, as the next page's bands count from its own start.
        case 'T':
            callback.BandedDataCallback(step == 'N' ? IT_MSG_NEW_PAGE : IT_MSG_TERMINATION, 0, 0, 0, 0, 0, 0, nullptr);
            offset = 0;
            break;
        }
    }
    return collected.pages;
}

// The scripts pin when a page is handed on: at N, at T and at a further H, and only if bands have
// arrived since the last one. "HNT" therefore gives no page at all, and a status message in the
// middle of a page does not split it.
TEST(DataCallback, ScriptedMessageSequences) {
    const struct {
        const char* script;
        std::vector<std::string> pages;
    } cases[] = {
        {"HDT", {"aaaaaaaaaa"}},
        {"HDNDNT", {"aaaaaaaaaa", "bbbbbbbbbb"}},
        {"HDNDT", {"aaaaaaaaaa", "bbbbbbbbbb"}},  // new page only between pages
        {"HNDNDT", {"aaaaaaaaaa", "bbbbbbbbbb"}}, // new page first: no empty page
        {"HDSDT", {"aaaaaaaaaabbbbbbbbbb"}},
        {"HDDNDT", {"aaaaaaaaaabbbbbbbbbb", "cccccccccc"}},
        {"HDHDT", {"aaaaaaaaaa", "bbbbbbbbbb"}},  // a further header ends the page before it
        {"HT", {}},
        {"HNT", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Play(c.script), c.pages) << c.script;
}

struct TBandOf {
    // A fill of '\0' makes SendPage pass a null data pointer for the band, whatever its length
    // says. A length of 0 gives a band with a valid pointer but no bytes.
    LONG offset;
    char fill;
    LONG length;
};

// One page of the given bands, ended by the termination message; the pages
// handed on, and the termination's answer.
struct TOnePage {
    std::vector<std::string> pages;
    HRESULT end;
    bool failed;
};

// The default cap of 1 GiB lies far above every placement case, so only the tests that pass a
// small cap can meet it.
TOnePage SendPage(const std::vector<TBandOf>& bands, int64_t maxHeld = int64_t(1) << 30) {
    TPages collected;
    TWiaDataCallBack callback(collected.Handler(), nullptr);
    callback.MaxHeldBytes = maxHeld;
    WIA_DATA_CALLBACK_HEADER header;
    header.lSize = sizeof header;
    // Announces 15 bytes, which most of the pages sent here exceed or fall short of. The announced
    // size must therefore act neither as a limit nor as the page's length.
    header.lBufferSize = 15;
    callback.BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, sizeof header, 0, sizeof header,
                                reinterpret_cast<BYTE*>(&header));
    HRESULT answer = S_OK;
    for (const TBandOf& band : bands) {
        std::string bytes(size_t(band.length), band.fill);
        BYTE* data = band.fill ? reinterpret_cast<BYTE*>(bytes.data()) : nullptr;
        // After the first refused band no further ones are sent, as a device would stop there. The
        // termination still follows, so the callback gets its chance to finish or drop the page.
        if (answer == S_OK)
            answer = callback.BandedDataCallback(IT_MSG_DATA, 0, 0, band.offset, band.length, 0, band.length, data);
    }
    const HRESULT end = callback.BandedDataCallback(IT_MSG_TERMINATION, 0, 0, 0, 0, 0, 0, nullptr);
    // A refused band's answer takes precedence over the termination's. A page thus counts as
    // accepted only when every band and the end were answered with S_OK.
    return {collected.pages, answer == S_OK ? end : answer, callback.PageFailed()};
}

// Offsets place the bands when they cover the page; those that leave gaps
// without overlapping keep the arrival order; overlaps and gaps together
// fail the page.
TEST(DataCallback, BandOffsetsPlaceBandsWhenTheyCoverThePage) {
    // Two cases traced. Overlapping: b covers 5 to 14, then a covers 0 to 9 and wins 5 to 9, which
    // leaves ten a and five b. With a gap: b at 15 to 24 and a at 0 to 9 leave 10 to 14 uncovered
    // without any overlap, so the offsets are ignored and b comes first, as it arrived. Bands that
    // all carry the same offset are also joined in arrival order.
    const struct {
        const char* label;
        std::vector<TBandOf> bands;
        const char* page;  // nullptr: the page fails
    } cases[] = {
        {"no offsets", {{0, 'a', 10}, {0, 'b', 10}, {0, 'c', 5}}, "aaaaaaaaaabbbbbbbbbbccccc"},
        {"one offset for all", {{7, 'a', 10}, {7, 'b', 5}}, "aaaaaaaaaabbbbb"},
        {"offsets in the page", {{0, 'a', 10}, {10, 'b', 10}}, "aaaaaaaaaabbbbbbbbbb"},
        {"offsets in the transfer", {{30, 'a', 10}, {40, 'b', 10}}, "aaaaaaaaaabbbbbbbbbb"},
        {"out of order", {{10, 'b', 10}, {0, 'a', 10}, {20, 'c', 5}}, "aaaaaaaaaabbbbbbbbbbccccc"},
        {"a band sent twice", {{0, 'a', 10}, {10, 'b', 10}, {10, 'b', 10}, {20, 'c', 5}}, "aaaaaaaaaabbbbbbbbbbccccc"},
        {"the first band sent again", {{0, 'a', 10}, {10, 'b', 10}, {0, 'a', 10}}, "aaaaaaaaaabbbbbbbbbb"},
        {"the page sent twice", {{40, 'a', 10}, {50, 'b', 5}, {40, 'a', 10}, {50, 'b', 5}}, "aaaaaaaaaabbbbb"},
        {"overlapping, the later over the earlier", {{5, 'b', 10}, {0, 'a', 10}}, "aaaaaaaaaabbbbb"},
        {"a band inside another", {{0, 'a', 20}, {5, 'b', 5}}, "aaaaabbbbbaaaaaaaaaa"},
        {"with a gap", {{15, 'b', 10}, {0, 'a', 10}}, "bbbbbbbbbbaaaaaaaaaa"},
        {"overlapping with a gap", {{0, 'a', 10}, {5, 'b', 10}, {30, 'c', 5}}, nullptr},
        {"sent twice with a gap", {{0, 'a', 10}, {0, 'a', 10}, {20, 'b', 10}}, nullptr},
        {"negative", {{-4, 'a', 4}, {-8, 'b', 4}}, "bbbbaaaa"},
        {"longer than announced", {{0, 'a', 10}, {10, 'b', 10}, {20, 'c', 10}}, "aaaaaaaaaabbbbbbbbbbcccccccccc"},
        {"empty and missing bands", {{0, 'a', 10}, {3, 'x', 0}, {10, '\0', 5}}, "aaaaaaaaaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TOnePage sent = SendPage(c.bands);
        // A failed page must not be handed on even in part, so the expected list is then empty
        // rather than one holding an empty string.
        EXPECT_EQ(sent.pages, c.page ? std::vector<std::string>{c.page} : std::vector<std::string>{});
        EXPECT_EQ(sent.end, c.page ? S_OK : S_FALSE);
        EXPECT_EQ(sent.failed, !c.page);
    }
}

// What a page's assembly holds counts its bands' records as well as its
// bytes: bands that follow on from each other share one record.
TEST(DataCallback, AssemblyIsBoundedWithItsRecordOfBands) {
    // Builds a page of one-byte bands. Count 4 gives the offsets 0, 1, 2, 3, or 3, 2, 1, 0 when
    // reversed, so the page's bytes are the same and only the number of band records differs.
    const auto bytewise = [](int count, bool reversed) {
        std::vector<TBandOf> bands;
        for (int i = 0; i < count; ++i) bands.push_back({reversed ? count - 1 - i : i, 'a', 1});
        return bands;
    };
    // All cases run under a cap of 1000. The 900 bytes fit when sent in order, because one record
    // covers them all. In reverse order, or all at offset 0, no band follows on from the one
    // before, and the 900 records push the total past the cap. Three records for three large bands
    // still fit.
    const struct {
        const char* label;
        std::vector<TBandOf> bands;
        bool taken;
    } cases[] = {
        {"one band within the cap", {{0, 'a', 900}}, true},
        {"one band past the cap", {{0, 'a', 1100}}, false},
        {"bytes in order", bytewise(900, false), true},
        {"bytes in reverse order", bytewise(900, true), false},
        {"bytes without offsets", std::vector<TBandOf>(900, {0, 'a', 1}), false},
        {"a few bands out of order", {{300, 'a', 300}, {0, 'a', 300}, {600, 'a', 300}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TOnePage sent = SendPage(c.bands, 1000);
        EXPECT_EQ(sent.pages.size(), c.taken ? 1u : 0u);
        EXPECT_EQ(sent.failed, !c.taken);
        if (c.taken) {
            EXPECT_EQ(sent.pages[0], std::string(900, 'a'));
        }
    }
}

TEST(DataCallback, RefusalCancelsAndDropsThePartPage) {
    std::vector<std::string> seen;
    // No header is sent in this test: bands are gathered and a page is handed on without one.
    TWiaDataCallBack refusing(
        [&](const WIA_DATA_CALLBACK_HEADER&, const uint8_t* data, int size) {
            seen.emplace_back(reinterpret_cast<const char*>(data), size_t(size));
            return false;
        },
        nullptr);
    std::string band(10, 'x');
    // The band itself is accepted, because the handler is asked only once the page is complete.
    // The refusal shows in the answer to the message that ends the page.
    EXPECT_EQ(refusing.BandedDataCallback(IT_MSG_DATA, 0, 0, 0, 10, 0, 10, reinterpret_cast<BYTE*>(band.data())), S_OK);
    EXPECT_EQ(refusing.BandedDataCallback(IT_MSG_NEW_PAGE, 0, 0, 0, 0, 0, 0, nullptr), S_FALSE);
    // After a refusal the callback answers S_FALSE to everything, including data for a new page.
    // The device learns of the cancel whichever message it sends next.
    EXPECT_EQ(refusing.BandedDataCallback(IT_MSG_DATA, 0, 0, 0, 10, 0, 10, reinterpret_cast<BYTE*>(band.data())), S_FALSE);
    EXPECT_EQ(refusing.BandedDataCallback(IT_MSG_TERMINATION, 0, 0, 0, 0, 0, 0, nullptr), S_FALSE);
    // The handler saw only the page it refused. The band sent after it was dropped and not offered
    // as a second page at the end.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(refusing.PageFailed());

    // A progress handler that goes on does not overrule a page that failed.
    TWiaDataCallBack failing([](const WIA_DATA_CALLBACK_HEADER&, const uint8_t*, int) { return false; },
                             [](int) { return true; });
    // Here the termination is what completes the page, so the failure must show in the answer to
    // that very message even though the progress handler returns true.
    EXPECT_EQ(failing.BandedDataCallback(IT_MSG_DATA, 0, 0, 0, 10, 0, 10, reinterpret_cast<BYTE*>(band.data())), S_OK);
    EXPECT_EQ(failing.BandedDataCallback(IT_MSG_TERMINATION, 0, 0, 0, 0, 0, 0, nullptr), S_FALSE);
    EXPECT_TRUE(failing.PageFailed());
}

// The pages of one batch through the client's page handler: the header
// announces the first page's size, as the SANE service does, and a later
// page is longer.
TEST(DataCallback, PagesLongerThanTheAnnouncedBufferAreDecodedWhole) {
    TIVWia wia(nullptr);
    std::vector<std::string> sizes;
    wia.PageCallback = [&](TIVBitmap& bitmap, const TIOParamsVals&, bool) {
        sizes.push_back(std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()));
    };
    TWiaDataCallBack callback(
        [&](const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* data, int size) {
            return HandleWiaPage(wia, header, data, size);
        },
        nullptr);
    const std::vector<uint8_t> first = NewMemoryBmp({16, 10, 8, 300});
    const std::vector<uint8_t> longer = NewMemoryBmp({16, 40, 8, 300});
    TBandSender sender(&callback, int64_t(first.size() + longer.size()));
    // Only the first page's length goes into the header, while the sender is told the total of
    // both pages. A callback that kept to the announced length would cut the second page or fail
    // to decode it.
    ASSERT_EQ(sender.Header(WiaImgFmt_MEMORYBMP, LONG(first.size()), 0), S_OK);
    for (const std::vector<uint8_t>* page : {&first, &longer}) {
        // Offsets restart at 0 for each page, and the last band is shorter when the page is not a
        // multiple of 100 bytes.
        for (size_t at = 0; at < page->size(); at += 100)
            ASSERT_EQ(sender.Send(IT_MSG_DATA, LONG(at), *page, at, std::min<size_t>(100, page->size() - at)), S_OK);
        ASSERT_EQ(sender.Message(IT_MSG_NEW_PAGE), S_OK);
    }
    EXPECT_EQ(sender.Message(IT_MSG_TERMINATION), S_OK);
    // Two sizes and no third: the termination after the last new-page message must not hand on an
    // empty page or repeat the last one.
    EXPECT_EQ(sizes, (std::vector<std::string>{"16x10", "16x40"}));
    EXPECT_FALSE(callback.PageFailed());
}

// A page whose two resolutions differ keeps each: in the decoded record, in
// the client's last page and in the record the page list keeps.
TEST(DataCallback, EachAxisKeepsItsOwnResolution) {
    std::vector<uint8_t> page = NewMemoryBmp({16, 10, 8, 300});
    // 150 dots per inch divided by 0.0254 metres per inch is 5905.5, rounded up to 5906. Decoding
    // turns it back into 150.01, which rounds to 150.
    const uint32_t perMetre150 = 5906;
    // The header stores numbers with the low byte first, so 5906 (0x1712) is written as 12, 17,
    // 00, 00. The horizontal value four bytes earlier keeps its 300 dpi.
    for (int i = 0; i < 4; ++i) page[28 + size_t(i)] = uint8_t(perMetre150 >> (8 * i));  // biYPelsPerMeter
    TIVWia wia(nullptr);
    TIOParamsVals decoded;
    wia.PageCallback = [&](TIVBitmap&, const TIOParamsVals& params, bool) { decoded = params; };
    WIA_DATA_CALLBACK_HEADER header;
    header.guidFormatID = WiaImgFmt_MEMORYBMP;
    ASSERT_TRUE(HandleWiaPage(wia, header, page.data(), int(page.size())));
    EXPECT_EQ(decoded.HorzDPI, 300);
    EXPECT_EQ(decoded.VertDPI, 150);
    EXPECT_EQ(wia.LastPageDpiX, 300);
    EXPECT_EQ(wia.LastPageDpiY, 150);
    TIOParamsVals record;
    CopyTransferParams(record, decoded, false);
    EXPECT_EQ(record.HorzDPI, 300);
    EXPECT_EQ(record.VertDPI, 150);
}

// A device that sends a band again: the page decodes to the pixels sent,
// not to rows shifted by the repeated bytes.
TEST(DataCallback, APageWithARepeatedBandDecodesToItsPixels) {
    // The shape is kept in a variable because the row lookup below must use the same geometry as
    // the page it was built from.
    const TMemoryBmpShape shape{16, 10, 8, 300};
    std::vector<uint8_t> page = NewMemoryBmp(shape);
    // The values run from 0 to 159 and no two pixels share one. Rows shifted by repeated bytes
    // therefore cannot match by chance.
    for (LONG y = 0; y < shape.height; ++y)
        for (LONG x = 0; x < shape.width; ++x) MemoryBmpRow(page, shape, y)[x] = uint8_t(y * 16 + x);
    TIVWia wia(nullptr);
    std::vector<TIVBitmap> pages;
    wia.PageCallback = [&](TIVBitmap& bitmap, const TIOParamsVals&, bool) { pages.push_back(bitmap); };
    TWiaDataCallBack callback(
        [&](const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* data, int size) {
            return HandleWiaPage(wia, header, data, size);
        },
        nullptr);
    TBandSender sender(&callback, int64_t(page.size()));
    ASSERT_EQ(sender.Header(WiaImgFmt_MEMORYBMP, LONG(page.size()), 0), S_OK);
    std::vector<size_t> starts;
    for (size_t at = 0; at < page.size(); at += 100) starts.push_back(at);
    // The order matters, since the second insert counts positions after the first. The result is
    // 0, 100, 200, 200, 300, 400, 100, 500 and so on: one band repeated at once, another after
    // three later ones.
    starts.insert(starts.begin() + 3, 200);  // sent twice in a row
    starts.insert(starts.begin() + 6, 100);  // sent again later
    for (size_t at : starts)
        ASSERT_EQ(sender.Send(IT_MSG_DATA, LONG(at), page, at, std::min<size_t>(100, page.size() - at)), S_OK);
    // No new-page message was sent, so the termination alone has to complete the page and hand it
    // on.
    EXPECT_EQ(sender.Message(IT_MSG_TERMINATION), S_OK);
    ASSERT_EQ(pages.size(), 1u);
    int wrong = 0;
    // The decoded bitmap has three bytes per pixel, hence x * 3. For a grey pixel the first of
    // them is enough to compare.
    for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x) wrong += pages[0].ScanLine(y)[x * 3] != uint8_t(y * 16 + x);
    EXPECT_EQ(wrong, 0);
}

// ---- whole transfers from the virtual device ----------------------------------

int Mismatches(const TIVBitmap& bitmap, int page, LONG dataType) {
    // Counts the pixels that differ from what the virtual device draws for this page, numbered
    // from 0. In a 1-bit row the leftmost pixel is the highest bit: x = 9 is bit 6 of byte 1. A
    // set bit must mean white, whichever palette order the device sent. All other bitmaps are
    // compared as three bytes per pixel.
    int wrong = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const auto expected = VirtualWia::PagePixel(page, dataType, x, y);
            const uint8_t* row = bitmap.ScanLine(y);
            if (bitmap.PixelFormat() == iv1g)
                wrong += ((row[x / 8] >> (7 - x % 8)) & 1) != (expected[0] == 255);
            else
                wrong += std::memcmp(row + x * 3, expected.data(), 3) != 0;
        }
    return wrong;
}

class Transfer : public WiaTest {
protected:
    TVirtualWiaDevice Page(LONG dataType, LONG width, LONG height) {
        TVirtualWiaDevice device;
        device.DataType = dataType;
        device.XExtent = width;
        device.YExtent = height;
        device.Dpi = 300;
        return device;
    }
    // Runs one transfer on a fresh client and keeps every page handed on.
    bool Run(const TVirtualWiaDevice& device, bool multipage = true, int pagesAsked = 0,
             const std::function<void(TIVWia&)>& prepare = {}) {
        // The device list is replaced on each run, so a test that needs a second device has to add
        // it in prepare.
        VirtualWia::SetDevices({device});
        TIVWia wia(nullptr);
        // Runs before the callbacks are assigned, so a page or progress callback set in prepare is
        // overwritten. Progress goes through the fixture's own member instead.
        if (prepare) prepare(wia);
        wia.PageCallback = [this](TIVBitmap& bitmap, const TIOParamsVals& decoded, bool whole) {
            // Copies the bitmap, because the client is gone by the time the test looks at the
            // pages.
            pages.push_back(bitmap);
            params.push_back(decoded);
            wholes.push_back(whole);
        };
        wia.ProgressCallback = progress;
        wia.WriteWiaDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER);
        // 0 asks for every page in the feeder; a positive number limits the transfer to that many.
        wia.WriteWiaDeviceProperty(WIA_DPS_PAGES, pagesAsked);
        return wia.RunWiaTransfer(nullptr, multipage);
    }
    // Run appends to these lists, so a test that runs more than once must clear them between runs
    // or it counts the earlier pages too. The progress handler is left in place.
    void Clear() {
        pages.clear();
        params.clear();
        wholes.clear();
    }

    std::vector<TIVBitmap> pages;
    std::vector<TIOParamsVals> params;
    std::vector<bool> wholes;
    TIVWiaProgressCallback progress;
};

TEST_F(Transfer, AnyBandSizeGivesTheSamePixels) {
    for (LONG dataType : {WIA_DATA_GRAYSCALE, WIA_DATA_COLOR}) {
        TVirtualWiaDevice device = Page(dataType, 33, 9);
        device.FeederPages = 1;
        // Rows are padded to a multiple of four bytes: 33 colour pixels take 99 bytes and become
        // 100, 33 grey ones become 36.
        const LONG stride = dataType == WIA_DATA_COLOR ? 100 : 36;
        // The sizes cut the page at awkward places: single bytes, one byte either side of the
        // 40-byte header, one either side of 1064 (header plus 256 palette entries of four bytes),
        // and one either side of a row. 0 leaves the band size to the device.
        for (LONG band : {1, 3, 39, 40, 41, 1063, 1065, stride - 1, stride + 1, 0}) {
            Clear();
            device.BandSizes = band ? std::vector<LONG>{band} : std::vector<LONG>{};
            ASSERT_TRUE(Run(device)) << band;
            ASSERT_EQ(pages.size(), 1u) << band;
            EXPECT_EQ(pages[0].Width(), 33);
            EXPECT_EQ(Mismatches(pages[0], 0, dataType), 0) << "type " << dataType << " band " << band;
        }
    }
}

TEST_F(Transfer, DecodesEveryLayoutOfMemoryBitmaps) {
    struct Case {
        LONG dataType;
        bool whiteFirst;
    };
    // The widths lie around the row padding: 31 and 32 one-bit pixels fill one four-byte unit, 33
    // need a second, and a width of 1 leaves nearly the whole unit as padding.
    for (Case c : {Case{WIA_DATA_THRESHOLD, false}, Case{WIA_DATA_THRESHOLD, true}, Case{WIA_DATA_GRAYSCALE, false},
                   Case{WIA_DATA_COLOR, false}})
        for (bool topDown : {false, true})
            for (LONG width : {1, 31, 32, 33}) {
                Clear();
                TVirtualWiaDevice device = Page(c.dataType, width, 5);
                device.WhiteFirstPalette = c.whiteFirst;
                device.TopDown = topDown;
                device.FeederPages = 1;
                ASSERT_TRUE(Run(device));
                ASSERT_EQ(pages.size(), 1u);
                const std::string label = "type " + std::to_string(c.dataType) + (c.whiteFirst ? " white first" : "") +
                                          (topDown ? " top-down" : "") + " width " + std::to_string(width);
                EXPECT_EQ(Mismatches(pages[0], 0, c.dataType), 0) << label;
                EXPECT_EQ(pages[0].PixelFormat(), c.dataType == WIA_DATA_THRESHOLD ? iv1g : iv24RGB) << label;
                EXPECT_EQ(params[0].Width, width) << label;
                EXPECT_EQ(params[0].Height, 5) << label;
                EXPECT_EQ(params[0].BitsPerSample, c.dataType == WIA_DATA_THRESHOLD ? 1 : 8) << label;
                EXPECT_EQ(params[0].HorzDPI, 300) << label;  // 11811 pixels per metre
                EXPECT_EQ(params[0].VertDPI, 300) << label;
                // Memory bitmaps are handed on with this flag false, JPEG pages with it true.
                EXPECT_FALSE(wholes[0]);
            }
}

TEST_F(Transfer, FileFormatsAndUndecodablePages) {
    TVirtualWiaDevice device = Page(WIA_DATA_COLOR, 40, 20);
    device.FeederPages = 2;
    device.Format = WiaImgFmt_BMP;
    ASSERT_TRUE(Run(device));
    ASSERT_EQ(pages.size(), 2u);
    // Checks the second page, so a first page handed on twice would show.
    EXPECT_EQ(Mismatches(pages[1], 1, WIA_DATA_COLOR), 0);

    Clear();
    device.Format = WiaImgFmt_JPEG;
    ASSERT_TRUE(Run(device));
    ASSERT_EQ(pages.size(), 2u);
    // Only size, resolution and type are checked, since JPEG compression does not keep exact pixel
    // values.
    EXPECT_EQ(pages[0].Width(), 40);
    EXPECT_EQ(params[0].HorzDPI, 300);
    EXPECT_EQ(params[0].FileType, ioJPEG);
    EXPECT_TRUE(wholes[0]);

    // A JPEG page asked for explicitly, with a raw copy of its bytes.
    Clear();
    // The device's own format goes back to memory bitmaps, so a JPEG page can only come from the
    // encoding the client asks for.
    device.Format = WiaImgFmt_MEMORYBMP;
    device.FeederPages = 1;
    // mkdtemp replaces the X characters in place, so it needs a writable string and not a
    // constant.
    std::string pattern = (std::filesystem::temp_directory_path() / "ivwia.XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const std::string raw = (folder / "page.raw").string();
    ASSERT_TRUE(Run(device, true, 0, [&](TIVWia& wia) {
        wia.PageEncoding = 2;
        wia.RawBufferFile = raw;
    }));
    EXPECT_EQ(LogCount("4106={B96B3CAE-0728-11D3-9D7B-0000F81EF32E} ok"), 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(wholes[0]);
    std::ifstream rawFile(raw, std::ios::binary);
    // FF D8 are the two bytes that open every JPEG stream, which shows that the raw copy starts
    // with the page itself and has nothing put before it.
    EXPECT_EQ(rawFile.get(), 0xFF);
    EXPECT_EQ(rawFile.get(), 0xD8);
    std::filesystem::remove_all(folder);

    // Neither a page of unknown format nor a cut one becomes a (duplicate)
    // page, and the transfer does not pass for a success without them.
    device.FeederPages = 2;
    Clear();
    device.Format = GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_FALSE(Run(device));
    EXPECT_TRUE(pages.empty());
    device.Format = WiaImgFmt_MEMORYBMP;
    // A 40 by 20 colour page takes 40 + 20 * 120 = 2440 bytes. Cut at 1000, it keeps a readable
    // header that promises more rows than there are.
    device.TruncatePageTo = 1000;
    EXPECT_FALSE(Run(device));
    EXPECT_TRUE(pages.empty());
}

TEST_F(Transfer, CancelAtMessageKKeepsTheEarlierPages) {
    TVirtualWiaDevice device = Page(WIA_DATA_COLOR, 10, 10);  // 360 bytes a page
    device.FeederPages = 3;
    device.BandSizes = {100};  // header, then per page 4 bands and a new page, then the end
    // Message 1 is the header, 2 to 5 are the first page's bands (100, 100, 100 and 60 bytes), and
    // 6 is its new-page message. Cancelling at 5 loses the page although all its bytes were sent;
    // cancelling at 6 keeps it. The later pages end at 11 and 16, and 17 is the termination. The
    // transfer counts as cancelled even when all three pages arrived.
    const struct {
        int k;
        size_t pages;
    } cases[] = {{1, 0}, {5, 0}, {6, 1}, {7, 1}, {10, 1}, {11, 2}, {16, 3}, {17, 3}};
    for (const auto& c : cases) {
        Clear();
        int calls = 0;
        // Returns false at the k-th call only. It refers to this iteration's counter, so it is set
        // anew before each run.
        progress = [&](int) { return ++calls != c.k; };
        EXPECT_FALSE(Run(device)) << c.k;
        EXPECT_EQ(pages.size(), c.pages) << c.k;
        for (size_t p = 0; p < pages.size(); ++p) EXPECT_EQ(Mismatches(pages[p], int(p), WIA_DATA_COLOR), 0);
    }
}

TEST_F(Transfer, FeederPageCounts) {
    const struct {
        const char* label;
        bool hasFeeder;
        int feederPages;
        bool multipage;
        int asked;
        bool result;
        size_t pages;
    } cases[] = {
        {"five pages, all", true, 5, true, 0, true, 5},
        {"five pages, two asked", true, 5, true, 2, true, 2},
        {"flatbed only", false, 0, true, 0, true, 1},
        {"empty feeder", true, 0, true, 0, false, 0},
        {"one page medium", true, 5, false, 0, true, 1},
    };
    for (const auto& c : cases) {
        Clear();
        TVirtualWiaDevice device = Page(WIA_DATA_GRAYSCALE, 8, 8);
        device.HasFeeder = c.hasFeeder;
        device.FeederPages = c.feederPages;
        EXPECT_EQ(Run(device, c.multipage, c.asked), c.result) << c.label;
        // Must stop the test here on a wrong count, as the loop below compares each page with the
        // device page of the same number.
        ASSERT_EQ(pages.size(), c.pages) << c.label;
        for (size_t p = 0; p < pages.size(); ++p) EXPECT_EQ(Mismatches(pages[p], int(p), WIA_DATA_GRAYSCALE), 0);
    }
}

TEST_F(Transfer, RefusedMultipageMediumFallsBackToOnePage) {
    TVirtualWiaDevice device = Page(WIA_DATA_GRAYSCALE, 8, 8);
    device.FeederPages = 5;
    device.AcceptsMultipage = false;
    EXPECT_TRUE(Run(device));
    EXPECT_EQ(pages.size(), 1u);
    // The multipage medium (512) is tried first, and its refusal is not an error: the client then
    // sets the single-page one (128) and gets one of the five pages.
    EXPECT_EQ(LogCount("4108=512 rejected"), 1);
    EXPECT_EQ(LogCount("4108=128 ok"), 1);
}

TEST_F(Transfer, FailuresBeforeAndDuringTheTransfer) {
    TVirtualWiaDevice device = Page(WIA_DATA_GRAYSCALE, 8, 8);
    device.FeederPages = 4;
    device.FailAfterPages = 2;
    EXPECT_FALSE(Run(device));
    // The pages handed on before the device failed stay with the caller; only the result reports
    // the failure.
    EXPECT_EQ(pages.size(), 2u);

    Clear();
    device.FailAfterPages = -1;
    device.FailDataTransferQuery = true;
    EXPECT_FALSE(Run(device));
    device.FailDataTransferQuery = false;
    device.FailPropertyStorageQuery = true;  // no medium can be set: the device's own is used
    EXPECT_TRUE(Run(device));
    // The lists were not cleared after the failed run above, so a count of 1 also proves that that
    // run handed on nothing. Only one of the four pages comes, because the device's own medium is
    // a single-page one.
    EXPECT_EQ(pages.size(), 1u);
}

TEST_F(Transfer, ScannerGetsNoCommand) {
    ASSERT_TRUE(Run(Page(WIA_DATA_GRAYSCALE, 8, 8)));
    // Taking a picture and synchronizing are meant for cameras only; the tests below are the
    // counterpart.
    EXPECT_EQ(LogCount("command"), 0);
    EXPECT_EQ(LogCount("transfer Root\\Scan 3"), 1);
}

class CameraTransfer : public Transfer {
protected:
    // The argument says after how many synchronize commands the device queues its event; -1 means
    // that the event never comes.
    TVirtualWiaDevice Camera(int eventAfterSyncs) {
        TVirtualWiaDevice camera = Page(WIA_DATA_COLOR, 8, 8);
        camera.Kind = StiDeviceTypeDigitalCamera;
        camera.EventAfterSyncs = eventAfterSyncs;
        return camera;
    }
};

TEST_F(CameraTransfer, TakesAPictureAndTransfersIt) {
    ASSERT_TRUE(Run(Camera(3)));
    EXPECT_EQ(LogCount("TAKE_PICTURE"), 1);
    // One synchronize command goes out before each wait, so the number of commands equals the
    // number of waits.
    EXPECT_EQ(LogCount("SYNCHRONIZE"), 3);
    EXPECT_EQ(clock, 300);  // the event queued by the third command arrives in the wait after it
    EXPECT_EQ(LogCount("write Root\\Picture2 4108=512 ok"), 1);
    EXPECT_EQ(LogCount("transfer Root\\Picture2 1"), 1);
    EXPECT_EQ(pages.size(), 1u);
}

TEST_F(CameraTransfer, WaitsAtMostFiftyTimes) {
    ASSERT_TRUE(Run(Camera(-1)));
    EXPECT_EQ(LogCount("SYNCHRONIZE"), 50);
    // 50 waits of 100 each on the test clock. Running out of waits is not a failure: the picture
    // is transferred all the same.
    EXPECT_EQ(clock, 5000);
    EXPECT_EQ(LogCount("transfer Root\\Picture2 1"), 1);
}

TEST_F(CameraTransfer, FailedPictureTransfersNothing) {
    TVirtualWiaDevice camera = Camera(0);
    camera.FailTakePicture = true;
    EXPECT_FALSE(Run(camera));
    EXPECT_EQ(LogCount("transfer"), 0);
    EXPECT_TRUE(pages.empty());
}

TEST_F(CameraTransfer, DeviceClosedOrChangedDuringTheWaitEndsIt) {
    // What the program may do from an event that arrives in the wait.
    const std::function<void(TIVWia&)> actions[] = {
        [](TIVWia& wia) { wia.OpenWiaDevice(7); },  // no such device: none is open
        [](TIVWia& wia) { wia.PickWiaDeviceDialog(); },  // cancelled: none is open
        [](TIVWia& wia) { wia.OpenWiaDevice(1); },  // another device
    };
    for (const auto& action : actions) {
        Clear();
        EXPECT_FALSE(Run(Camera(3), true, 0, [&](TIVWia& wia) {
            VirtualWia::AddDevice(Device("other"));
            // The hook runs inside the client's wait and refers to the client that Run creates.
            // That client dies when Run returns, so the hook has to be removed right after.
            SetWiaWaitHook([&wia, &action](int) { action(wia); });
        }));
        SetWiaWaitHook(nullptr);
        // The change happens in the first wait and has to be noticed there. A second command would
        // go to a device that is closed or is no longer the one the transfer began with.
        EXPECT_EQ(LogCount("SYNCHRONIZE"), 1);
        EXPECT_EQ(LogCount("transfer"), 0);
        EXPECT_TRUE(pages.empty());
    }
}

TEST_F(CameraTransfer, TheWaitBlocksOnTheProgramsEventsAndEndsWhenItQuits) {
    // Without a hook the client waits for real, on the thread's event loop.
    SetWiaWaitHook(nullptr);
    // QCoreApplication keeps a reference to argc, so the variable must live at least as long as
    // the application object.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    // Starts as true so that the false expected below can only come from Run.
    bool result = true;
    bool eventInTheWait = false;
    // The outer timer starts the transfer from within the running loop. The inner one can fire
    // only if the client's wait handles events, and it then ends the program in the middle of that
    // wait.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            eventInTheWait = true;
            QCoreApplication::exit(0);
        });
        result = Run(Camera(-1));
    });
    app.exec();
    EXPECT_TRUE(eventInTheWait);
    // The camera never sends its event, and without the quit the transfer would go ahead after 50
    // waits. A false result after a single command shows that the quit ended the wait.
    EXPECT_FALSE(result);
    EXPECT_EQ(LogCount("SYNCHRONIZE"), 1);
    EXPECT_EQ(LogCount("transfer"), 0);
}

TEST_F(Transfer, ExceptionOfThePageCallbackPassesOnAndReleasesEverything) {
    TVirtualWiaDevice device = Page(WIA_DATA_GRAYSCALE, 8, 8);
    device.FeederPages = 3;
    VirtualWia::SetDevices({device});
    // Counted once the device list is in place, so that only what the client and its transfer
    // create can change the number.
    const int before = VirtualWia::LiveObjects();
    {
        // The client lives in its own block, because it must be destroyed before the objects are
        // counted again.
        TIVWia wia(nullptr);
        int handed = 0;
        wia.PageCallback = [&](TIVBitmap&, const TIOParamsVals&, bool) {
            // Throws at the second of three pages, while the transfer is under way and the device
            // still has a page to send.
            if (++handed == 2) throw Exception("handler failed");
        };
        wia.WriteWiaDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER);
        wia.WriteWiaDeviceProperty(WIA_DPS_PAGES, 0);
        EXPECT_THROW(wia.RunWiaTransfer(nullptr, true), Exception);
        // No further page is offered after the exception, although one was left in the feeder.
        EXPECT_EQ(handed, 2);
    }
    EXPECT_EQ(VirtualWia::LiveObjects(), before);
}

}  // namespace
