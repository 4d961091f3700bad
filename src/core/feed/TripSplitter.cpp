/*
 * Turns trip events into one event per flight leg, or keeps the trip and adds its flights after
 * it. For each event, the split parses the trip text, finds the report and release times, ties
 * layovers to the legs that arrive at their stations, and then builds the flights leg by leg.
 * Station-local times are converted to the feed zone for the event's start and end, while titles
 * and bodies keep the portal's own local texts. Events that cannot be split pass through
 * unchanged. The shared state here is the mutex-guarded set of stations already logged.
 */
#include "core/feed/TripSplitter.hpp"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <set>

#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/Rx.hpp"
#include "core/feed/AirportZones.hpp"
#include "core/feed/FeedModel.hpp"

namespace zorvimate {

namespace {

constexpr std::string_view middleDot = " \u00B7 ";
constexpr std::string_view arrow = " \u2192 ";

// Reads a span such as "22Jul 06:00 - 23Jul 14:30" from a summary; rt is then 06:00 and lt 14:30.
// The days are matched to recognise the form, but only the two times are used.
const Rx& reportReleasePattern() {
    static const Rx& rx = *new Rx(
        R"((?<rd>\d{1,2}[A-Za-z]{3})\s+(?<rt>\d{2}:\d{2})\s*-\s*(?<ld>\d{1,2}[A-Za-z]{3})\s+(?<lt>\d{2}:\d{2}))");
    return rx;
}

// Stations already logged as read in base time. Only grows; each station is
// reported once per process, however many legs use it.
struct WarnedStations {
    std::mutex stationsMutex_;
    std::set<std::string> stations_;
};

WarnedStations& warned() {
    // Never destroyed, so a late caller during shutdown still finds a living mutex and set.
    static auto* instance = new WarnedStations;
    return *instance;
}

void warnOnce(std::string_view station) {
    bool inserted = false;
    {
        std::lock_guard lock(warned().stationsMutex_);
        // The second member is true only for the call that added the station, so concurrent
        // callers cannot both log it.
        inserted = warned().stations_.emplace(station).second;
    }
    // Logging happens after the lock is released, so other threads do not wait on the log.
    if (inserted) {
        CoreLog::log("Airport " + CoreLog::quoted(station) +
                     " is not in the time-zone table; its flight times are read as base time.");
    }
}

// The feed-zone wall time of a station-local one; absent when the station's
// zone is unknown or the wall time does not exist there.
std::optional<WallTime> resolveStation(const WallTime& local, std::string_view station,
                                       const date::time_zone& feedZone) {
    const date::time_zone* zone = AirportZones::zone(station);
    if (zone == nullptr) return std::nullopt;
    const auto instant = local.dateIn(*zone);
    if (!instant) return std::nullopt;
    // A wall time inside a daylight-saving gap is given the moment of the
    // jump; reading that instant back shows the wall time never occurred.
    if (WallTime::inZone(*instant, *zone) != local) return std::nullopt;
    // With a New York feed zone, 10:01 in Salt Lake City comes back as 12:01.
    return WallTime::inZone(*instant, feedZone);
}

std::string clockText(std::int64_t hour, std::int64_t minute) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(hour),
                  static_cast<long long>(minute));
    return buffer;
}

// "22Jul": the day as two digits and the month's abbreviation.
std::string portalDay(std::int64_t month, std::int64_t day) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(day));
    return buffer + std::string(TripFormatter::monthName(month));
}

std::string portalDay(const WallTime& value) {
    return portalDay(value.month, value.day);
}

bool sameDay(const WallTime& a, const WallTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool hasText(const std::optional<std::string>& value) {
    // Absent and blank details count alike, so no label is written without a value.
    if (!value) return false;
    return value->find_first_not_of(" \t") != std::string::npos;
}

std::string carrierShown(const std::string& carrier) {
    return carrier == "H" ? "DH" : carrier;
}

}  // namespace

// The order must follow the numeric values of TripShape, because tripShapeText uses the value as
// the index. The texts are also what tripShapeFromText compares with, so a changed wording has to
// be changed there too.
const std::array<std::string, 3>& tripShapeOptionTexts() {
    static const auto& texts = *new std::array<std::string, 3>{"One per trip", "One per flight", "Both"};
    return texts;
}

TripShape tripShapeFromText(const std::optional<std::string>& text) {
    if (text == "One per flight") return TripShape::flights;
    if (text == "Both") return TripShape::both;
    // An absent or unknown text falls back to one event per trip.
    return TripShape::trip;
}

const std::string& tripShapeText(TripShape shape) {
    return tripShapeOptionTexts()[static_cast<std::size_t>(shape)];
}

std::vector<CalEvent> TripSplitter::apply(const std::vector<CalEvent>& events, TripShape shape) {
    // Nothing is parsed for this shape; the list comes back as a copy.
    if (shape == TripShape::trip) return events;
    // One look-up of the feed zone for the whole list.
    const date::time_zone& feedZone = FeedClock::zone();
    std::vector<CalEvent> out;
    out.reserve(events.size());
    for (const auto& event : events) {
        auto flights = split(event, feedZone);
        // No split means the event is no trip or has no readable legs; it stays in the list in its
        // old place.
        if (!flights) {
            out.push_back(event);
            continue;
        }
        // The whole trip goes in ahead of its flights.
        if (shape == TripShape::both) out.push_back(event);
        for (auto& flight : *flights) out.push_back(std::move(flight));
    }
    return out;
}

std::optional<std::vector<CalEvent>> TripSplitter::split(const CalEvent& event) {
    return split(event, FeedClock::zone());
}

std::optional<std::vector<CalEvent>> TripSplitter::split(const CalEvent& event, const date::time_zone& feedZone) {
    const auto model = FeedModel::current();
    // The cheap test by the model comes before the parsing. An event without a start also ends up
    // unsplit, since parse then gives no trip.
    if (!model->isTrip(event)) return std::nullopt;
    const auto trip = TripFormatter::parse(event);
    if (!trip || trip->legs.empty()) return std::nullopt;

    const auto [report, release] = reportRelease(event);
    const auto layovers = attachLayovers(trip->legs, trip->layovers);
    const std::string code = model->code(event);
    const std::size_t count = trip->legs.size();

    std::vector<CalEvent> flights;
    flights.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& leg = trip->legs[i];
        const std::size_t n = i + 1;
        // The departure is fixed first, because every arrival candidate below is measured against
        // it.
        const WallTime start = stationTime(legTime(leg.date, leg.dep), leg.from, feedZone);

        // The portal writes only the departure day. The arrival falls on the
        // day before (eastbound over the date line), the same day or the day
        // after: take the one that gives the shortest flight that lasts at all.
        // A late westbound departure over the date line (HNL 23:00 to SYD
        // 05:00) lands two days on; the second day after is tried only when
        // none of the three gives a flight, so the arrival never precedes the
        // departure.
        std::optional<std::int64_t> bestOffset;
        std::int64_t bestDuration = 0;
        WallTime end;
        bool endInBaseTime = false;
        // For example, 23:30 to 05:10 within one zone gives -42:20, -18:20 and +5:40 for the first
        // three offsets, so the next day is taken. Tokyo 00:05 to Honolulu 12:30 gives 7:25
        // already on the day before, and the 31:25 of the same day loses to it.
        for (const std::int64_t offset : {-1, 0, 1, 2}) {
            if (offset == 2 && bestOffset) break;
            const WallTime local = legTime(leg.date.addingDays(offset), leg.arr);
            const auto resolved = resolveStation(local, leg.to, feedZone);
            // An unresolved arrival is taken as if its local time were feed-zone time, so the leg
            // still gets an end.
            const WallTime candidate = resolved.value_or(local);
            const std::int64_t duration = candidate.secondsSince(start);
            // The last offset is accepted whatever its duration, which guarantees that a day has
            // been chosen when the loop ends.
            if (offset == 2 || (duration > 0 && (!bestOffset || duration < bestDuration))) {
                bestOffset = offset;
                bestDuration = duration;
                end = candidate;
                endInBaseTime = !resolved;
            }
        }
        // Warned only for the chosen day, so a rejected candidate causes no log entry.
        if (endInBaseTime) warnOnce(leg.to);
        const WallTime arrivalDay = leg.date.addingDays(*bestOffset);

        // Layovers are keyed by the zero-based leg index i, while n is the one-based number shown
        // to the reader.
        const auto attached = layovers.find(i);
        // The leg number in the uid keeps two legs with the same flight number apart. The report
        // time goes to the first leg and the release time to the last, so a one-leg trip shows
        // both. The trip's own uid is passed along as the final argument.
        CalEvent flight(event.uid + "#L" + std::to_string(n) + "-" + leg.number,
                        flightSummary(leg, arrivalDay.month, arrivalDay.day), leg.from,
                        flightText(code, n, count, leg, arrivalDay.month, arrivalDay.day,
                                   n == 1 ? report : std::nullopt, n == count ? release : std::nullopt,
                                   attached == layovers.end() ? nullptr : &attached->second),
                        start, end, false, event.uid);
        // Only the first departure of a day keeps its reminder: legs on 22, 22 and 23 July give
        // false, true, false.
        flight.noReminder = n > 1 && sameDay(leg.date, trip->legs[i - 1].date);
        flights.push_back(std::move(flight));
    }
    return flights;
}

std::pair<std::optional<std::string>, std::optional<std::string>> TripSplitter::reportRelease(const CalEvent& trip) {
    // All-day trips, and those lacking a start or an end, carry no usable clock times, so the
    // summary is searched instead. If it has no such span, both results are absent.
    if (trip.allDay || !trip.start || !trip.end) {
        const auto match = reportReleasePattern().firstMatch(trip.summary);
        if (!match) return {std::nullopt, std::nullopt};
        return {match->group("rt"), match->group("lt")};
    }
    return {clockText(trip.start->hour, trip.start->minute), clockText(trip.end->hour, trip.end->minute)};
}

std::map<std::size_t, TripFormatter::Layover> TripSplitter::attachLayovers(
    const std::vector<TripFormatter::Leg>& legs, const std::vector<TripFormatter::Layover>& layovers) {
    std::map<std::size_t, TripFormatter::Layover> attached;
    // The search for each layover starts after the leg matched last, so repeated stations pair in
    // order: arrivals SLC, IAD, SLC with two SLC layovers attach to legs 0 and 2. A layover
    // without a matching arrival is dropped and leaves the position where it was.
    std::size_t position = 0;
    for (const auto& layover : layovers) {
        if (position >= legs.size()) continue;
        for (std::size_t k = position; k < legs.size(); ++k) {
            if (legs[k].to == layover.station) {
                attached.emplace(k, layover);
                position = k + 1;
                break;
            }
        }
    }
    return attached;
}

WallTime TripSplitter::legTime(const WallTime& day, std::string_view time) {
    // Missing or unreadable parts leave zeros, so an empty time means midnight.
    std::int64_t numbers[2] = {0, 0};
    std::size_t kept = 0;
    std::size_t position = 0;
    while (position <= time.size() && kept < 2) {
        std::size_t colon = time.find(':', position);
        if (colon == std::string_view::npos) colon = time.size();
        std::string_view piece = time.substr(position, colon - position);
        position = colon + 1;
        if (piece.empty()) continue;
        // std::from_chars does not accept a leading plus sign, so it is removed first.
        if (piece.front() == '+') piece.remove_prefix(1);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The whole piece must be a number. The limit of nine characters keeps the seconds
        // computed below far inside 64 bits.
        if (piece.empty() || piece.size() > 9 || error != std::errc() || end != piece.data() + piece.size()) continue;
        numbers[kept++] = value;
    }
    const WallTime midnight{day.year, day.month, day.day, 0, 0, 0};
    // "10:01" adds 36,060 seconds. Hours are not limited to 23, so "24:00" becomes midnight of the
    // next day.
    return midnight.addingSeconds(numbers[0] * 3600 + numbers[1] * 60);
}

WallTime TripSplitter::stationTime(const WallTime& local, std::string_view station) {
    return stationTime(local, station, FeedClock::zone());
}

WallTime TripSplitter::stationTime(const WallTime& local, std::string_view station, const date::time_zone& feedZone) {
    // The fallback is the unchanged local time, with one log entry per station. The arrival search
    // in split calls resolveStation itself, since it has to try several days before it may warn.
    if (const auto resolved = resolveStation(local, station, feedZone)) return *resolved;
    warnOnce(station);
    return local;
}

std::string TripSplitter::flightSummary(const TripFormatter::Leg& leg, std::int64_t arrivalMonth,
                                        std::int64_t arrivalDay) {
    std::string label;
    // The title leaves out the carrier "OB" and writes "H" as "DH"; others stand before the
    // number. An OB leg reads "1234 IAD 22Jul 10:01 - SLC 22Jul 12:20", with both times local to
    // their stations.
    if (leg.carrier == "OB") {
        label = leg.number;
    } else if (leg.carrier == "H") {
        label = "DH " + leg.number;
    } else {
        label = leg.carrier + " " + leg.number;
    }
    return label + " " + leg.from + " " + portalDay(leg.date) + " " + leg.dep + " - " + leg.to + " " +
           portalDay(arrivalMonth, arrivalDay) + " " + leg.arr;
}

std::string TripSplitter::flightSpan(const TripFormatter::Layover& layover) {
    const std::string dot(middleDot);
    const auto stamp = [](const WallTime& value) {
        return portalDay(value) + " " + clockText(value.hour, value.minute);
    };
    // Without either time there is no span at all, not even the dot, so the station name ends the
    // line.
    if (!layover.start && !layover.end) return {};
    if (!layover.start) return dot + "until " + stamp(*layover.end);
    if (!layover.end) return dot + "from " + stamp(*layover.start);
    return dot + stamp(*layover.start) + std::string(arrow) + stamp(*layover.end);
}

std::string TripSplitter::flightText(const std::string& code, std::size_t n, std::size_t count,
                                     const TripFormatter::Leg& leg, std::int64_t arrivalMonth,
                                     std::int64_t arrivalDay, const std::optional<std::string>& report,
                                     const std::optional<std::string>& release,
                                     const TripFormatter::Layover* layover) {
    std::string text = "Trip " + code + std::string(middleDot) + "leg " + std::to_string(n) + " of " +
                       std::to_string(count) + "\n";
    if (report) text += "Report " + *report + " LBT\n";
    // Unlike the title, the body names the carrier even when it is "OB".
    text += "Flight: " + carrierShown(leg.carrier) + " " + leg.number + "\n";
    text += "Departure: " + leg.from + " on " + portalDay(leg.date) + " at " + leg.dep + "\n";
    text += "Arrival: " + leg.to + " on " + portalDay(arrivalMonth, arrivalDay) + " at " + leg.arr + "\n";
    if (release) text += "Release " + *release + " LBT\n";
    // A null layover means that none was attached to this leg, and the whole block is left out.
    if (layover != nullptr) {
        text += "\nLayover at " + layover->station + flightSpan(*layover) + "\n";
        if (hasText(layover->hotel)) text += "Hotel: " + *layover->hotel + "\n";
        if (hasText(layover->address)) {
            // Works on a copy, because the layover is const and only the shown address loses its
            // trailing full stops.
            std::string address = *layover->address;
            while (!address.empty() && address.back() == '.') address.pop_back();
            text += "Address: " + address + "\n";
        }
        if (hasText(layover->pickup)) {
            text += "Pickup: " + *layover->pickup;
            // The time is written only as part of the pickup line; a pickup time without a pickup
            // text is not shown.
            if (hasText(layover->pickupTime)) text += " at " + *layover->pickupTime + " LCL";
            text += "\n";
        }
        if (hasText(layover->note)) text += "Note: " + *layover->note + "\n";
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace zorvimate
