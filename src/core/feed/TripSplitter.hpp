#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/TripFormatter.hpp"

namespace date {
class time_zone;
}

namespace zorvimate {

/// How trips are written: one event per trip, one per flight, or both.
enum class TripShape { trip, flights, both };

/// "One per trip", "One per flight", "Both", in case order.
[[nodiscard]] const std::array<std::string, 3>& tripShapeOptionTexts();
/// `flights` for exactly "One per flight", `both` for exactly "Both", else `trip`.
[[nodiscard]] TripShape tripShapeFromText(const std::optional<std::string>& text);
/// The option text of a shape.
[[nodiscard]] const std::string& tripShapeText(TripShape shape);

/// Turns a trip event into one event per flight leg, at the leg's real
/// departure and arrival instants expressed in the feed zone. Portal leg times
/// are station-local; the airport table gives each station's zone.
class TripSplitter {
public:
    /// The list with trips reshaped: unchanged for `trip`; each trip that
    /// splits replaced by its flights (`flights`) or followed by them (`both`).
    [[nodiscard]] static std::vector<CalEvent> apply(const std::vector<CalEvent>& events, TripShape shape);
    /// The flight events of a trip in leg order; absent when the event is no
    /// trip, cannot be read or has no legs.
    [[nodiscard]] static std::optional<std::vector<CalEvent>> split(const CalEvent& event);
    /// The same with the feed zone looked up once by the caller: finding the
    /// machine's zone reads the system's settings, too slow to repeat per leg.
    [[nodiscard]] static std::optional<std::vector<CalEvent>> split(const CalEvent& event,
                                                                     const date::time_zone& feedZone);

    /// The report and release clock texts ("06:18"): from the start and end of
    /// a timed trip, else from a "22Jul 06:18 - 23Jul 16:31" stamp in the summary.
    [[nodiscard]] static std::pair<std::optional<std::string>, std::optional<std::string>> reportRelease(
        const CalEvent& trip);
    /// Leg index to the layover at the station that leg lands at, matched in order.
    [[nodiscard]] static std::map<std::size_t, TripFormatter::Layover> attachLayovers(
        const std::vector<TripFormatter::Leg>& legs, const std::vector<TripFormatter::Layover>& layovers);
    /// The day at an "HH:MM" leg time. A time past 23:59 ("24:00", "25:70") is
    /// carried into the next day on the fixed UTC calendar, so the result is
    /// always a real wall time.
    [[nodiscard]] static WallTime legTime(const WallTime& day, std::string_view time);
    /// A station-local wall time as a wall time of the feed zone; unchanged (and
    /// the station logged once per process) when the station's zone is unknown
    /// or the wall time does not exist there.
    [[nodiscard]] static WallTime stationTime(const WallTime& local, std::string_view station);
    [[nodiscard]] static WallTime stationTime(const WallTime& local, std::string_view station,
                                              const date::time_zone& feedZone);
    /// "2410 IAD 22Jul 07:18 - SLC 22Jul 09:46".
    [[nodiscard]] static std::string flightSummary(const TripFormatter::Leg& leg, std::int64_t arrivalMonth,
                                                   std::int64_t arrivalDay);
    /// " · 22Jul 10:01 → 23Jul 05:55" and the like; empty without start and end.
    [[nodiscard]] static std::string flightSpan(const TripFormatter::Layover& layover);
    /// The description of one flight event.
    [[nodiscard]] static std::string flightText(const std::string& code, std::size_t n, std::size_t count,
                                                const TripFormatter::Leg& leg, std::int64_t arrivalMonth,
                                                std::int64_t arrivalDay, const std::optional<std::string>& report,
                                                const std::optional<std::string>& release,
                                                const TripFormatter::Layover* layover);
};

}  // namespace zorvimate
