/*
 * Gives writer tests a fixture in which time, zone, token and HTTP answers are fixed. The
 * constructor sets the zone and builds a default writer; a test then queues answers, calls the
 * writer and inspects the recorded requests by index. The fixture and the HTTP client share one
 * record, which is replaced whenever another writer is made.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/base/Clock.hpp"
#include "core/base/FeedClock.hpp"
#include "core/calendars/CloudWriter.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/FeedModel.hpp"
#include "support/FixedTokenProvider.hpp"
#include "support/ScriptedHttpClient.hpp"

namespace zorvimate::test {

/// 2024-05-01T10:00:00Z, which is 12:00 in Berlin, the feed zone of these tests.
inline Instant writerTestNow() { return std::chrono::system_clock::time_point(std::chrono::seconds(1714557600)); }

/// A cloud writer on a scripted HTTP client, with the feed zone fixed to Berlin.
template <typename Writer>
class ScriptedWriterTest : public testing::Test {
protected:
    explicit ScriptedWriterTest(std::string provider) : token(std::move(provider)) {
        FeedClock::set(*FeedClock::findZone("Europe/Berlin"));
        writer = make({});
    }
    // Clears the process's feed zone so that it does not carry over into the next test.
    ~ScriptedWriterTest() override { FeedClock::clear(); }

    // Call this before queuing answers: it starts a fresh record, so answers queued earlier and
    // requests recorded so far are no longer reachable through the fixture.
    std::unique_ptr<Writer> make(CloudWriterSetup setup) {
        record = std::make_shared<ScriptedHttpClient::Record>();
        // The factory reads the record member when it runs, not when it is set, and keeps the
        // configuration it was given for the test to check.
        setup.makeSession = [this](const URLSessionConfiguration& configuration) {
            sessionConfiguration = configuration;
            return std::make_unique<ScriptedHttpClient>(record);
        };
        // A base URL or product name chosen by the test is kept, while the model is always
        // replaced with the general one.
        if (setup.baseURL.empty()) setup.baseURL = "https://api.test/base/";
        setup.model = FeedModel::general();
        if (setup.productName.empty()) setup.productName = "Zorvimate";
        auto made = std::make_unique<Writer>(token, clock, std::move(setup));
        made->setCalendarId("cal@group.test");
        return made;
    }

    void script(HttpResponse response) { record->script.push_back(std::move(response)); }
    void script(std::int64_t status, std::string body = "{}") { script(ScriptedHttpClient::reply(status, std::move(body))); }
    const HttpRequest& sent(std::size_t index) const { return record->requests.at(index); }
    std::size_t requestCount() const { return record->requests.size(); }
    // A request without a body parses as JSON null instead of throwing; a body that is not JSON
    // still throws.
    nlohmann::json sentJson(std::size_t index) const { return nlohmann::json::parse(sent(index).body.value_or("null")); }

    static WallTime at(int y, int mo, int d, int h = 0, int mi = 0) { return WallTime{y, mo, d, h, mi, 0}; }
    static CalEvent event(std::string uid, std::optional<WallTime> start, std::optional<WallTime> end,
                          bool allDay = false) {
        // The spaces around the title let a test see how a writer treats untrimmed text.
        return CalEvent(std::move(uid), "  Trip 1  ", "Gate 4", "Notes", start, end, allDay, std::nullopt);
    }

    FixedTokenProvider token;
    FixedClock clock{writerTestNow()};
    std::shared_ptr<ScriptedHttpClient::Record> record;
    std::optional<URLSessionConfiguration> sessionConfiguration;
    // Declared last, so it is destroyed first, while the token provider and clock passed to it
    // still exist.
    std::unique_ptr<Writer> writer;
};

}  // namespace zorvimate::test
