#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/accounts/TokenProvider.hpp"
#include "core/base/Clock.hpp"
#include "core/base/JsonText.hpp"
#include "core/calendars/CalendarWriter.hpp"
#include "core/calendars/EventTiming.hpp"
#include "core/calendars/RestClient.hpp"
#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// What a cloud writer is built from besides its sign-in and clock.
struct CloudWriterSetup {
    /// Makes the writer's HTTP client from its session configuration; empty
    /// for a URLSession of that configuration.
    SessionFactory makeSession;
    /// Sees the session configuration after the writer's settings (60 s per
    /// request, 120 s per resource, the system's certificate authorities) and
    /// before the session is made; tests trust their own authority here.
    std::function<void(URLSessionConfiguration&)> configure;
    /// The service's base URL, ending in "/"; empty for the published service.
    std::string baseURL;
    /// The edition's event model; empty for the model in force.
    std::shared_ptr<const EventModel> model;
    /// The edition's name; empty for the edition in force.
    std::string productName;
    /// Ends a waiting call early with a cancelled URLFailure.
    std::stop_token stop;
};

/// What the Google and Graph writers share: the writer's fields, the REST
/// client, the reading of replies and the timing rules of a written event.
class CloudWriter : public CalendarWriter {
public:
    [[nodiscard]] std::string providerId() const override { return providerId_; }
    [[nodiscard]] std::string account() const override { return rest_.token().account(); }
    [[nodiscard]] const std::string& calendarId() const override { return calendarId_; }
    void setCalendarId(std::string id) override { calendarId_ = std::move(id); }
    [[nodiscard]] std::string& calendarId() override { return calendarId_; }
    [[nodiscard]] const WriterOptions& options() const override { return options_; }
    void setOptions(WriterOptions options) override { options_ = std::move(options); }
    [[nodiscard]] WriterOptions& options() override { return options_; }

    /// The most pages one listing reads; no calendar comes near it.
    static constexpr std::size_t maxPages = 10000;

    /// The session configuration every cloud writer starts from.
    [[nodiscard]] static URLSessionConfiguration sessionConfiguration();

protected:
    CloudWriter(std::string providerId, std::string defaultBaseURL, TokenProvider& token, const Clock& clock,
                CloudWriterSetup setup);

    /// How a feed event is timed when written.
    using Timing = EventTiming;
    [[nodiscard]] Timing timing(const CalEvent& event, const WallTime& now) const {
        return EventTiming::of(*model_, options_, event, now);
    }
    /// Now in the feed zone.
    [[nodiscard]] WallTime now() const;

    /// An identifier made safe for a path or a query value: only letters,
    /// digits and "-._~" stay as they are.
    [[nodiscard]] static std::string encodedId(std::string_view id);
    [[nodiscard]] static bool succeeded(const RestReply& reply) { return reply.status >= 200 && reply.status <= 299; }
    /// The reply as a JSON object; a discarded value when it is not one.
    [[nodiscard]] static nlohmann::json object(const RestReply& reply);
    /// The object's text "id", when it has one that can name an event. "." and
    /// ".." cannot: in an address they would name the calendar itself.
    [[nodiscard]] static std::optional<std::string> textId(const nlohmann::json& object);
    /// Whether an id can go into an event's address: not empty, not "." or "..".
    [[nodiscard]] static bool usableId(std::string_view id);
    /// The id as one segment of an event's address; throws ZorvimateError for
    /// an id `usableId` refuses, so no request ever aims at the calendar itself.
    [[nodiscard]] static std::string eventSegment(std::string_view id);
    /// Takes the link or token of a listing's next page, after `pagesRead`
    /// pages. A listing that names a page it already gave, or runs past
    /// `maxPages`, cannot be trusted to be whole: it fails as "List events".
    static void followPage(std::unordered_set<std::string>& seen, const std::string& next, std::size_t pagesRead,
                           const RestReply& reply);
    /// Fails the listing as "List events" with the reason.
    [[noreturn]] static void failListing(const RestReply& reply, const std::string& reason);
    /// Sends the request and returns the text "id" of the reply; anything but
    /// a 2xx JSON object with one fails as `label`.
    std::string sendForId(const std::string& label, std::string_view method, const std::string& url,
                          const nlohmann::json& body);
    /// Throws the CalendarWriteError for a reply the call cannot accept.
    [[noreturn]] static void fail(const std::string& label, const RestReply& reply);

    std::string providerId_;
    std::string calendarId_;
    WriterOptions options_;
    RestClient rest_;
    std::string baseURL_;
    std::shared_ptr<const EventModel> model_;
    std::string productName_;
    const Clock& clock_;
};

}  // namespace zorvimate
