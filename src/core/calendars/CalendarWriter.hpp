#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/WallTime.hpp"
#include "core/calendars/WriterOptions.hpp"
#include "core/feed/CalEvent.hpp"

namespace zorvimate {

/// One event the program wrote earlier, as a writer lists it.
struct OwnedEvent {
    /// The service's identifier of the event.
    std::string id;
    /// The 12-hex-digit fingerprint the writer stored on the event; empty when
    /// the service keeps none (Outlook keeps its fingerprints in the sync state).
    std::string hash;
    /// The start as listed: the cloud writers give only its date, at 00:00:00;
    /// absent when the listed event had no readable start.
    std::optional<WallTime> start;

    friend bool operator==(const OwnedEvent&, const OwnedEvent&) = default;
};

/// Which of the program's two marker events: the heartbeat parked on tomorrow,
/// or the alert raised while the feed password stands rejected.
enum class MarkerKind { heartbeat, alert };

/// Owned events by the feed UID they were written from.
using OwnedEvents = std::map<std::string, OwnedEvent>;

/// One calendar back end, held for one calendar pass or one set-up action.
/// Every event it writes carries the program's ownership mark; events without
/// it are never listed, changed or deleted.
///
/// Every operation that talks to the service blocks until it is done and may
/// throw: CalendarWriteError (the service answered with an error status),
/// SignInRequiredError (401, or no valid token), URLFailure (no answer came),
/// or an error of a writer's own. A writer is used by one thread at a time.
class CalendarWriter {
public:
    virtual ~CalendarWriter() = default;

    /// "google", "outlook" or "device".
    [[nodiscard]] virtual std::string providerId() const = 0;
    /// Whom the writer writes as; empty when unknown.
    [[nodiscard]] virtual std::string account() const = 0;

    /// The calendar every event operation acts on; empty until set.
    [[nodiscard]] virtual const std::string& calendarId() const = 0;
    virtual void setCalendarId(std::string id) = 0;
    /// The same field, changed where it stands.
    [[nodiscard]] virtual std::string& calendarId() = 0;

    /// How created and updated events are shaped.
    [[nodiscard]] virtual const WriterOptions& options() const = 0;
    virtual void setOptions(WriterOptions options) = 0;
    /// The same field, changed where it stands.
    [[nodiscard]] virtual WriterOptions& options() = 0;

    /// Creates a calendar with that name, makes it `calendarId` and returns its id.
    virtual std::string createCalendar(const std::string& name) = 0;
    /// The calendar's current name, or absent when the service says it is gone.
    [[nodiscard]] virtual std::optional<std::string> findCalendar(const std::string& id) = 0;
    /// Every owned event of `calendarId`. Either the whole listing or an
    /// exception: never a part of it.
    [[nodiscard]] virtual OwnedEvents listOwned() = 0;
    /// Writes one new owned event into `calendarId`, shaped by `options`; returns its id.
    virtual std::string create(const CalEvent& event) = 0;
    /// Rewrites that event from the feed event, shaped by `options`.
    virtual void update(const std::string& id, const CalEvent& event) = 0;
    /// Removes that event.
    virtual void deleteEvent(const std::string& id) = 0;
    /// Rewrites the marker with that id in place; with no id, an empty one, or
    /// one the service no longer has, creates a new marker. Returns the id now in use.
    virtual std::string upsertMarker(MarkerKind kind, const std::optional<std::string>& existingId,
                                     const std::string& title, const std::string& body, const WallTime& start,
                                     const WallTime& end) = 0;
    /// The ids of the program's markers of that kind in `calendarId`, as the
    /// service lists them: a create whose reply was lost leaves one that no
    /// stored id names. Either the whole listing or an exception. A writer
    /// whose creates cannot be lost lists none.
    [[nodiscard]] virtual std::vector<std::string> listMarkers(MarkerKind kind) {
        (void)kind;
        return {};
    }
};

}  // namespace zorvimate
