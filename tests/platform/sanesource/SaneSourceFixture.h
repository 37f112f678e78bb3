#pragma once
// Test set-up for the SANE data source: a private sources folder holding
// the source, SANE pointed at a private configuration that loads only the
// "test" backend, the manager pointed at both, a private registry for the
// settings the source keeps, and a watchdog that ends a test whose backend
// hangs.
#include "tests/platform/sane/SaneTesting.h"
#include "tests/platform/twaindsm/DsmSession.h"
#include "tests/Watchdog.h"

#include "platform/twaindsm/TwainOneValue.h"
#include "platform/twaindsm/TwainRecords.h"
#include "platform/twaindsm/VscanContainers.h"
#include "platform/win/GlobalMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>


// A page as rows of red, green, blue bytes, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    // Holds width * height * 3 bytes with no row padding, so equal pages have equal vectors.
    std::vector<uint8_t> pixels;
};

class SaneSourceFolder {
public:
    SaneSourceFolder() {
        char pattern[] = "/tmp/sanesource-XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directory(Sources());
        std::filesystem::copy_file(SANE_SOURCE_PATH, Sources() / "sane.ds");
        SetBackend("");
        setenv("LEAFMINT_TWAIN_SOURCES", Sources().c_str(), 1);
        setenv("LEAFMINT_TWAIN_DSM", TWAIN_MANAGER_PATH, 1);
        setenv("LEAFMINT_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
        unsetenv("LEAFMINT_TWAIN_CHOOSE");
    }
    ~SaneSourceFolder() {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    SaneSourceFolder(const SaneSourceFolder&) = delete;
    SaneSourceFolder& operator=(const SaneSourceFolder&) = delete;

    // SANE with the test backend alone, configured for two devices and the
    // lines given.
    void SetBackend(const std::string& lines) {
        // The temporary streams close at the end of their statements, so both files are complete
        // on disk before SANE is listed again.
        std::ofstream(Config() / "dll.conf") << "test\n";
        std::ofstream(Config() / "test.conf") << "number_of_devices 2\n" << lines;
        ListSaneAgain();
    }

    // SANE without any backend: no devices at all.
    void RemoveBackends() {
        std::ofstream(Config() / "dll.conf") << "";
        ListSaneAgain();
    }

    // What scanimage, an independent SANE front end, scans with the options.
    RgbImage ScanImage(const std::string& options) const {
        const std::filesystem::path file = root_ / "scanimage.pnm";
        // The device is the first of the two configured, the one the source opens by default. The
        // options go in unquoted and must bring their own shell quotes, as in 'Color pattern'.
        const std::string arguments = "-d test:0 " + options + " --format=pnm > '" + file.string() + "' 2>/dev/null";
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(RunScanimage(arguments), 0) << arguments;
        return ReadPnm(file);
    }

    std::filesystem::path Root() const { return root_; }
    std::filesystem::path Sources() const { return root_ / "sources"; }
    std::filesystem::path Config() const { return ProcessConfig().Path(); }

private:
    // Every test of a process shares one configuration folder and rewrites
    // its files; each SANE worker reads them when it starts.
    class ConfigFolder {
    public:
        ConfigFolder() {
            char pattern[] = "/tmp/sanesource-config-XXXXXX";
            path_ = mkdtemp(pattern);
            setenv("SANE_CONFIG_DIR", path_.c_str(), 1);
        }
        ~ConfigFolder() {
            std::error_code error;
            std::filesystem::remove_all(path_, error);
        }
        const std::filesystem::path& Path() const { return path_; }

    private:
        std::filesystem::path path_;
    };

    static const ConfigFolder& ProcessConfig() {
        // Built at the first call and removed at process exit, so the path in SANE_CONFIG_DIR
        // outlives the single tests.
        static const ConfigFolder folder;
        return folder;
    }

    // Reads binary PNM: P4 is one bit per pixel, P5 one grey byte, anything else is taken as three
    // bytes of colour. An empty file yields a 0 by 0 image.
    static RgbImage ReadPnm(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> fields;
        std::string kind;
        in >> kind;
        // P4 has width and height only; the other kinds add a maximum value, which has to be read
        // past but is not used.
        const size_t wanted = kind == "P4" ? 2 : 3;
        while (fields.size() < wanted && in) {
            in >> std::ws;
            // Comment lines may stand between header fields; they are dropped without counting as
            // a field.
            if (in.peek() == '#') {
                std::string comment;
                std::getline(in, comment);
                continue;
            }
            std::string field;
            in >> field;
            fields.push_back(field);
        }
        // Exactly one whitespace byte separates header and pixels. Skipping more could swallow
        // pixel bytes that look like blanks.
        in.get();
        RgbImage image;
        if (fields.size() < wanted) return image;
        image.width = std::stoi(fields[0]);
        image.height = std::stoi(fields[1]);
        const size_t count = static_cast<size_t>(image.width) * image.height;
        // P4 rows are padded to whole bytes: 78 pixels take (78 + 7) / 8 = 10 bytes, so 59 rows
        // take 590.
        const size_t bytes = kind == "P4" ? (image.width + 7) / 8 * image.height : kind == "P5" ? count : count * 3;
        std::vector<uint8_t> data(bytes);
        in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const size_t i = static_cast<size_t>(y) * image.width + x;
                uint8_t rgb[3];
                if (kind == "P4") {
                    // The leftmost pixel is the highest bit, and a set bit is black in P4: x = 10
                    // reads byte 1, shifted right by 5.
                    const bool black = data[y * ((image.width + 7) / 8) + x / 8] >> (7 - x % 8) & 1;
                    std::memset(rgb, black ? 0 : 255, 3);
                } else if (kind == "P5") {
                    std::memset(rgb, data[i], 3);
                } else {
                    std::memcpy(rgb, &data[i * 3], 3);
                }
                image.pixels.insert(image.pixels.end(), rgb, rgb + 3);
            }
        return image;
    }

    std::filesystem::path root_;
};

// The colours of a packed bitmap of 1, 8 or 24 bits, bottom-up or top-down.
inline RgbImage DecodeDib(const std::vector<uint8_t>& dib) {
    TW_DIBHEADER header;
    // Copied out because the bytes need not be aligned for the header. The caller must pass at
    // least a full header.
    std::memcpy(&header, dib.data(), sizeof header);
    RgbImage image;
    image.width = header.biWidth;
    image.height = std::abs(header.biHeight);
    const int bits = header.biBitCount;
    // The palette is assumed to be full, 2 or 256 entries of four bytes; at 24 bits there is none
    // and the rows follow the header directly.
    const size_t entries = bits <= 8 ? size_t{1} << bits : 0;
    const uint8_t* palette = dib.data() + header.biSize;
    const uint8_t* rows = palette + entries * 4;
    // Rows are padded to four bytes: 78 pixels take 12 bytes at 1 bit, 80 at 8 bits and 236 at 24
    // bits.
    const size_t stride = (static_cast<size_t>(image.width) * bits + 31) / 32 * 4;
    for (int y = 0; y < image.height; ++y) {
        // A positive height means the bottom row is stored first, so with 59 rows y = 0 reads
        // stored row 58.
        const uint8_t* row = rows + stride * (header.biHeight > 0 ? image.height - 1 - y : y);
        for (int x = 0; x < image.width; ++x) {
            if (bits == 24) {
                // Bitmaps store blue, green, red; the order is turned round here and for palette
                // entries below.
                const uint8_t rgb[3] = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
                image.pixels.insert(image.pixels.end(), rgb, rgb + 3);
                continue;
            }
            const size_t index = bits == 8 ? row[x] : row[x / 8] >> (7 - x % 8) & 1;
            const uint8_t* entry = palette + index * 4;
            const uint8_t rgb[3] = {entry[2], entry[1], entry[0]};
            image.pixels.insert(image.pixels.end(), rgb, rgb + 3);
        }
    }
    return image;
}

// A session of the manager on the SANE source, with capability and
// transfer helpers.
class SaneSourceTest : public ::testing::Test {
protected:
    void OpenSource(const std::string& backend = "") {
        // The configuration must be written before the manager opens, and the handle count taken
        // before either can allocate, so that CloseAll compares against a clean start.
        folder.SetBackend(backend);
        live = GlobalLiveHandleCount();
        ASSERT_EQ(session.OpenManager(), TWRC_SUCCESS);
        ASSERT_EQ(session.OpenSource(), TWRC_SUCCESS);
    }

    TW_UINT16 SetOne(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
        // Stays a failure if the callback is not run.
        TW_UINT16 rc = TWRC_FAILURE;
        SendOneValueCapability(cap, itemType, item, [&](TW_CAPABILITY& capability) {
            rc = session.ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
        });
        return rc;
    }

    // The answer's container bytes and type; empty when MSG_GET failed.
    std::vector<uint8_t> Get(TW_UINT16 cap, TW_UINT16& conType) {
        // On success the container belongs to the application, which copies and frees it here to
        // keep the handle count level. On failure conType keeps its earlier value.
        TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
        if (session.ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability) != TWRC_SUCCESS) return {};
        conType = capability.ConType;
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(capability.hContainer));
        std::vector<uint8_t> container(bytes, bytes + GlobalSize(capability.hContainer));
        GlobalUnlock(capability.hContainer);
        GlobalFree(capability.hContainer);
        return container;
    }

    // The edges are read in the units the source has at that moment, so set ICAP_UNITS first.
    TW_UINT16 SetFrame(double left, double top, double right, double bottom) {
        auto fix = [](double value) {
            const TW_UINT32 item = VscanEncodeItem(TWTY_FIX32, value);
            TW_FIX32 fix;
            std::memcpy(&fix, &item, sizeof fix);
            return fix;
        };
        TW_IMAGELAYOUT layout{{fix(left), fix(top), fix(right), fix(bottom)}, 0, 0, 0};
        return session.ToSource(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
    }

    // Enables without dialog and waits for the source's transfer event.
    void StartBatch() {
        ASSERT_EQ(session.Enable(false), TWRC_SUCCESS);
        ASSERT_EQ(session.Pump(), std::vector<TW_UINT16>{MSG_XFERREADY});
    }

    // One native transfer: its return code, and the bitmap when one came.
    TW_UINT16 Transfer(std::vector<uint8_t>* dib = nullptr) {
        TW_HANDLE handle = nullptr;
        // The bitmap is copied and its handle freed, whether or not the caller wants the bytes.
        // Without a handle dib is left as it was, which lets a test check that no page came.
        const TW_UINT16 rc = session.NativeTransfer(handle);
        if (handle && dib) {
            const auto* bytes = static_cast<const uint8_t*>(GlobalLock(handle));
            dib->assign(bytes, bytes + GlobalSize(handle));
            GlobalUnlock(handle);
        }
        GlobalFree(handle);
        return rc;
    }

    TW_UINT16 EndTransfer() {
        TW_PENDINGXFERS pending{};
        EXPECT_EQ(session.EndTransfer(pending), TWRC_SUCCESS);
        // 0 ends the batch; 0xFFFF means more pages may follow, number unknown.
        return pending.Count;
    }

    // For a source that is still enabled; a test that has already disabled it closes by hand
    // instead.
    void CloseAll() {
        EXPECT_EQ(session.Disable(), TWRC_SUCCESS);
        EXPECT_EQ(session.CloseSource(), TWRC_SUCCESS);
        EXPECT_EQ(session.CloseManager(), TWRC_SUCCESS);
        EXPECT_EQ(GlobalLiveHandleCount(), live);
    }

    // Members are built in this order and destroyed in reverse: the watchdog covers the set-up and
    // tear-down of the others, and the session unloads the manager before the folder is deleted.
    Watchdog watchdog{std::chrono::seconds(90)};
    SaneSourceFolder folder;
    DsmSession session;
    size_t live = 0;
};
