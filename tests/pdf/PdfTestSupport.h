#pragma once
// Helpers of the PDF writer's tests: private temporary folders, running the
// independent readers (qpdf, poppler, mupdf, libjpeg-turbo tools), and page
// images to feed and compare.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imvane/IVBitmap.h"
#include "platform/vcl/Streams.h"

namespace pdftest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int exitCode;
    std::string output; // stdout and stderr together
};
// Runs a shell command line built only from the test's own paths.
CommandResult RunCommand(const std::string& command);

// Switches LC_ALL to a locale whose decimal separator is a comma, compiled
// into the folder when the system has none; restores the old one when done.
class CommaLocale {
public:
    explicit CommaLocale(const TempDir& dir);
    ~CommaLocale();
    bool Active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

std::string ReadFile(const std::string& fileName);
void WriteFile(const std::string& fileName, const std::string& bytes);
std::string Bytes(const TMemoryStream& stream);

// A stream that accepts the first `accepted` bytes and then refuses (short counts).
class RefusingStream : public TStream {
public:
    explicit RefusingStream(int64_t accepted) : accepted_(accepted) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t) override {}
    int64_t Written() const { return written_; }

private:
    int64_t accepted_;
    int64_t written_ = 0;
};

// Netpbm images (P4/P5/P6, and P7 as mutool writes CMYK): width, height, and
// one sample per byte (P4 unpacked to 0 = white bit, 1 = black bit as netpbm
// stores them).
struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> samples;
};
Pnm ReadPnm(const std::string& fileName);
void WritePpm(const std::string& fileName, const TIVBitmap& bitmap);

// Test pages: random noise with a seed, text-like strokes, gradients.
TIVBitmap RandomBitmap(int width, int height, TIVPixelFormat format, uint32_t seed);
TIVBitmap TextLikePage(int width, int height, uint32_t seed);
TIVBitmap ColourPhoto(int width, int height);

double PsnrRgb(const TIVBitmap& source, const Pnm& decoded);

} // namespace pdftest
