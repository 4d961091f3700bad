#include <string>

#include <benchmark/benchmark.h>

#include "core/base/Errors.hpp"

namespace {

// Placeholder until the foundations have benchmarks of their own.
void BM_SystemErrorText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zorvimate::systemErrorText(2));
}
BENCHMARK(BM_SystemErrorText);

}  // namespace
