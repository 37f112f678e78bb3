// The fuzz bodies over their seed corpus, so the targets keep building and
// the seeds keep passing in every ordinary test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/scancontrol/fuzz/FuzzTargets.h"

namespace {

void ReplaySeeds(const char* folder, int (*target)(const uint8_t*, size_t))
{
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(SEED_CORPUS) / folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

} // namespace

TEST(FuzzSeeds, TiffInsertion)
{
    ReplaySeeds("tiff", FuzzTiffInsert);
}

TEST(FuzzSeeds, JpegSegments)
{
    ReplaySeeds("jpeg", FuzzJpegSegments);
}

TEST(FuzzSeeds, BmpReading)
{
    ReplaySeeds("bmp", FuzzBmpRead);
}
