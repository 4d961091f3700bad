/*
 * Times the basic text helpers: system error text, hashing, regular expressions and UTF-8 repair.
 * BENCHMARK registers each function before main runs, and the library then picks the iteration
 * count. Inputs are built ahead of the timed loop so that their cost stays out of the figures, and
 * DoNotOptimize keeps the optimiser from dropping a result nobody reads.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "core/base/Errors.hpp"
#include "core/base/Rx.hpp"
#include "core/base/SHA256.hpp"
#include "core/base/Utf8Text.hpp"

namespace {

void BM_SystemErrorText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zorvimate::systemErrorText(2));
}
BENCHMARK(BM_SystemErrorText);

// The feed fingerprint hashes every event's canonical text: a large feed is a few MiB.
void BM_SHA256(benchmark::State& state) {
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(zorvimate::SHA256::hash(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 64 bytes brings out the fixed cost of a call, 1 << 20 (1 MiB) the throughput.
BENCHMARK(BM_SHA256)->Arg(64)->Arg(1 << 20);

// The models read each description with several fixed patterns.
void BM_RxGroupsOfADescriptionLine(benchmark::State& state) {
    static const zorvimate::Rx rx("(?<flight>[A-Z0-9]{2}\\d{1,4})\\s+(?<from>[A-Z]{3})\\s*-\\s*(?<to>[A-Z]{3})");
    const std::string text = "Report 06:15 LT. Leg LH400 FRA - JFK dep 09:30 arr 12:10, hotel Hilton Midtown.";
    // The match is dereferenced unchecked, so the text has to keep a leg the pattern accepts; here
    // "LH400 FRA - JFK" yields JFK.
    for (auto _ : state) benchmark::DoNotOptimize(rx.firstMatch(text)->groupOrEmpty("to"));
}
BENCHMARK(BM_RxGroupsOfADescriptionLine);

void BM_RxMatchesOverALongText(benchmark::State& state) {
    static const zorvimate::Rx rx("\\b\\d{2}:\\d{2}\\b");
    std::string text;
    while (text.size() < 100'000) text += "Dep 09:30 arr 12:10 caf\xC3\xA9 ";
    for (auto _ : state) benchmark::DoNotOptimize(rx.matches(text).size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RxMatchesOverALongText);

void BM_RepairedUTF8Text(benchmark::State& state) {
    std::string bytes;
    while (bytes.size() < 1'000'000) bytes += "BEGIN:VEVENT\r\nSUMMARY:Caf\xC3\xA9 \xE2\x82\xAC\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(zorvimate::repairedUTF8Text(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RepairedUTF8Text);

}  // namespace
