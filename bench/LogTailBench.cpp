// The log window's read of a 200 MB log, whole process: each run is its own
// child process, so its peak memory is its own. Ours reads the end of the
// file; the yardstick is the plain way, reading the whole file and keeping
// its last 600 lines. Medians of several runs, the file in the page cache.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/windows/LogTail.hpp"
#include "core/base/AtomicFile.hpp"

#include "BuildCheck.hpp"

namespace {

using namespace zorvimate;

constexpr int runs = 5;
constexpr std::uintmax_t logBytes = 200ull << 20;

void writeLog(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string line;
    for (std::uintmax_t written = 0, i = 0; written < logBytes; ++i) {
        line = "2026-12-16 09:15:" + std::to_string(10 + i % 50) + "  Outlook: event " + std::to_string(i) +
               " written into calendar 'Work schedule' (created).\n";
        out << line;
        written += line.size();
    }
}

struct Run {
    double wallMs;
    long peakKb;
    std::size_t shown;
};

Run measure(const std::string& path, bool ours) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::size_t shown = 0;
        if (ours) {
            LogTail tail(path);
            tail.reload();
            shown = tail.text().size();
        } else {
            const auto whole = AtomicFile::read(path, logBytes * 2);
            shown = whole ? LogTail::tailOf(*whole).size() : 0;
        }
        std::_Exit(shown > 0 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return {wall, usage.ru_maxrss, static_cast<std::size_t>(WEXITSTATUS(status))};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::releaseBuildOrSay()) return 0;
    const std::string path = argc > 1 ? argv[1] : "/tmp/zorvimate-log-bench.log";
    writeLog(path);
    std::vector<double> oursMs, wholeMs, oursKb, wholeKb;
    for (int i = 0; i < runs; ++i) {  // alternating, so both meet the same machine
        const Run a = measure(path, true);
        const Run b = measure(path, false);
        if (a.shown != 0 || b.shown != 0) std::printf("a run failed to read the log\n");
        oursMs.push_back(a.wallMs);
        oursKb.push_back(static_cast<double>(a.peakKb));
        wholeMs.push_back(b.wallMs);
        wholeKb.push_back(static_cast<double>(b.peakKb));
    }
    std::printf("log of %ju MB, %d runs each, medians\n", logBytes >> 20, runs);
    std::printf("%-28s %10s %12s\n", "reader", "wall ms", "peak RSS MB");
    std::printf("%-28s %10.1f %12.1f\n", "tail from the end (ours)", median(oursMs), median(oursKb) / 1024);
    std::printf("%-28s %10.1f %12.1f\n", "whole file, last 600 lines", median(wholeMs), median(wholeKb) / 1024);
    std::remove(path.c_str());
    return 0;
}
