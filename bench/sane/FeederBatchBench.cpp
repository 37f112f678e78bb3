// A ten-page feeder batch of SANE's test backend, slowed in its test.conf as
// a real scanner is slow, through each road of the program (its windows,
// offscreen, on both TWAIN engines and on the WIA road), side by side with
// scanimage reading the same ten pages in one run. Each road also reports
// the longest time its window's thread went without running a timer
// ("gap_ms"): the window stays alive while pages come in.
// Usage: build/bin/feeder_batch_bench [--benchmark_repetitions=N]
#include "tests/app/slow/SlowRoad.h"

#include "app/Program.h"
#include "app/UnitTwain.h"
#include "platform/imvane/ImvaneMView.h"
#include "platform/sane/SaneDiscovery.h"
#include "platform/win/MessageBoxes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kPages = 10;
constexpr const char* kScanner = "Noname frontend-tester";
// Reads of 32 KB, 20 ms each: about 1.6 MB a second, for the program's
// worker and for scanimage alike.
constexpr const char* kSlowBackend =
    "number_of_devices 1\nread-limit true\nread-limit-size 32768\nread-delay true\nread-delay-duration 20000\n";

struct Road {
    bool compatible;
    bool wia;
};

// A folder of the run's own: temporary folder, registry, SANE's
// configuration and the TWAIN sources, the controls registered in it.
const std::filesystem::path& Scratch() {
    static const std::filesystem::path folder = [] {
        char pattern[] = "/tmp/feeder-batch-bench-XXXXXX";
        const std::filesystem::path made = mkdtemp(pattern);
        const std::filesystem::path bin = BENCH_BIN_DIR;
        std::filesystem::create_directories(made / "temp");
        std::filesystem::create_directories(made / "sane");
        std::filesystem::create_directories(made / "sources");
        std::ofstream(made / "sane" / "dll.conf") << "test\n";
        std::ofstream(made / "sane" / "test.conf") << kSlowBackend;
        std::filesystem::copy_file(bin / "twain_sources" / "sane.ds", made / "sources" / "sane.ds");
        setenv("TEMP", (made / "temp").c_str(), 1);
        setenv("LEAFMINT_REGISTRY_DIR", (made / "registry").c_str(), 1);
        setenv("SANE_CONFIG_DIR", (made / "sane").c_str(), 1);
        setenv("LEAFMINT_TWAIN_SOURCES", (made / "sources").c_str(), 1);
        setenv("LEAFMINT_TIME_SCALE", "0.05", 1);
        for (const char* control : {"libScanlatchX.so", "libOuterTwain.so"})
            std::system(((bin / "regsvr").string() + " " + (bin / control).string() + " >/dev/null").c_str());
        return made;
    }();
    return folder;
}

bool WaitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 30000); }

// The program started and set for the road: feeder, grey, 100 dpi, A5.
bool StartOnRoad(const Road& road) {
    Application.CreateForms();
    FormScan->show();
    if (!WaitFor([] { return SettingsLoaded == 1 && FormScan->SpeedButton1->isEnabled(); })) return false;
    SetSlowRoad(road.compatible, road.wia, true);
    if (!road.wia) return WaitFor([] { return FormScan->Label2->text() == kScanner; });
    return ChooseWiaDevice(kScanner);
}

void FeederBatch(benchmark::State& state, Road road) {
    Scratch();
    SaneDiscovery::Start();
    SaneDiscovery::Wait(std::chrono::seconds(60));
    SetMessagePrompter([](const MessageBoxRequest&) { return IDOK; });
    qint64 longestGap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!StartOnRoad(road)) {
            state.SkipWithError("the program found no SANE scanner");
            break;
        }
        const qint64 gap = LongestWindowGap([&] {
            state.ResumeTiming();
            FormScan->SpeedButton1->click();
            state.PauseTiming();
        });
        longestGap = std::max(longestGap, gap);
        const int pages = FormScan->EN1->EntryCount();
        Application.FreeForms();
        state.ResumeTiming();
        if (pages != kPages) state.SkipWithError(("pages: " + std::to_string(pages)).c_str());
    }
    state.counters["gap_ms"] = double(longestGap);
}
BENCHMARK_CAPTURE(FeederBatch, halv, Road{true, false})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(FeederBatch, vs, Road{false, false})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(FeederBatch, wia, Road{false, true})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same pages: the whole A5 area at 100 dpi in grey, from the feeder.
void FeederBatchByScanimage(benchmark::State& state) {
    const std::string pages = (Scratch() / "temp" / "page%d.pnm").string();
    const std::string command = "scanimage -d test:0 --source 'Automatic Document Feeder' --mode Gray "
                                "--resolution 100 -x 147.32 -y 200 --batch='" + pages + "' --batch-count=" +
                                std::to_string(kPages) + " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("scanimage failed");
}
BENCHMARK(FeederBatchByScanimage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(Scratch());
    return 0;
}
