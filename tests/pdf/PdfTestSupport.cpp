/*
 * Surrounds the PDF writer with what its tests need: a temporary folder and a comma locale that
 * are undone by their destructors, a way to run command line tools, and page images made by fixed
 * rules. Pages from RandomBitmap, TextLikePage and ColourPhoto serve as input; an image decoded by
 * an outside tool comes back through ReadPnm as one byte per sample and is measured against its
 * source by PsnrRgb. Bitmap rows hold blue first and netpbm holds red first, so WritePpm and
 * PsnrRgb both swap the order.
 */
#include "tests/pdf/PdfTestSupport.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace pdftest {

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "lmpdf.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Reads until the pipe closes before calling pclose, since a command with much output would
// otherwise block on a full pipe.
CommandResult RunCommand(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed: " + command);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit code and is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The old locale's name is copied into a string because later setlocale calls may overwrite the
// buffer it is returned in.
CommaLocale::CommaLocale(const TempDir& dir) : saved_(std::setlocale(LC_ALL, nullptr))
{
    // Exit code 1 from localedef means it gave warnings but still wrote the locale, so it counts
    // as success.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") &&
        RunCommand("localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") + "'").exitCode <= 1) {
        ::setenv("LOCPATH", dir.File("").c_str(), 1);
        // LOCPATH is looked at while the locale is loaded, so it needs to be set just around this
        // call.
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        ::unsetenv("LOCPATH");
    }
    // Judged by the separator now in force, so the answer holds whichever of the two ways set the
    // locale, or if neither did.
    active_ = *std::localeconv()->decimal_point == ',';
}

CommaLocale::~CommaLocale()
{
    std::setlocale(LC_ALL, saved_.c_str());
}

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& fileName, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a tool is started on it.
    std::ofstream(fileName, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Bytes(const TMemoryStream& stream)
{
    return std::string(reinterpret_cast<const char*>(stream.Memory()),
                       size_t(stream.Size()));
}

int64_t RefusingStream::Write(const void*, int64_t count)
{
    // With 10 bytes accepted and 8 written, a write of 5 takes 2 and returns 2; later writes
    // return 0.
    const int64_t taken = std::min(count, std::max<int64_t>(accepted_ - written_, 0));
    written_ += taken;
    return taken;
}

int64_t RefusingStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // Asking for the position is the one seek allowed, as a writer needs it to compute offsets.
    if (origin == TSeekOrigin::soCurrent && offset == 0)
        return written_;
    throw std::runtime_error("RefusingStream cannot seek");
}

namespace {

// Skips blanks and # comments, then reads a number. The character after the number stays unread,
// which ReadPnm relies on for the last header field.
int ReadPnmNumber(std::istream& in)
{
    int value = 0;
    for (;;) {
        const int c = in.peek();
        if (c == '#')
            in.ignore(1 << 20, '\n');
        else if (std::isspace(c))
            in.get();
        else
            break;
    }
    in >> value;
    return value;
}

} // namespace

Pnm ReadPnm(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    std::string magic;
    in >> magic;
    Pnm image;
    int maxValue = 255;
    if (magic == "P7") { // PAM: "KEY value" lines up to ENDHDR
        for (std::string key; in >> key && key != "ENDHDR";) {
            std::string value;
            in >> value;
            if (key == "WIDTH")
                image.width = std::stoi(value);
            else if (key == "HEIGHT")
                image.height = std::stoi(value);
            else if (key == "DEPTH")
                image.channels = std::stoi(value);
            else if (key == "MAXVAL")
                maxValue = std::stoi(value);
        }
    } else {
        image.width = ReadPnmNumber(in);
        image.height = ReadPnmNumber(in);
        // P4 headers carry no maximum value; trying to read one would eat into the pixel data.
        maxValue = magic == "P4" ? 1 : ReadPnmNumber(in);
        image.channels = magic == "P6" ? 3 : 1;
    }
    // Exactly one blank separates header and samples. Skipping more could swallow samples whose
    // value happens to be a blank.
    in.get();
    if (maxValue > 255)
        throw std::runtime_error("16-bit netpbm not supported");
    const size_t count = size_t(image.width) * size_t(image.height) * size_t(image.channels);
    if (magic == "P4") {
        // P4 rows are padded to whole bytes with the leftmost pixel in the top bit. At width 10 a
        // row has 2 bytes, and pixel 9 is byte 1 shifted right by 6.
        const size_t rowBytes = (size_t(image.width) + 7) / 8;
        std::vector<uint8_t> packed(rowBytes * size_t(image.height));
        in.read(reinterpret_cast<char*>(packed.data()), std::streamsize(packed.size()));
        image.samples.resize(count);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.samples[size_t(y) * size_t(image.width) + size_t(x)] =
                    (packed[size_t(y) * rowBytes + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    } else if (magic == "P5" || magic == "P6" || magic == "P7") {
        image.samples.resize(count);
        in.read(reinterpret_cast<char*>(image.samples.data()), std::streamsize(count));
    } else
        throw std::runtime_error("not a binary netpbm file: " + fileName);
    // A short read sets the fail state, so this one check covers both the packed and the plain
    // branch.
    if (!in)
        throw std::runtime_error("truncated netpbm file: " + fileName);
    return image;
}

// Expects a 24-bit bitmap, as it takes three bytes per pixel and writes them in reverse order.
void WritePpm(const std::string& fileName, const TIVBitmap& bitmap)
{
    std::string bytes = "P6\n" + std::to_string(bitmap.Width()) + " " + std::to_string(bitmap.Height()) + "\n255\n";
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            bytes += char(row[3 * x + 2]);
            bytes += char(row[3 * x + 1]);
            bytes += char(row[3 * x]);
        }
    }
    WriteFile(fileName, bytes);
}

TIVBitmap RandomBitmap(int width, int height, TIVPixelFormat format, uint32_t seed)
{
    TIVBitmap bitmap(width, height, format);
    std::mt19937 random(seed);
    // Rounds up to whole bytes and leaves the row padding alone: a 1-bit row of 9 pixels uses 2
    // bytes.
    const int64_t usedBytes = (int64_t(width) * TIVBitmap::BitsPerPixelOf(format) + 7) / 8;
    for (int y = 0; y < height; ++y)
        for (int64_t i = 0; i < usedBytes; ++i)
            bitmap.ScanLine(y)[i] = uint8_t(random());
    return bitmap;
}

// Strokes end at most 48 rows below their line's top, which the loop bounds keep inside the page.
// A page up to 340 high or 350 wide gets no strokes and stays white.
TIVBitmap TextLikePage(int width, int height, uint32_t seed)
{
    TIVBitmap page(width, height, iv1g);
    page.FillWhite();
    std::mt19937 random(seed);
    // Lines of "words": black strokes a few pixels wide on white, as scanned text looks.
    for (int top = 150; top + 40 < height - 150; top += 60) {
        for (int x = 150; x < width - 200;) {
            const int word = 30 + int(random() % 120);
            for (int stroke = x; stroke < std::min(x + word, width - 150); stroke += 5 + int(random() % 6)) {
                const int strokeWidth = 2 + int(random() % 3);
                const int strokeTop = top + int(random() % 10);
                const int strokeHeight = 20 + int(random() % 20);
                // Clears bits, since white is 1. Pixel 10 lies in byte 1 under mask 0x80 >> 2 =
                // 0x20.
                for (int y = strokeTop; y < strokeTop + strokeHeight; ++y)
                    for (int px = stroke; px < stroke + strokeWidth; ++px)
                        page.ScanLine(y)[px >> 3] &= uint8_t(~(0x80 >> (px & 7)));
            }
            x += word + 15 + int(random() % 20);
        }
    }
    return page;
}

TIVBitmap ColourPhoto(int width, int height)
{
    TIVBitmap photo(width, height, iv24RGB);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = photo.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // The divisor is kept at 1 or more so that a photo one pixel wide does not divide by
            // zero.
            row[3 * x] = uint8_t(255 * x / std::max(width - 1, 1));                        // blue
            row[3 * x + 1] = uint8_t(128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0)); // green
            row[3 * x + 2] = uint8_t(255 * y / std::max(height - 1, 1));                   // red
        }
    }
    return photo;
}

double PsnrRgb(const TIVBitmap& source, const Pnm& decoded)
{
    // A wrong size or channel count scores 0, the worst result, so a test asking for a minimum
    // quality fails and no sample is read out of range.
    if (decoded.width != source.Width() || decoded.height != source.Height() || decoded.channels != 3)
        return 0;
    double squared = 0;
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
                // Index 2 - c picks red, green, blue from the bitmap's blue-first bytes to match
                // the decoded order.
                const double expected = source.ScanLine(y)[3 * x + 2 - c];
                const double got = decoded.samples[(size_t(y) * size_t(source.Width()) + size_t(x)) * 3 + size_t(c)];
                squared += (expected - got) * (expected - got);
            }
    const double mse = squared / (double(source.Width()) * source.Height() * 3);
    // Equal images would divide by zero and get 99 instead. If each sample is off by 1, the mean
    // square is 1 and the result about 48.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace pdftest
