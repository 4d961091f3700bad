#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/edition/Product.hpp"
#include "core/feed/AirportZones.hpp"
#include "core/feed/TripFormatter.hpp"
#include "core/feed/TripSplitter.hpp"

namespace {

using namespace zorvimate;

// After the first call a station look-up is one map access.
void BM_AirportZoneLookup(benchmark::State& state) {
    const std::vector<std::string> codes = {"ORD", "lga", "SLC", "GUM", "XQX"};
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(AirportZones::lookup(codes[i++ % codes.size()]));
}
BENCHMARK(BM_AirportZoneLookup);

// Title and body parse the description afresh on every call; the patterns are compiled once.
void BM_TripBody(benchmark::State& state) {
    Product::setCurrent(Product::crew());
    const CalEvent& sample = TripFormatter::sampleTrip();
    for (auto _ : state) benchmark::DoNotOptimize(TripFormatter::body(sample, DescriptionPreset::full));
}
BENCHMARK(BM_TripBody);

void BM_TripSplit(benchmark::State& state) {
    Product::setCurrent(Product::crew());
    const CalEvent& sample = TripFormatter::sampleTrip();
    for (auto _ : state) benchmark::DoNotOptimize(TripSplitter::split(sample));
}
BENCHMARK(BM_TripSplit);

}  // namespace
