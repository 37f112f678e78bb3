// leafmint-bench: command-line drivers for benchmarks and for checking output by hand.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/driver/PdfCommand.h"

int main(int argc, char** argv)
{
    // Page-sized buffers are reused from page to page instead of being mapped
    // and faulted in afresh for every page.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    const std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
    if (argc >= 2 && std::string(argv[1]) == "pdf")
        return RunPdfCommand(arguments);
    std::fputs("usage: leafmint-bench pdf [options] -o OUT.pdf PAGE...\n", stderr);
    return 2;
}
