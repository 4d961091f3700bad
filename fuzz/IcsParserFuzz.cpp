// Feeds arbitrary bytes to the iCalendar parser: whatever a server sends, the
// parser and the expansion behind it must return, in bounded time and memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/FeedClock.hpp"
#include "core/feed/GenericEventModel.hpp"
#include "core/feed/IcsParser.hpp"

using namespace zorvimate;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A fixed machine zone with daylight saving, so runs repeat.
    FeedClock::setMachineZoneSource([] { return FeedClock::findZone("Europe/Paris"); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the reading switch, so both all-day rules are reached.
    GenericEventModel::midnightAllDay = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    FeedClock::clear();
    const auto result = IcsParser::parse(text, WallTime{2025, 3, 15, 10, 0, 0}, true);
    // The completeness texts are built from every count; make sure they can be.
    (void)result.check.statusSuffix();
    for (const auto& event : result.events) (void)event.eventHash();
    return 0;
}
