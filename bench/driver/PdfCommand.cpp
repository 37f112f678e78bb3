/*
 * Turns a list of page images into one PDF from the command line and reports how fast that went.
 * The arguments are parsed completely before any output is begun. Then the pages pass one at a
 * time through a single reused bitmap: load, derive page size and compression from the loaded
 * image, add to the document. The I/O object's parameters carry these choices to the PDF writer.
 */
#include "bench/driver/PdfCommand.h"

#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <utility>

#include "bench/driver/PageFiles.h"
#include "pdf/ImvanePdf.h"

namespace {

constexpr const char* kUsage =
    "usage: leafmint-bench pdf [options] -o OUT.pdf PAGE...\n"
    "  PAGE                 BMP, PBM, PGM or PPM page files, one page each\n"
    "  --compression C      auto (default: g4 for one-bit pages, jpeg for others),\n"
    "                       none, rle, g4, g3, jpeg or lzw\n"
    "  --quality N          JPEG quality (default 80)\n"
    "  --paper P            A4 (default), A5, A3, Letter, Legal, Ledger or WIDTHxHEIGHT in points;\n"
    "                       turned to each image's orientation\n"
    "  --title, --author, --subject, --keywords, --creator, --producer TEXT\n"
    "                       document information\n";

// Holds the choices for the whole document. The paper is in points and its two sides may come in
// either order, since SetPage sorts them; "auto" stays unresolved until a page is loaded.
struct Options {
    std::string output;
    std::vector<std::string> pages;
    std::string compression = "auto";
    int quality = 80;
    std::pair<int, int> paper{595, 842};
    std::map<std::string, std::string> info;
};

// The whole text must be a positive decimal number: "80" passes, while "80x", "+80", "0" and an
// empty text fail. A failed call may still have changed value, so callers give up on the command.
bool ParseInt(const std::string& text, int& value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && value > 0;
}

// Names match by exact case, so "a4" is refused. Other text is split at its first x: "612x792"
// gives 612 by 792, and "612x792x1" fails because "792x1" is no number.
bool ParsePaper(const std::string& text, std::pair<int, int>& paper)
{
    static const std::map<std::string, std::pair<int, int>> kSizes = {
        {"A4", {595, 842}},     {"A5", {421, 595}},    {"A3", {842, 1190}},
        {"Letter", {612, 792}}, {"Legal", {612, 1008}}, {"Ledger", {792, 1224}},
    };
    if (const auto size = kSizes.find(text); size != kSizes.end()) {
        paper = size->second;
        return true;
    }
    const size_t x = text.find('x');
    return x != std::string::npos && ParseInt(text.substr(0, x), paper.first) &&
           ParseInt(text.substr(x + 1), paper.second);
}

bool ParseOptions(const std::vector<std::string>& arguments, Options& options)
{
    static const char* const kInfoKeys[] = {"title", "author", "subject", "keywords", "creator", "producer"};
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // Options and pages may be mixed in any order. An option takes the next argument as its
        // value even if that starts with dashes, and a repeated option keeps the last value. A
        // bare "--" or an unknown single-dash word counts as a page name.
        if ((argument.size() > 2 && argument.compare(0, 2, "--") == 0) || argument == "-o") {
            if (!hasValue)
                return false;
            const std::string key = argument == "-o" ? "output" : argument.substr(2);
            const std::string& value = arguments[++i];
            bool known = true;
            if (key == "output")
                options.output = value;
            else if (key == "compression")
                options.compression = value;
            else if (key == "quality")
                known = ParseInt(value, options.quality);
            else if (key == "paper")
                known = ParsePaper(value, options.paper);
            else {
                // Assumed unknown until one of the document information names matches.
                known = false;
                for (const char* infoKey : kInfoKeys)
                    if (key == infoKey) {
                        options.info[key] = value;
                        known = true;
                    }
            }
            if (!known)
                return false;
        } else
            options.pages.push_back(argument);
    }
    // Checked here so that the lookup in CompressionFor, which raises on a missing name, only
    // meets names it has.
    static const char* const kCompressions[] = {"auto", "none", "rle", "g4", "g3", "jpeg", "lzw"};
    bool validCompression = false;
    for (const char* name : kCompressions)
        validCompression |= options.compression == name;
    return validCompression && !options.output.empty() && !options.pages.empty();
}

// Decided page by page, so with "auto" one document can hold both G4 and JPEG pages.
TPdfCompression CompressionFor(const std::string& name, const TIVBitmap& page)
{
    static const std::map<std::string, TPdfCompression> kCodes = {
        {"none", pcNone}, {"rle", pcRunLength}, {"g4", pcCcittG4}, {"g3", pcCcittG3}, {"jpeg", pcJpeg}, {"lzw", pcLzw},
    };
    if (name == "auto")
        return page.PixelFormat() == iv1g ? pcCcittG4 : pcJpeg;
    return kCodes.at(name);
}

// Needs the page already loaded. With A4, an image of 1200 by 800 gets a page of 842 by 595, and
// one of 800 by 1200 gets 595 by 842; a square image counts as upright.
void SetPage(TIOParamsVals& params, const Options& options, const TIVBitmap& page)
{
    const auto [shorter, longer] = std::minmax(options.paper.first, options.paper.second);
    const bool landscape = page.Width() > page.Height();
    params.PdfPageWidth = landscape ? longer : shorter;
    params.PdfPageHeight = landscape ? shorter : longer;
    params.PdfCompression = CompressionFor(options.compression, page);
    params.JpegQuality = options.quality;
}

// Fields whose option was not given keep the value they have in the parameters.
void SetInfo(TIOParamsVals& params, const std::map<std::string, std::string>& info)
{
    const std::pair<const char*, std::string*> fields[] = {
        {"title", &params.InfoTitle},       {"author", &params.InfoAuthor},   {"subject", &params.InfoSubject},
        {"keywords", &params.InfoKeywords}, {"creator", &params.InfoCreator}, {"producer", &params.InfoProducer},
    };
    for (const auto& [key, field] : fields)
        if (const auto value = info.find(key); value != info.end())
            *field = value->second;
}

double PeakMemoryMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports the peak in KiB, so 51200 becomes 50.0.
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

// Answers the exit code: 0 for a finished document, 1 when reading or writing raised, 2 for
// unusable arguments. The figures are printed only on success.
int RunPdfCommand(const std::vector<std::string>& arguments)
{
    Options options;
    if (!ParseOptions(arguments, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        TIVBitmap page;
        // The I/O object works on page, so what LoadPageFile reads is what SetPage measures; page
        // is declared first and therefore outlives it.
        TImvaneIO io(&page);
        BeginPdfDocument(io, options.output);
        for (const std::string& fileName : options.pages) {
            LoadPageFile(io, fileName);
            SetPage(io.Params(), options, page);
            AddPdfPage(io);
        }
        // Set before the finishing call, the last one to receive these parameters.
        SetInfo(io.Params(), options.info);
        FinishPdfDocument(io);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "leafmint-bench pdf: %s\n", error.what());
        return 1;
    }
    // Covers loading, adding and finishing, but not parsing: 10 pages in 2.5 seconds print as 4.00
    // pages per second.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("pages: %zu\nseconds: %.3f\npages per second: %.2f\npeak memory: %.1f MiB\n", options.pages.size(),
                seconds, double(options.pages.size()) / seconds, PeakMemoryMiB());
    return 0;
}
