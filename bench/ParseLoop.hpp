#pragma once

#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "core/feed/IcsParser.hpp"

namespace zorvimate::bench {

/// Times our parse and expansion of one feed text; returns the number of
/// events the last run produced.
inline std::size_t timeParse(benchmark::State& state, const std::string& text, const WallTime& today) {
    std::size_t produced = 0;
    for (auto _ : state) {
        auto result = IcsParser::parse(text, today, false);
        produced = result.events.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["events_out"] = static_cast<double>(produced);
    return produced;
}

}  // namespace zorvimate::bench
