#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/calendars/CloudWriter.hpp"

namespace zorvimate {

/// The calendar writer of Outlook through Microsoft Graph v1.0. Events it
/// writes carry the open extension "com.lumbrix.meta" with the feed UID and
/// the product's name, by which it knows its own later; it keeps no
/// fingerprint in the calendar (the Outlook pass keeps them in the sync state).
class GraphWriter final : public CloudWriter {
public:
    static constexpr std::string_view defaultBaseURL = "https://graph.microsoft.com/v1.0/";
    static constexpr std::string_view extensionName = "com.lumbrix.meta";

    /// One calendar of the picker listing.
    struct Calendar {
        std::string id;
        std::string name;
        bool isDefault = false;
        friend bool operator==(const Calendar&, const Calendar&) = default;
    };

    /// One event entry of a listed page that carries the extension with a feed UID.
    struct Entry {
        std::string icsUid;
        std::string id;
        std::optional<WallTime> start;
        /// The product that wrote it; absent for events of an older build.
        std::optional<std::string> product;
    };

    /// The calendar scopes a Microsoft sign-in asks for (before its own sign-in scopes).
    [[nodiscard]] static std::vector<std::string> scopes();

    GraphWriter(TokenProvider& token, const Clock& clock, CloudWriterSetup setup);

    /// Tells whether a feed UID is known to the pass (in the feed or the
    /// remembered state); decides whether an event without a product name is
    /// ours. Without one every such event is.
    void setKnownUid(std::function<bool(const std::string&)> knownUid) { knownUid_ = std::move(knownUid); }

    std::string createCalendar(const std::string& name) override;
    /// Absent for an id of blanks (without a request) and for 404; any other
    /// failure, 410 included, is thrown. Takes the id the server returns.
    [[nodiscard]] std::optional<std::string> findCalendar(const std::string& id) override;
    /// Events of other products are counted and logged once, never listed.
    [[nodiscard]] OwnedEvents listOwned() override;
    std::string create(const CalEvent& event) override;
    /// Rewrites the event's fields; the extension written at creation stays.
    void update(const std::string& id, const CalEvent& event) override;
    /// An event already gone (404) counts as deleted.
    void deleteEvent(const std::string& id) override;
    std::string upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId, const std::string& title,
                             const std::string& body, const WallTime& start, const WallTime& end) override;
    [[nodiscard]] std::vector<std::string> listMarkers(MarkerKind kind) override;

    /// The signed-in user's calendars in the server's order (first 100).
    [[nodiscard]] std::vector<Calendar> listCalendars();
    /// Whether the calendar's first 25 events include one this product wrote;
    /// false for any reply it cannot use. Transport and sign-in errors are thrown.
    [[nodiscard]] bool hasOwnedEvents(const std::string& calendarId);

    /// One page of a calendar's events: how many it held and when the latest
    /// of them was last changed.
    struct LastModified {
        int count = 0;
        /// Absent when no event on the page carried a readable time.
        std::optional<Instant> latest;
        friend bool operator==(const LastModified&, const LastModified&) = default;
    };
    /// Reads one page of up to 999 events of the calendar (their last-modified
    /// times only). A failure status or a reply it cannot read gives 0 and no
    /// time; transport and sign-in errors are thrown.
    [[nodiscard]] LastModified lastModified(const std::string& calendarId);

    /// The calendar a name stands for, and whether the name was ambiguous.
    struct NamedCalendar {
        std::optional<std::string> id;
        bool ambiguous = false;
        friend bool operator==(const NamedCalendar&, const NamedCalendar&) = default;
    };
    /// The calendar whose name equals `name` in any letter case. Several of
    /// that name: the one holding this product's events, when exactly one
    /// does; otherwise no id and `ambiguous`. A name of blanks gives no id
    /// without a request.
    [[nodiscard]] NamedCalendar calendarNamed(const std::string& name);

    /// Whether an entry is the product's own: by its product name, or, for an
    /// entry without one, by `knownUid`.
    [[nodiscard]] bool isOwned(const std::optional<std::string>& product, const std::string& uid) const;
    /// The entries of a page's "value" array.
    [[nodiscard]] static std::vector<Entry> readOwned(const nlohmann::json& page);
    /// The body of a feed event as written, without the extension.
    [[nodiscard]] nlohmann::json eventBody(const CalEvent& event, const WallTime& now) const;
    /// outlook.timezone="<zone>"
    [[nodiscard]] static std::string preferHeader(std::string_view zoneId);
    /// An absolute URL for a path relative to the base; the query is percent-encoded.
    [[nodiscard]] std::string url(std::string_view path) const;

private:
    /// Every page of an events listing from its first URL, each handed to
    /// `take`. Fails whole, never in part.
    void eachPage(std::string next, const std::function<void(const nlohmann::json&)>& take);
    [[nodiscard]] nlohmann::json extension(const nlohmann::json& fields) const;
    [[nodiscard]] std::string eventsPath() const;
    [[nodiscard]] bool sameService(const std::string& link) const;

    std::function<bool(const std::string&)> knownUid_;
};

}  // namespace zorvimate
