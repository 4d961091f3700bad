// The history archive under load: a 10k-event feed merged into an archive of
// 25k and 50k past events (the file is rewritten; its cost should grow in
// step with the archive), and the same feed once its past is already held
// (nothing may be written). Each run is its own process, so its peak memory
// is its own (it includes preparing the archive, which is not timed); the
// figures are medians of several runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/AtomicFile.hpp"
#include "core/tracking/EventArchive.hpp"

#include "BuildCheck.hpp"

namespace {

using namespace zorvimate;

constexpr int runs = 5;
constexpr std::size_t feedEvents = 10'000;
const WallTime now{2025, 3, 15, 12, 0, 0};

// Past events one hour long, a few per day going back from yesterday, with
// texts of the length real schedules have.
std::vector<CalEvent> pastEvents(std::size_t count, std::size_t firstIndex) {
    std::vector<CalEvent> events;
    events.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t index = firstIndex + i;
        const WallTime start = now.startOfDay().addingDays(-1 - static_cast<std::int64_t>(index / 4)).addingHours(
            6 + static_cast<std::int64_t>(index % 4) * 3);
        events.emplace_back("event-" + std::to_string(index) + "@feed.example.com", "Flight LH" + std::to_string(index),
                            "", "Report 06:15, gate B" + std::to_string(index % 60) +
                                    ", crew room level 2; hotel Caf\xC3\xA9 Central, pick-up 45 min after arrival.",
                            start, start.addingHours(1), false, std::nullopt);
    }
    return events;
}

// The feed: half of it past, half of it still to come.
std::vector<CalEvent> feedOf(std::size_t pastFrom) {
    std::vector<CalEvent> feed = pastEvents(feedEvents / 2, pastFrom);
    for (std::size_t i = 0; i < feedEvents / 2; ++i) {
        const WallTime start = now.addingDays(1 + static_cast<std::int64_t>(i / 4));
        feed.emplace_back("future-" + std::to_string(i), "Upcoming", "", "", start, start.addingHours(1), false,
                          std::nullopt);
    }
    return feed;
}

struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
    bool wrote = false;
    int added = 0;
};

double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs one merge in a child process: the archive file is prepared first
// (not timed), then one merge is timed.
Sample runOnce(const std::string& file, std::size_t archived, bool unchanged) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(2);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The archive already holds the feed's past in the unchanged case.
        const std::size_t feedPastFrom = unchanged ? 0 : archived;
        const Instant stamp = now.utcDate();
        ::unlink(file.c_str());
        AtomicFile::writeText(EventArchive::calendarText(pastEvents(archived, 0), "-//bench//EN", stamp, now), file);
        const std::vector<CalEvent> feed = feedOf(feedPastFrom);
        struct stat before {};
        ::stat(file.c_str(), &before);
        rusage cpuBefore {};
        ::getrusage(RUSAGE_SELF, &cpuBefore);
        const auto started = std::chrono::steady_clock::now();
        const auto result = EventArchive::merge(file, feed, now, "-//bench//EN", stamp);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        rusage cpuAfter {};
        ::getrusage(RUSAGE_SELF, &cpuAfter);
        struct stat after {};
        ::stat(file.c_str(), &after);
        Sample sample{seconds, cpuSeconds(cpuAfter) - cpuSeconds(cpuBefore), 0, before.st_ino != after.st_ino,
                      result.added};
        (void)!::write(pipeFds[1], &sample, sizeof sample);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    Sample sample;
    (void)!::read(pipeFds[0], &sample, sizeof sample);
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    sample.peakKiB = usage.ru_maxrss;
    return sample;
}

struct Summary {
    double medianSeconds;
    double medianCpuSeconds;
    long peakKiB;
    bool wrote;
    int added;
};

Summary measure(const std::string& file, std::size_t archived, bool unchanged) {
    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i) samples.push_back(runOnce(file, archived, unchanged));
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    long peak = 0;
    for (const auto& s : samples) peak = std::max(peak, s.peakKiB);
    const Sample& mid = samples[samples.size() / 2];
    std::vector<double> cpu;
    for (const auto& s : samples) cpu.push_back(s.cpuSeconds);
    std::sort(cpu.begin(), cpu.end());
    return Summary{mid.seconds, cpu[cpu.size() / 2], peak, mid.wrote, mid.added};
}

}  // namespace

int main() {
    if (!zorvimate::bench::releaseBuildOrSay()) return 0;
    char folder[] = "/tmp/archive-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 2;
    const std::string file = std::string(folder) + "/archive.ics";

    const Summary half = measure(file, 25'000, false);
    const Summary full = measure(file, 50'000, false);
    const Summary same = measure(file, 50'000, true);
    ::unlink(file.c_str());
    ::rmdir(folder);

    std::printf("%-44s %9s %8s %12s %8s %7s\n", "case (median of 5 runs)", "wall ms", "cpu ms", "peak RSS MiB",
                "written", "added");
    const auto row = [](const char* name, const Summary& s) {
        std::printf("%-44s %9.1f %8.1f %12.1f %8s %7d\n", name, s.medianSeconds * 1000, s.medianCpuSeconds * 1000,
                    s.peakKiB / 1024.0, s.wrote ? "yes" : "no", s.added);
    };
    row("10k feed into 25k archive (5k new past)", half);
    row("10k feed into 50k archive (5k new past)", full);
    row("10k feed, past already held, 50k archive", same);
    std::printf("growth 25k -> 50k archive: x%.2f cpu time (x2 is linear)\n",
                full.medianCpuSeconds / half.medianCpuSeconds);
    if (same.wrote || same.added != 0) {
        std::puts("FAIL: the unchanged merge wrote the archive");
        return 1;
    }
    return 0;
}
