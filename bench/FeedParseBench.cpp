// Parse and expand generated feeds of 1k, 10k and 100k VEVENTs, with our
// parser and with libical on the same text in the same run, then print how
// many times faster ours is and how its cost grows from 10k to 100k.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include "BuildCheck.hpp"
#include "FeedGenerator.hpp"
#include "LibicalYardstick.hpp"
#include "ParseLoop.hpp"
#include "core/base/FeedClock.hpp"
#include "core/feed/IcsParser.hpp"

namespace {

using namespace zorvimate;

const std::string& feedOf(std::size_t events) {
    static std::map<std::size_t, std::string> feeds;
    auto& feed = feeds[events];
    if (feed.empty()) feed = bench::generateFeed(events);
    return feed;
}

// The window our expansion uses for today 2025-03-15: 8 March 2025 to 15 March 2026.
const WallTime today{2025, 3, 15, 10, 0, 0};

void BM_Zorvimate(benchmark::State& state) {
    const auto& text = feedOf(static_cast<std::size_t>(state.range(0)));
    (void)bench::timeParse(state, text, today);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Libical(benchmark::State& state) {
    const auto& text = feedOf(static_cast<std::size_t>(state.range(0)));
    std::size_t produced = 0;
    for (auto _ : state) {
        produced = bench::libicalParseAndExpand(text);
        benchmark::DoNotOptimize(produced);
    }
    state.counters["events_out"] = static_cast<double>(produced);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_Zorvimate)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libical)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration, in seconds, by benchmark name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    if (!bench::releaseBuildOrSay()) return 1;
    // A fixed machine zone, so every run reads the UTC times the same way.
    FeedClock::setMachineZoneSource([] { return FeedClock::findZone("Europe/Berlin"); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& s = reporter.seconds;
    std::printf("\nParse + expand against libical (higher is better for us):\n");
    for (const char* size : {"1000", "10000", "100000"}) {
        const auto ours = s.find(std::string("BM_Zorvimate/") + size + "/real_time");
        const auto theirs = s.find(std::string("BM_Libical/") + size + "/real_time");
        if (ours == s.end() || theirs == s.end()) continue;
        std::printf("  %6s VEVENTs: ours %9.2f ms, libical %9.2f ms, ratio %.1fx\n", size, ours->second * 1e3,
                    theirs->second * 1e3, theirs->second / ours->second);
    }
    const auto small = s.find("BM_Zorvimate/10000/real_time");
    const auto large = s.find("BM_Zorvimate/100000/real_time");
    if (small != s.end() && large != s.end()) {
        std::printf("  growth 10k -> 100k: %.2fx the time for 10x the events (linear: 10)\n",
                    large->second / small->second);
    }
    return 0;
}
