// Existing TIFF files are untrusted: inserting a page must fail cleanly or
// succeed, leave the source untouched and change at most its two links.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scancontrol/TIFImage.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Writes the input to a file, lets InsertTIFFPage build a second file from it with one fixed page
// added, and aborts through Require when the outcome breaks a promise. The source must read back
// unchanged, and a result file must exist exactly when the call returned without an exception.
// Each run has its own directory, while the page is built once and shared by all runs.
std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const TTIFImage& SmallPage()
{
    static const std::unique_ptr<TTIFImage> page = [] {
        TBitmap bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf1bit);
        // Nine pixels at one bit each need a second byte per row, so the page has rows with unused
        // bits.
        bitmap.SetSize(9, 3);
        bitmap.SetPaletteEntries({{0, 0, 0, 0}, {255, 255, 255, 0}});
        auto tiff = std::make_unique<TTIFImage>();
        tiff->Compression = 4;
        tiff->Assign(&bitmap);
        return tiff;
    }();
    return *page;
}

class FuzzDir {
public:
    FuzzDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lmfuzz.XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so the path is taken from it only
        // afterwards.
        Require(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~FuzzDir() { std::filesystem::remove_all(path_); }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Gives -1 to 4 from the size alone, so a 7-byte input inserts at 0 and no input byte is spent
    // on the choice.
    const int32_t position = int32_t(size % 6) - 1;
    FuzzDir dir;
    const auto source = dir / "source.tif", destination = dir / "result.tif";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the insertion reads them.
    std::ofstream(source, std::ios::binary) << bytes;
    bool inserted = false;
    try {
        InsertTIFFPage(source.string(), destination.string(), position, SmallPage());
        inserted = true;
    } catch (const Exception&) {
    }
    Require(ReadAll(source) == bytes);
    Require(inserted == std::filesystem::exists(destination));
    if (inserted) {
        const std::string result = ReadAll(destination);
        // Also keeps result[i] within bounds in the loop below.
        Require(result.size() > bytes.size());
        int changed = 0;
        for (size_t i = 0; i < bytes.size(); ++i)
            changed += result[i] != bytes[i];
        Require(changed <= 4);
    }
    return 0;
}
