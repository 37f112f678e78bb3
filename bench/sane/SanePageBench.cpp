// A colour page of SANE's test backend at 300 dpi, the whole scan area,
// side by side: through the data source manager, the SANE source and a
// worker of its own, as the program's TWAIN road scans it (open, settings,
// native transfer, close), and by scanimage, a process of its own, for the
// same page. The benchmark writes its own SANE configuration.
#include "tests/platform/twaindsm/DsmSession.h"

#include "platform/sane/SaneDiscovery.h"
#include "platform/twaindsm/TwainOneValue.h"
#include "platform/twaindsm/VscanContainers.h"
#include "platform/win/GlobalMemory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const double kDpi = std::getenv("BENCH_DPI") ? std::atof(std::getenv("BENCH_DPI")) : 300;

// SANE with the test backend alone, for both sides.
const std::string& Configuration() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/sane-page-bench-XXXXXX";
        const std::string made = mkdtemp(pattern);
        std::ofstream(made + "/dll.conf") << "test\n";
        std::ofstream(made + "/test.conf") << "number_of_devices 1\ntest-picture \"Color pattern\"\n";
        setenv("SANE_CONFIG_DIR", made.c_str(), 1);
        return made;
    }();
    return folder;
}

void SetOne(DsmSession& session, TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item) {
    SendOneValueCapability(cap, itemType, item, [&](TW_CAPABILITY& capability) {
        session.ToSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    });
}

size_t ScanPage(DsmSession& session, const char* product) {
    if (session.OpenSource(product) != TWRC_SUCCESS) return 0;
    SetOne(session, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB);
    SetOne(session, ICAP_XRESOLUTION, TWTY_FIX32, VscanEncodeItem(TWTY_FIX32, kDpi));
    size_t bytes = 0;
    if (session.Enable(false) == TWRC_SUCCESS && session.Pump() == std::vector<TW_UINT16>{MSG_XFERREADY}) {
        TW_HANDLE page = nullptr;
        if (session.NativeTransfer(page) == TWRC_XFERDONE) bytes = GlobalSize(page);
        GlobalFree(page);
        TW_PENDINGXFERS pending{};
        session.EndTransfer(pending);
        session.Disable();
    }
    session.CloseSource();
    return bytes;
}

void PageThroughTheWorker(benchmark::State& state) {
    Configuration();
    SaneDiscovery::LatestStartingFirst();
    SaneDiscovery::Wait(std::chrono::seconds(60));
    DsmSession session;
    TW_IDENTITY first{};
    if (session.OpenManager() != TWRC_SUCCESS ||
        session.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &first) != TWRC_SUCCESS) {
        state.SkipWithError("no SANE source");
        return;
    }
    for (auto _ : state)
        if (ScanPage(session, first.ProductName) == 0) state.SkipWithError("no page");
    session.CloseManager();
}
BENCHMARK(PageThroughTheWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void PageByScanimage(benchmark::State& state) {
    const std::string command = "SANE_CONFIG_DIR='" + Configuration() +
                                "' scanimage -d test:0 --mode Color --resolution " + std::to_string(int(kDpi)) + " -x 200 -y 200 "
                                "--format=pnm > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("scanimage failed");
}
BENCHMARK(PageByScanimage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(Configuration());
    return 0;
}
