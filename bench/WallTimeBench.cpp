#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/FeedClock.hpp"
#include "core/base/WallTime.hpp"

namespace {

using zorvimate::FeedClock;
using zorvimate::WallTime;

// Recurrence expansion adds days and months to every occurrence of every
// repeating event on each pass, so these sit on the hot path.
void BM_WallTimeAddingDays(benchmark::State& state) {
    WallTime value{2024, 3, 7, 9, 30, 0};
    for (auto _ : state) {
        value = value.addingDays(1);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_WallTimeAddingDays);

void BM_WallTimeAddingMonths(benchmark::State& state) {
    WallTime value{2024, 1, 31, 9, 30, 0};
    for (auto _ : state) {
        value = value.addingMonths(1);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_WallTimeAddingMonths);

void BM_WallTimeSecondsSince(benchmark::State& state) {
    const WallTime start{2024, 3, 7, 9, 30, 0};
    const WallTime end{2024, 11, 3, 1, 30, 0};
    for (auto _ : state) benchmark::DoNotOptimize(end.secondsSince(start));
}
BENCHMARK(BM_WallTimeSecondsSince);

void BM_WallTimeWeekday(benchmark::State& state) {
    const WallTime value{2024, 3, 7, 9, 30, 0};
    for (auto _ : state) benchmark::DoNotOptimize(value.weekday());
}
BENCHMARK(BM_WallTimeWeekday);

// Every DTSTART and DTEND of a feed goes through one of the parsers.
void BM_WallTimeParseDateTime(benchmark::State& state) {
    const std::vector<std::string> texts{"20240307T093000", "20241231T235959", "20240229T120000",
                                         "20240307t093000"};
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(WallTime::parseDateTime(texts[i++ % texts.size()]));
}
BENCHMARK(BM_WallTimeParseDateTime);

void BM_WallTimeDescription(benchmark::State& state) {
    const WallTime value{2024, 3, 7, 9, 30, 0};
    for (auto _ : state) benchmark::DoNotOptimize(value.description());
}
BENCHMARK(BM_WallTimeDescription);

// Each event written to a calendar service carries its times in this form.
void BM_FeedClockIsoText(benchmark::State& state) {
    FeedClock::set(*FeedClock::findZone("America/New_York"));
    const WallTime value{2024, 7, 15, 9, 30, 0};
    for (auto _ : state) benchmark::DoNotOptimize(FeedClock::isoText(value));
    FeedClock::clear();
}
BENCHMARK(BM_FeedClockIsoText);

}  // namespace
