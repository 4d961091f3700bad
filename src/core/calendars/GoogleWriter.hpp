#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/calendars/CloudWriter.hpp"

namespace zorvimate {

/// The calendar writer of Google Calendar (API v3). Every event it writes
/// carries private extended properties: lumbrix_owned = "true", the feed UID
/// in lumbrix_uid and the event's fingerprint in lumbrix_hash; the service
/// filters the listing on lumbrix_owned. Markers carry lumbrix_heartbeat or
/// lumbrix_alert instead and are never listed as owned.
class GoogleWriter final : public CloudWriter {
public:
    static constexpr std::string_view defaultBaseURL = "https://www.googleapis.com/calendar/v3/";

    /// The scopes a Google sign-in asks for.
    [[nodiscard]] static std::vector<std::string> scopes();
    /// Whether a granted scope text holds the calendar scope as a whole word.
    [[nodiscard]] static bool hasCalendarScope(std::optional<std::string_view> scope);

    GoogleWriter(TokenProvider& token, const Clock& clock, CloudWriterSetup setup);

    std::string createCalendar(const std::string& name) override;
    /// Absent for an id of blanks (without a request) and for a calendar gone (404, 410).
    [[nodiscard]] std::optional<std::string> findCalendar(const std::string& id) override;
    [[nodiscard]] OwnedEvents listOwned() override;
    std::string create(const CalEvent& event) override;
    /// Replaces the whole event, its fingerprint included.
    void update(const std::string& id, const CalEvent& event) override;
    /// An event already gone (404, 410) counts as deleted.
    void deleteEvent(const std::string& id) override;
    std::string upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId, const std::string& title,
                             const std::string& body, const WallTime& start, const WallTime& end) override;
    [[nodiscard]] std::vector<std::string> listMarkers(MarkerKind kind) override;

    /// Whether the calendar holds at least one owned event; false for any reply
    /// it cannot use. Transport and sign-in errors are thrown.
    [[nodiscard]] bool hasOwnedEvents(const std::string& calendarId);

    /// The body of a feed event as written, without the ownership properties.
    [[nodiscard]] nlohmann::json eventBody(const CalEvent& event, const WallTime& now) const;
    /// The body with the ownership properties.
    [[nodiscard]] nlohmann::json ownedEventBody(const CalEvent& event, const WallTime& now) const;
    /// The date of a listed item's start ("dateTime", else "date"), at 00:00:00.
    [[nodiscard]] static std::optional<WallTime> readStart(const nlohmann::json& item);

private:
    /// An event of a listed page: its id, its private properties, the whole item.
    using PageItem =
        std::function<void(const std::string& id, const nlohmann::json& privates, const nlohmann::json& item)>;
    /// Every page of the events listing with that filter, each event with
    /// private properties handed to `take`. Fails whole, never in part.
    void eachPage(std::string_view filter, const PageItem& take);
    [[nodiscard]] std::string eventsPath() const;
    [[nodiscard]] std::string eventPath(const std::string& id) const;
};

}  // namespace zorvimate
