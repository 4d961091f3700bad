// Feeds of repeating events that begin in year 0000 with a COUNT far beyond
// today: the expansion must walk such a rule from its first start, and the
// 400-year cycle of the calendar bounds that walk. The goal: 1,000 such
// rules parse in well under a second.

#include <cstdio>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "ParseLoop.hpp"
#include "core/base/FeedClock.hpp"

namespace {

using namespace zorvimate;

// Rules none of which adds the same number of starts in every period, so
// none can be counted without walking; some stall early, most never do.
constexpr const char* kRules[] = {
    "FREQ=DAILY;BYDAY=MO,WE",
    "FREQ=DAILY;BYMONTHDAY=1,15",
    "FREQ=DAILY;INTERVAL=2;BYMONTH=1,4,7,10",
    "FREQ=DAILY;BYMONTHDAY=13;BYDAY=FR",
    "FREQ=WEEKLY;BYMONTH=3,9;BYDAY=TU",
    "FREQ=MONTHLY;BYMONTHDAY=-1,28",
    "FREQ=MONTHLY;BYDAY=5FR",
    "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
};

std::string hostileFeed(std::size_t rules) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zorvimate bench//EN\r\n";
    for (std::size_t i = 0; i < rules; ++i) {
        // A different first day for each event, all in year 0000.
        const std::size_t month = 1 + i % 12;
        const std::size_t day = 1 + (i / 12) % 28;
        char start[32];
        std::snprintf(start, sizeof start, "0000%02zu%02zuT090000", month, day);
        text += "BEGIN:VEVENT\r\nUID:hostile-" + std::to_string(i) + "\r\nDTSTART:" + start + "\r\nRRULE:" +
                kRules[i % std::size(kRules)] + ";COUNT=999999999\r\nSUMMARY:Old\r\nEND:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

void BM_HostileCountRules(benchmark::State& state) {
    FeedClock::setMachineZoneSource([] { return FeedClock::findZone("UTC"); });
    const auto text = hostileFeed(static_cast<std::size_t>(state.range(0)));
    (void)bench::timeParse(state, text, WallTime{2025, 3, 15, 10, 0, 0});
    state.counters["feed_kB"] = static_cast<double>(text.size()) / 1000.0;
}
BENCHMARK(BM_HostileCountRules)->Arg(300)->Arg(1'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
