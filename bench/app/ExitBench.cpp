// exit_bench [RUNS]: how long the program takes to end after Exit with
// nothing running. Each run is a child process that starts the program as
// its main block does, waits until the first discovery tick has named the
// scanner and Scan is enabled, then clicks Exit; the parent measures from
// the click to the child's end (its forms freed, its static objects gone).
// A message box asked meanwhile is answered No (or OK) and counted.
//
// The program reads its usual SANE configuration unless SANE_CONFIG_DIR
// says otherwise, and LEAFMINT_SANE_FAULT reaches its workers; a registry
// given in LEAFMINT_REGISTRY_DIR (with "nativewia" on, say) is used as it
// is, else each run starts from an empty one. Timers run at
// LEAFMINT_TIME_SCALE (0.2 unless set).
#include "app/Program.h"
#include "app/Unitscan.h"
#include "app/UnitTwain.h"
#include "platform/win/MessageBoxes.h"

#include <QApplication>
#include <QTimer>
#include <QToolButton>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int boxes = 0;

// The program until it ends; writes the moment of the click to the pipe.
int runProgram(int clickPipe)
{
    int argc = 1;
    char name[] = "leafmint";
    char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    SetMessagePrompter([](const MessageBoxRequest& request) {
        std::fprintf(stderr, "box: %s\n", request.text.c_str());
        ++boxes;
        return (request.flags & MB_TYPEMASK) == MB_OK ? IDOK : IDNO;
    });
    Application.SetTitle("Quorbel Leafmint");
    Application.CreateForms();
    FormTwain->CheckControls();
    QTimer ready;
    ready.setInterval(10);
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (DiscoveryTicks < 1 || !FormScan->SpeedButton1->isEnabled())
            return;
        ready.stop();
        const long long clicked = nowNs();
        if (write(clickPipe, &clicked, sizeof clicked) != sizeof clicked)
            std::_Exit(3);
        FormScan->SpeedButton11->click();
    });
    ready.start();
    const int result = Application.Run();
    Application.FreeForms();
    if (boxes > 0)
        std::fprintf(stderr, "%d message boxes\n", boxes);
    return result;
}

// The milliseconds from the click to the child's end; negative on failure.
double timeOneExit()
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::exit(runProgram(ends[1]));
    }
    close(ends[1]);
    long long clicked = 0;
    const bool heard = read(ends[0], &clicked, sizeof clicked) == sizeof clicked;
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const long long ended = nowNs();
    if (!heard || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(ended - clicked) / 1e6;
}

void prepare(const std::filesystem::path& scratch)
{
    std::filesystem::create_directories(scratch / "temp");
    setenv("TEMP", (scratch / "temp").c_str(), 1);
    setenv("LEAFMINT_REGISTRY_DIR", (scratch / "registry").c_str(), 0);
    setenv("LEAFMINT_TIME_SCALE", "0.2", 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string command = std::string(REGSVR_PATH) + " " + SCANLATCHX_PATH + " >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot register the scanner control");
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/exit-bench-XXXXXX";
    const std::filesystem::path scratch = mkdtemp(pattern);
    prepare(scratch);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double ms = timeOneExit();
        if (ms < 0) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        std::printf("exit %d: %.0f ms\n", run + 1, ms);
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.0f ms, longest %.0f ms\n", times[times.size() / 2], times.back());
    std::filesystem::remove_all(scratch);
    return 0;
}
