// Writes the output workloads of the benchmarks to files, for timing a whole program on them (see
// cat_throughput.sh): for each, NAME.setup (what comes first and is not timed) and NAME.body.
//
//   workload_files FOLDER [COLUMNS ROWS [MEBIBYTES]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VtebenchWorkloads.h"

namespace {

// Success needs both a full write and a clean close: stdio buffers, so a full disk may show up
// only when fclose flushes. Empty `bytes` still create an empty file and count as success.
bool writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closed even after a short write, so the handle is not leaked.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) std::fprintf(stderr, "%s: could not write it\n", path.c_str());
    return written && closed;
}

long positive(const char* text, const char* what) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // `*end` refuses trailing text such as "80x"; empty text parses as 0 and fails the lower
    // bound; an overflowing number is clamped by strtol and falls outside the range.
    if (!end || *end || value <= 0 || value > 100000) {
        std::fprintf(stderr, "workload_files: %s must be a whole number from 1 to 100000, not '%s'\n", what, text);
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER [COLUMNS ROWS [MEBIBYTES]]\n", argv[0]);
        return 2;
    }
    benchwork::WorkloadMaker maker;
    if (argc >= 4) {
        maker.terminalCols = positive(argv[2], "COLUMNS");
        maker.terminalRows = positive(argv[3], "ROWS");
    }
    // Widened to size_t before the shift, since a long may have only 32 bits: the default 16
    // becomes 16 << 20 = 16777216 bytes.
    maker.workloadBytes = size_t(argc == 5 ? positive(argv[4], "MEBIBYTES") : 16) << 20;
    const std::string folder = argv[1];
    const std::pair<const char*, benchwork::Workload> workloads[] = {
        {"plain_text", maker.makePlainText()},   {"dense_cells", maker.makeDenseCells()},
        {"unicode", maker.makeUnicode()},         {"cursor_motion", maker.makeCursorMotion()},
        {"scrolling_region", maker.makeRegionScroll()},
    };
    // The first failure ends the run with status 1; files already written stay.
    for (const auto& [name, workload] : workloads) {
        if (!writeFile(folder + "/" + name + ".setup", workload.setup) ||
            !writeFile(folder + "/" + name + ".body", workload.body))
            return 1;
    }
    return 0;
}
