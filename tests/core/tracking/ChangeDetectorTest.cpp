/*
 * Checks how a list of calendar events is reduced to a fingerprint and to the records remembered
 * between syncs. ChangeDetector::digest gives the feed hash and one hash per event, state turns
 * these with the events and a stamp into stored records, and save and load carry such a state
 * through a JSON file. The feed hash is compared with a plain reference built here and with fixed
 * values, and runs on several threads are compared with a run on one. Models that throw on purpose
 * show that a failure on a worker thread reaches the caller. The file tests cover key order,
 * lenient and strict reading, and a save that fails.
 */
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../feed/CrewEditionTest.hpp"
#include "../feed/FeedTestSupport.hpp"
#include "support/TempDir.hpp"
#include "core/base/Errors.hpp"
#include "core/base/SHA256.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/IcsParser.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {
namespace {

using test::at;

Instant instantOf(const WallTime& utc) { return utc.utcDate(); }

TEST(ChangeDetectorTest, FeedHashIgnoresOrderButNotContent) {
    const auto a = test::event("a", "A", at(2025, 3, 4, 9));
    const auto b = test::event("b", "B", at(2025, 3, 5, 9));
    auto bRenamed = b;
    bRenamed.summary = "B2";
    EXPECT_EQ(ChangeDetector::feedHash({a, b}), ChangeDetector::feedHash({b, a}));
    EXPECT_NE(ChangeDetector::feedHash({a, b}), ChangeDetector::feedHash({a, bRenamed}));
    // Duplicates count: the texts are sorted but not made unique, so listing an event twice
    // changes the hash.
    EXPECT_NE(ChangeDetector::feedHash({a}), ChangeDetector::feedHash({a, a}));
    // With no events there is no text to join, so this is the start of the SHA-256 of zero bytes.
    EXPECT_EQ(ChangeDetector::feedHash({}), "e3b0c44298fc");
}

TEST(ChangeDetectorTest, FeedHashSortsByBytesSoAPrefixComesFirst) {
    // "a|||x||" and "a#1|||x||": '#' (0x23) sorts before '|' (0x7c).
    const auto plain = test::event("a", "x");
    const auto instance = test::event("a#1", "x");
    // Comparing uids alone would put "a" first as the shorter one and give a different hash. The
    // fixed value therefore pins the order of the whole texts.
    EXPECT_EQ(ChangeDetector::feedHash({plain, instance}), "22bf55cde187");
}

// The fingerprint as defined, spelled out: every canonical text, sorted as
// whole strings by their bytes, joined with line feeds.
// "text" followed by the number.
std::string numbered(std::string_view text, std::size_t number) {
    std::string out(text);
    out += std::to_string(number);
    return out;
}

// Deliberately simple, so it can serve as the reference for the faster sort in feedHash and
// digest. std::string compares its characters as unsigned bytes, so 0xC3 sorts after 'z' even
// where char is signed.
std::string plainFeedHash(const std::vector<CalEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) texts.push_back(event.fingerprint());
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The line feed goes between texts only, so a single event is hashed without one.
        if (i > 0) joined += '\n';
        joined += texts[i];
    }
    return SHA256::hex(joined).substr(0, 12);
}

TEST(ChangeDetectorTest, FeedHashOrdersTextsThatAgreeOnTheirFirstBytesByTheirWholeText) {
    // These are 43 bytes, so uids built on them first differ at byte 44: past the first 32, but
    // still within the first 48.
    const std::string longUid = "0400000082-the-same-first-thirty-two-bytes-";
    // Longer than all the bytes the sort compares before it reads whole texts.
    const std::string longerUid = "0400000082-uids-that-agree-on-more-than-the-first-forty-eight-bytes-";
    const auto described = [](std::string uid, std::string description) {
        return test::event(std::move(uid), "s", std::nullopt, std::nullopt, std::move(description));
    };
    struct Case {
        const char* name;
        std::vector<CalEvent> events;
    };
    // Each list holds texts that a sort on a shortened key could leave in the wrong order. The
    // summaries with zero bytes are given an explicit length, because a string made from the bare
    // literal would end at the first zero.
    const Case cases[] = {
        {"long uids that differ only past the first bytes",
         {test::event(longUid + "b", "x"), test::event(longUid + "a", "x"), test::event(longUid + "a#2", "x")}},
        {"one text the start of another, both short",
         {test::event("a", "x"), test::event("a", "xy"), test::event("a", "")}},
        {"a zero byte where the shorter text has ended",
         {test::event("a", "x"), test::event("a", std::string("x\0", 2)), test::event("a", std::string("x\0\0", 3))}},
        {"bytes above 0x7f sort after ASCII", {test::event("a", "\xC3\xA9"), test::event("a", "z")}},
        {"the descriptions decide once the heads agree",
         {described(longUid, "second"), described(longUid, "first"), described("u", "b"), described("u", "a")}},
        {"uids that agree past every byte the sort key holds",
         {test::event(longerUid + "b", "x"), test::event(longerUid + "a", "x"), test::event(longerUid + "a#2", "x"),
          described(longerUid, "second"), described(longerUid, "first")}},
        {"the same event twice among others", {test::event("b", "x"), test::event("a", "x"), test::event("b", "x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = plainFeedHash(c.events);
        EXPECT_EQ(ChangeDetector::feedHash(c.events), expected);
        // The reversed list must give the same hash, which also shows that ties in the sort key
        // are not settled by input position.
        const std::vector<CalEvent> reversed(c.events.rbegin(), c.events.rend());
        EXPECT_EQ(ChangeDetector::feedHash(reversed), expected);
        // The one pass that also hashes each event reads them in the sorted
        // order, and must still hand each hash back to its own event. On
        // several threads each sorts its own share, so tied texts meet only
        // when the shares are merged; more threads than events leaves some
        // shares empty.
        for (const auto* events : {&c.events, &reversed}) {
            for (const unsigned threads : {1U, 2U, 3U, 8U}) {
                SCOPED_TRACE(threads);
                const auto digest = ChangeDetector::digest(*events, threads);
                EXPECT_EQ(digest.feedHash, expected);
                // The loop below indexes both lists, so a wrong size has to stop the test here.
                ASSERT_EQ(digest.eventHashes.size(), events->size());
                for (std::size_t i = 0; i < events->size(); ++i) {
                    EXPECT_EQ(digest.eventHashes[i], (*events)[i].eventHash());
                }
            }
        }
    }
}

TEST(ChangeDetectorTest, ALargeListHashedOnSeveralThreadsGivesWhatOneThreadGives) {
    // Large enough to be spread over threads: instances sharing their
    // series' description (one with a link the model cleans), uids that
    // agree past the sort key, and events listed twice.
    const std::string longerUid = "0400000082-uids-that-agree-on-more-than-the-first-forty-eight-bytes-";
    std::vector<CalEvent> events;
    const SharedText linked("Details at https://example.com/trip?id=7&session=abc and more");
    const SharedText plain("A plain description, the same for the whole series");
    // Uid and summary together repeat only after 10500 events, the least common multiple of 1500
    // and 7. The 9000 events therefore all differ, while each uid still turns up six times with
    // other content.
    for (int i = 0; i < 9000; ++i) {
        auto event = test::event(numbered(longerUid, i % 1500), numbered("s", i % 7),
                                 at(2025, 3, 1 + i % 28, i % 24));
        event.description = i % 3 == 0 ? linked : plain;
        events.push_back(std::move(event));
    }
    // With the room reserved, no push_back has to move the vector while it is copying one of the
    // vector's own elements.
    events.reserve(events.size() + 50);
    for (std::size_t i = 0; i < 50; ++i) events.push_back(events[i * 7]);
    // Moves the 50 copies from the end to positions 3000 to 3049, while the events they copy stay
    // among the first 344. Equal texts thus start out far apart, and most of the list runs
    // backwards.
    std::reverse(events.begin() + 3000, events.end());

    const auto oneThread = ChangeDetector::digest(events, 1);
    EXPECT_EQ(oneThread.feedHash, plainFeedHash(events));
    // No thread count is given here, so digest picks its own.
    const auto spread = ChangeDetector::digest(events);
    EXPECT_EQ(spread.feedHash, oneThread.feedHash);
    EXPECT_EQ(spread.eventHashes, oneThread.eventHashes);
    const Instant stamp = instantOf(at(2025, 3, 15, 9));
    // The first call is handed the event hashes in the digest, the second only the feed hash. Both
    // ways of making a state must give equal records.
    EXPECT_EQ(ChangeDetector::state(spread, events, stamp), ChangeDetector::state(oneThread.feedHash, events, stamp));
}

TEST(ChangeDetectorTest, ListsOfEveryLengthHashAlikeOnAnyNumberOfThreads) {
    // The text goes from thread to thread in pieces of up to a few hundred
    // events, the first ones smaller, through a few buffers used in turn:
    // lengths at and around the ends of pieces, and a list long enough to
    // use every buffer several times over.
    for (const std::size_t length : {0, 1, 16, 17, 240, 241, 496, 497, 6000}) {
        std::vector<CalEvent> events;
        // 10007 is prime, so i * 7919 % 10007 gives a different number for every i below it: 0,
        // 7919, 5831, 3743 and so on. No uid repeats, even in the list of 6000.
        for (std::size_t i = 0; i < length; ++i) {
            // Uids in a scattered order, so the sorted shares interleave.
            events.push_back(test::event(numbered("uid-", i * 7919 % 10007), numbered("s", i % 5),
                                         at(2025, 4, 1 + static_cast<int>(i % 30), static_cast<int>(i % 24))));
        }
        const auto oneThread = ChangeDetector::digest(events, 1);
        for (const unsigned threads : {2U, 3U, 5U}) {
            SCOPED_TRACE(testing::Message() << length << " events on " << threads << " threads");
            const auto spread = ChangeDetector::digest(events, threads);
            EXPECT_EQ(spread.feedHash, oneThread.feedHash);
            EXPECT_EQ(spread.eventHashes, oneThread.eventHashes);
        }
    }
}

// The general model, except that cleaning the description "poison" fails.
class PoisonedModel final : public test::GeneralModelExcept {
public:
    // Says yes to every text, so that "poison" is not passed over as a text with nothing to clean.
    bool mayCleanText(std::string_view) const override { return true; }
    std::string cleanText(std::string_view text) const override {
        if (text == "poison") throw ZorvimateError("poisoned");
        return general.cleanText(text);
    }
    std::string signature() const override { return "poisoned"; }
};

TEST(ChangeDetectorTest, AFailureOnAnyThreadReachesTheCallerAndNoThreadWaitsForIt) {
    // Kept in a named variable so that the model stays in force for every digest below.
    const test::ModelInForce inForce(std::make_shared<const PoisonedModel>());
    std::vector<CalEvent> events;
    for (std::size_t i = 0; i < 3000; ++i) events.push_back(test::event(numbered("uid-", i), "s", at(2025, 4, 1)));
    // The first, a middle and the last event of the list, so that the failure does not always fall
    // to the same thread's share.
    for (const std::size_t poisoned : {0, 1500, 2999}) {
        auto list = events;
        list[poisoned].description = "poison";
        for (const unsigned threads : {1U, 2U, 3U, 5U}) {
            SCOPED_TRACE(testing::Message() << "event " << poisoned << " on " << threads << " threads");
            // An exception that leaves a thread's own function ends the whole program, so digest
            // has to carry it over to the calling thread. A worker still waiting for the failed
            // one would show as a test that hangs, not as a failed check.
            EXPECT_THROW((void)ChangeDetector::digest(list, threads), ZorvimateError);
        }
    }
}

// A list of `length` events for the remembered state: instances of a few
// series, single events, events without a start, summaries long enough to
// be cut short, and uids in a scattered order.
std::vector<CalEvent> eventsToRemember(std::size_t length) {
    std::vector<CalEvent> events;
    for (std::size_t i = 0; i < length; ++i) {
        // The multiplier scatters the uids without repeating one, as long as the length stays
        // below 10007. Every eleventh summary is 50 letters plus a number.
        auto event = test::event(numbered("uid-", i * 7919 % 10007),
                                 i % 11 == 0 ? std::string(50, 'x') + numbered("-", i) : numbered("s", i % 5),
                                 at(2025, 4, 1 + static_cast<int>(i % 30), static_cast<int>(i % 24)));
        // The steps 11, 13 and 3 share no factor, so every mix of long summary, missing start and
        // series occurs within 429 events. Event 0 has all three.
        if (i % 13 == 0) event.start.reset();
        if (i % 3 == 0) event.seriesUid = numbered("series-", i % 7);
        events.push_back(std::move(event));
    }
    return events;
}

TEST(ChangeDetectorTest, AStateMadeOnAnyNumberOfThreadsIsTheStateMadeOnOne) {
    // The list grows a batch of a few thousand records at a time while the
    // other threads fill each batch: lengths around the end of a batch, and
    // a list of several batches.
    const Instant stamp = instantOf(at(2025, 4, 1, 9));
    // 4095, 4096 and 4097 lie just below, at and just above one batch. 9000 is two batches of 4096
    // and 808 records more, so the last batch is only partly filled.
    for (const std::size_t length : {0, 1, 4095, 4096, 4097, 9000}) {
        const auto events = eventsToRemember(length);
        // Made on one thread, so that the number of threads making the records is the only thing
        // that varies below.
        const auto digest = ChangeDetector::digest(events, 1);
        const auto oneThread = ChangeDetector::state(digest.feedHash, events, stamp);
        ASSERT_EQ(oneThread.events.size(), length);
        for (const unsigned threads : {1U, 2U, 3U, 5U}) {
            SCOPED_TRACE(testing::Message() << length << " events on " << threads << " threads");
            EXPECT_EQ(ChangeDetector::state(digest, events, stamp, threads), oneThread);
        }
    }
}

// Adds nothing to the crew fixture; it only gives these tests a suite name of their own.
class ChangeDetectorCrewTest : public CrewEditionTest {};

TEST_F(ChangeDetectorCrewTest, TheCrewModelGivesTheSameRecordsOnSeveralThreads) {
    // The crew model reads each record's trip, code and hotel from the
    // event's uid, summary and description, asked by several threads at once.
    std::vector<CalEvent> events;
    // Every fourth event gets the reserve form of the uid, such as
    // "E123456-RSV-20260700-CalendarReserve" for event 0. The others get the form of event 1,
    // "E123456-W1ABC-20260701".
    for (std::size_t i = 0; i < 9000; ++i) {
        const std::string uid = i % 4 == 0 ? numbered("E123456-RSV-", 20260700 + i % 28) + "-CalendarReserve"
                                           : numbered("E123456-W", i % 97) + numbered("ABC-", 20260700 + i % 28);
        events.push_back(crewEvent(uid, i % 3 == 0 ? "  OFF day" : numbered("Trip ", i),
                                   i % 2 == 0 ? numbered("Hotel: Grand ", i % 17) + "\nPickup: 05:10 LCL" : "",
                                   at(2026, 7, 1 + static_cast<int>(i % 28), static_cast<int>(i % 24)), std::nullopt));
    }
    const Instant stamp = instantOf(at(2026, 7, 1, 9));
    const auto digest = ChangeDetector::digest(events, 1);
    const auto oneThread = ChangeDetector::state(digest, events, stamp, 1);
    EXPECT_EQ(ChangeDetector::state(digest, events, stamp, 3), oneThread);
    EXPECT_EQ(ChangeDetector::digest(events, 3).eventHashes, digest.eventHashes);
    // The records do carry what the crew model reads.
    EXPECT_EQ(oneThread.events[0].code, "RSV");
    EXPECT_EQ(oneThread.events[0].hotel, "Hotel: Grand 0 | Pickup: 05:10 LCL");
    EXPECT_TRUE(oneThread.events[1].isTrip);
}

// The general model, except that naming the event called "poison" fails.
class PoisonedNameModel final : public test::GeneralModelExcept {
public:
    // The code is read when a record is made, so this failure strikes in state, whereas
    // PoisonedModel fails in digest.
    std::string code(const CalEvent& event) const override {
        if (event.summary == "poison") throw ZorvimateError("poisoned");
        return general.code(event);
    }
};

TEST(ChangeDetectorTest, AFailureMakingAnyRecordReachesTheCallerAndNoThreadWaitsForIt) {
    const auto events = eventsToRemember(9000);
    // Taken before the failing model is in force and from the list without poison, so that what
    // throws below is the making of the records.
    const auto digest = ChangeDetector::digest(events, 1);
    const test::ModelInForce inForce(std::make_shared<const PoisonedNameModel>());
    // In the first batch, in the middle of one, and the very last record.
    for (const std::size_t poisoned : {0, 4500, 8999}) {
        auto named = events;
        named[poisoned].summary = "poison";
        for (const unsigned threads : {1U, 2U, 3U, 5U}) {
            SCOPED_TRACE(testing::Message() << "event " << poisoned << " on " << threads << " threads");
            // The stamp plays no part in the failure, so an empty one will do.
            EXPECT_THROW((void)ChangeDetector::state(digest, named, Instant{}, threads), ZorvimateError);
        }
    }
}

TEST(ChangeDetectorTest, ASeriesWhoseInstancesShareTextsHashesAsEveryInstanceSpelledOut) {
    // Golden: the SHA-256 of the four canonical texts sorted and joined,
    // computed apart from this code.
    const auto events = IcsParser::parse(test::seriesFeed, at(2025, 3, 15, 10), false).events;
    // The checks below index the events, so a parse that finds another number of them must stop
    // the test here.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(ChangeDetector::feedHash(events), "4f2e37326730");

    const Instant stamp = instantOf(at(2025, 3, 15, 9));
    const auto state = ChangeDetector::state("4f2e37326730", events, stamp);
    ASSERT_EQ(state.events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(events[i].uid);
        // A record in the state must equal one made from the event alone, whatever texts the
        // instances share.
        EXPECT_EQ(state.events[i], StoredEvent(events[i]));
        EXPECT_EQ(state.events[i].hash, events[i].eventHash());
    }
    EXPECT_EQ(state.events[0].series, "s1");
    EXPECT_EQ(state.stamp, stamp);

    // The hashes come from the digest this time, and the whole state must still be equal.
    EXPECT_EQ(ChangeDetector::state(ChangeDetector::digest(events), events, stamp), state);
    // A digest of another list cannot stand in for this one's hashes.
    const std::vector<CalEvent> fewer(events.begin(), events.end() - 1);
    // The digest covers three events and the list has four. State refuses the pair rather than
    // giving an event a wrong hash or none.
    EXPECT_THROW((void)ChangeDetector::state(ChangeDetector::digest(fewer), events, stamp), ZorvimateError);
}

TEST(ChangeDetectorTest, StoredEventsCarryTheModelsAnswersAndTheEventHash) {
    // The spaces around the summary are there to show that the code comes out trimmed.
    auto e = test::event("u1", "  Standup  ", at(2025, 11, 2, 9, 5));
    e.seriesUid = "series";
    const StoredEvent stored(e);
    EXPECT_EQ(stored.uid, "u1");
    EXPECT_EQ(stored.code, "Standup");
    EXPECT_TRUE(stored.isTrip);
    EXPECT_EQ(stored.hotel, "");
    EXPECT_EQ(stored.startLabel, "Nov02 09:05");
    // Year, month, day, hour and minute, each padded with zeros, so sorting the keys as text sorts
    // them by time.
    EXPECT_EQ(stored.sortKey, "202511020905");
    EXPECT_EQ(stored.hash, e.eventHash());
    EXPECT_EQ(stored.series, "series");

    // Without a start both the label and the key are empty, which is why spanLabel must cope with
    // empty keys.
    const StoredEvent bare(test::event("u2", ""));
    EXPECT_EQ(bare.startLabel, "");
    EXPECT_EQ(bare.sortKey, "");
    EXPECT_EQ(bare.series, "");
    EXPECT_EQ(bare.code, "(untitled)");
}

TEST(ChangeDetectorTest, SpanLabelsTheFirstAndLastDay) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        std::string span;
    };
    // Empty keys are skipped, and the rest are sorted before the first and last are taken. The
    // year is added only where it differs from the one passed in: with 2025, 202512300900 gives
    // "Dec30" and 202601020900 gives "Jan02 2026". "zz" sorts after the digits, so it becomes the
    // end of the span.
    const Case cases[] = {
        {"no keys", {}, ""},
        {"only empty keys", {"", ""}, ""},
        {"one day", {"202511020900", "", "202511021700"}, "Nov02"},
        {"sorted before labelling", {"202511050900", "202511020900"}, "Nov02 - Nov05"},
        {"across the new year", {"202601020900", "202512300900"}, "Dec30 - Jan02 2026"},
        {"a key that is no date labels itself", {"zz", "202511020900"}, "Nov02 - zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeDetector::spanLabel(c.keys, 2025), c.span);
    }
}

class ChangeDetectorFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The extra 0.75 seconds show that a saved stamp is cut to whole seconds, since load refuses a
    // stamp with a fraction.
    FixedClock clock{instantOf(at(2025, 3, 1, 8, 15, 0)) + std::chrono::duration<double>(0.75)};
    // Initialised from dir, so it has to be declared after it.
    std::filesystem::path file = dir / "sync_state.json";
};

TEST_F(ChangeDetectorFileTest, SavesSortedPrettyJsonAndLoadsItBack) {
    auto e = test::event("u1", "Standup", at(2025, 11, 2, 9));
    e.seriesUid = "s";
    ChangeDetector::save(file, "abcdef012345", {e, test::event("u2", "Bare")}, clock);

    const auto text = test::readFile(file);
    EXPECT_NE(text.find('\n'), std::string::npos);
    // Keys are written in alphabetical order, at the top level and inside each event. This keeps
    // the text of two saves comparable.
    EXPECT_LT(text.find("\"Events\""), text.find("\"FeedHash\""));
    EXPECT_LT(text.find("\"FeedHash\""), text.find("\"Stamp\""));
    EXPECT_LT(text.find("\"Code\""), text.find("\"Hash\""));
    EXPECT_LT(text.find("\"StartLabel\""), text.find("\"Uid\""));
    EXPECT_NE(text.find("\"Stamp\": \"2025-03-01T08:15:00Z\""), std::string::npos);
    // The second event belongs to no series, and its key is written with an empty value rather
    // than left out.
    EXPECT_NE(text.find("\"Series\": \"\""), std::string::npos);

    const auto loaded = ChangeDetector::load(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->feedHash, "abcdef012345");
    // The clock stood at 08:15:00.75, and the fraction is gone after the round trip.
    EXPECT_EQ(loaded->stamp, instantOf(at(2025, 3, 1, 8, 15, 0)));
    ASSERT_EQ(loaded->events.size(), 2u);
    EXPECT_EQ(loaded->events[0], StoredEvent(e));
    EXPECT_EQ(loaded->events[1], StoredEvent(test::event("u2", "Bare")));
}

TEST_F(ChangeDetectorFileTest, SavingTwiceChangesOnlyTheStamp) {
    const std::vector<CalEvent> events{test::event("u1", "A", at(2025, 1, 2, 3))};
    ChangeDetector::save(file, "h", events, clock);
    const auto first = test::readFile(file);
    // One hour moves the stamp from 08:15:00 to 09:15:00 and touches nothing else.
    clock.advance(3600);
    ChangeDetector::save(file, "h", events, clock);
    auto second = test::readFile(file);
    const auto stamp = second.find("2025-03-01T09:15:00Z");
    // If the stamp were not found, the replace below would throw for a position past the end, so
    // the test stops here first.
    ASSERT_NE(stamp, std::string::npos);
    // 20 is the length of the stamp, from the year to the final Z. With the earlier time put back,
    // the two files must match byte for byte.
    second.replace(stamp, 20, "2025-03-01T08:15:00Z");
    EXPECT_EQ(first, second);
}

TEST_F(ChangeDetectorFileTest, ReadsLenientlyInsideEventsAndStrictlyAround) {
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    // Shared by the cases that are not about the stamp, so that each rejected text has a single
    // reason to be rejected.
    const std::string stamp = R"("Stamp":"2025-03-01T08:15:00Z")";
    // The feed hash, the event list and the stamp are all required and must have the right type.
    // Inside an event, a missing or null field falls back to its default and unknown keys are
    // ignored. A field of the wrong type, or an entry that is no object, still rejects the whole
    // file.
    const Case cases[] = {
        {"minimal", R"({"FeedHash":"h","Events":[],)" + stamp + "}", true},
        {"an offset stamp", R"({"FeedHash":"h","Events":[],"Stamp":"2025-03-01T09:15:00+01:00"})", true},
        {"unknown keys", R"({"FeedHash":"h","Events":[{"Uid":"u","Extra":3}],"More":1,)" + stamp + "}", true},
        {"event keys missing or null", R"({"FeedHash":"h","Events":[{"Code":null},{}],)" + stamp + "}", true},
        {"no stamp", R"({"FeedHash":"h","Events":[]})", false},
        {"a stamp that is no ISO date", R"({"FeedHash":"h","Events":[],"Stamp":"1 March 2025"})", false},
        {"a stamp with fractional seconds", R"({"FeedHash":"h","Events":[],"Stamp":"2025-03-01T08:15:00.5Z"})",
         false},
        {"no feed hash", R"({"Events":[],)" + stamp + "}", false},
        {"events not a list", R"({"FeedHash":"h","Events":{},)" + stamp + "}", false},
        {"feed hash a number", R"({"FeedHash":5,"Events":[],)" + stamp + "}", false},
        {"an event field of the wrong type", R"({"FeedHash":"h","Events":[{"IsTrip":"yes"}],)" + stamp + "}",
         false},
        {"an event that is not an object", R"({"FeedHash":"h","Events":["u"],)" + stamp + "}", false},
        {"empty file", "", false},
        {"not JSON", "FeedHash=h", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, c.text);
        // A bad file gives an empty result, not an exception, so a throw from load would fail this
        // test too.
        EXPECT_EQ(ChangeDetector::load(file).has_value(), c.loads);
    }

    // Shows what the leniency yields: the null code and the missing uid both read as empty text,
    // the missing trip flag as false, and the hash beside them is kept.
    test::writeFile(file, R"({"FeedHash":"h","Events":[{"Code":null,"Hash":"x"}],)" + stamp + "}");
    const auto lenient = ChangeDetector::load(file);
    ASSERT_TRUE(lenient);
    ASSERT_EQ(lenient->events.size(), 1u);
    EXPECT_EQ(lenient->events[0].uid, "");
    EXPECT_EQ(lenient->events[0].code, "");
    EXPECT_FALSE(lenient->events[0].isTrip);
    EXPECT_EQ(lenient->events[0].hash, "x");
}

TEST_F(ChangeDetectorFileTest, AMissingFileLoadsAsNone) {
    EXPECT_FALSE(ChangeDetector::load(dir / "nothing.json"));
    // A path that exists but is a directory also counts as no saved state.
    EXPECT_FALSE(ChangeDetector::load(dir.path()));
}

TEST_F(ChangeDetectorFileTest, AFailedSaveLeavesTheEarlierFileAsItWas) {
    ChangeDetector::save(file, "h1", {test::event("u", "A")}, clock);
    const auto before = test::readFile(file);
    // A name so long that no temporary sibling can be made beside it.
    const auto blocked = dir / std::string(255, 'm');
    // Written directly, because save could not create this file itself.
    test::writeFile(blocked, before);
    EXPECT_THROW(ChangeDetector::save(blocked, "h2", {}, clock), FileError);
    EXPECT_EQ(test::readFile(blocked), before);
    // Checked before the result is dereferenced in the next line. The earlier state must still
    // load, with "h1" and not "h2".
    ASSERT_TRUE(ChangeDetector::load(blocked));
    EXPECT_EQ(ChangeDetector::load(blocked)->feedHash, "h1");
}

}  // namespace
}  // namespace zorvimate
