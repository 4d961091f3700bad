/*
 * Covers the history archive: summing it up, saving a copy of it, putting its events back into a
 * calendar, and filling a new sync calendar from it. The tests write archive.ics themselves, run
 * an operation, drain the dispatcher where the work is queued, and then compare the text handed to
 * the callback, the log and the events in the fake service. The saved path comes from a prompter
 * that answers at once, and the syncing flag is watched because a put-back holds it while it runs.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/CalendarAccounts.hpp"
#include "app/HistoryOperations.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/edition/FeedProvider.hpp"

namespace zorvimate::test {
namespace {

/// Answers the save question with a set path (none: cancelled) and keeps the default name.
class SavePrompter final : public Prompter {
public:
    void ask(const Question&, std::function<void(std::optional<int>)> answer) override { answer(std::nullopt); }
    void chooseSavePath(const std::string& title, const std::string& defaultName, const std::string& extension,
                        std::function<void(std::optional<std::string>)> answer) override {
        // Joins the three arguments, so a single comparison checks the title, the suggested name
        // and the extension.
        asked = title + "|" + defaultName + "|" + extension;
        answer(path);
    }
    std::optional<std::string> path;
    std::string asked;
};

class HistoryOperationsTest : public AccountsFixture {
protected:
    // The prompter is a member of this class, so it exists only once the base class has been
    // constructed. Starting the model in the body hands over an object that is ready for use.
    HistoryOperationsTest() { startWith(dispatcher, saver, keychain); }

    void archive(const std::vector<std::string>& summaries) { writeFile(dir / "archive.ics", icsWith(summaries)); }

    /// Puts the archive back into the calendar; the result text and the last progress.
    std::pair<std::string, std::pair<int, int>> putBack(const std::string& id) {
        std::string text;
        // A pair no progress report would give, so a put-back that never reported, such as a
        // refused one, can be told from one that reported zero.
        std::pair<int, int> last{-1, -1};
        model->history().restoreHistory(Providers::outlook, id, "Work",
                                        [&last](int done, int total) { last = {done, total}; },
                                        [&text](std::string result) { text = std::move(result); });
        dispatcher.runUntilIdle();
        return {text, last};
    }

    SavePrompter saver;
    std::string things = FeedProvider::current().eventNounPlural;
};

TEST_F(HistoryOperationsTest, SummaryAndCount) {
    const FeedProvider provider = FeedProvider::current();
    struct Case {
        const char* name;
        // No value means there is no archive file; an empty list means a file without events. Both
        // count as 0 but give different summaries.
        std::optional<std::vector<std::string>> archived;
        std::string summary;
        int count;
    };
    const Case cases[] = {
        {"no archive", std::nullopt, "No history yet - it starts with the first sync.", 0},
        {"an empty archive", std::vector<std::string>{}, "0 " + provider.eventNounPlural + " kept on this computer.", 0},
        {"one event", std::vector<std::string>{"A"}, "1 " + provider.eventNoun + " kept on this computer.", 1},
        {"two events", std::vector<std::string>{"A", "B"}, "2 " + provider.eventNounPlural + " kept on this computer.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file left by the round before, so a case without an archive really has none.
        std::filesystem::remove(dir / "archive.ics");
        if (c.archived) archive(*c.archived);
        EXPECT_EQ(model->history().historySummary(), c.summary);
        EXPECT_EQ(model->history().historyCount(), c.count);
    }
}

TEST_F(HistoryOperationsTest, SavingACopyWritesTheArchiveByteForByteOrSaysWhyNot) {
    std::string text;
    const auto save = [&] { model->history().saveHistoryCopy([&text](std::string result) { text = std::move(result); }); };
    save();
    EXPECT_EQ(text, "There is no history to save yet.");

    archive({"A", "B"});
    // The expected bytes are read from the archive itself, so any rewriting on the way to the
    // copy, even a harmless one, would show.
    const std::string bytes = readFile(dir / "archive.ics");
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::string expected;
    };
    TempDir out;
    writeFile(out / "existing.ics", "old content");
    const Case cases[] = {
        {"cancelled", std::nullopt, ""},
        {"a new file", (out / "copy.ics").string(), "Saved to copy.ics. Any calendar app can open it."},
        {"an existing file is replaced", (out / "existing.ics").string(),
         "Saved to existing.ics. Any calendar app can open it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saver.path = c.path;
        save();
        EXPECT_EQ(text, c.expected);
        if (c.path) {
            EXPECT_EQ(readFile(*c.path), bytes);
        }
    }
    EXPECT_EQ(saver.asked, "Save a copy of your history|" + product.name + " history.ics|ics");
    EXPECT_EQ(logged("History saved to " + (out / "copy.ics").string() + "."), 1);

    // A place no file can go (its folder is a file): a sentence, and nothing left behind.
    writeFile(out / "not-a-folder", "x");
    saver.path = (out / "not-a-folder" / "copy.ics").string();
    save();
    // Only the start of the sentence is fixed. The next check asks for something after it, so a
    // bare message without a reason fails.
    EXPECT_EQ(text.rfind(std::string(HistoryTexts::couldNotSave), 0), 0u) << text;
    EXPECT_GT(text.size(), HistoryTexts::couldNotSave.size());
    // The three entries are existing.ics, copy.ics and not-a-folder. A partial file left in this
    // folder by the failed save would make it four.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 3);
    EXPECT_EQ(logged("History could not be saved: "), 1);
}

TEST_F(HistoryOperationsTest, PuttingBackSkipsWhatTheCalendarHoldsAndCountsFailures) {
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    archive({"A", "B", "C"});
    const std::string id = fake.addCalendar(FakeService::graph, "Work");
    fake.addEvent(FakeService::graph, id,
                  FakeServices::graphEvent("A", "2030-01-01T08:00:00", "2030-01-01T09:00:00", "UTC",
                                           GraphWriter::extensionName, {{"product", product.name}, {"icsUid", "A-uid"}}));

    // The flag is set by hand to stand for a running sync. The refused put-back must write
    // nothing, or the counts of the next one would be off.
    model->syncing.set(true);
    EXPECT_EQ(putBack(id).first, std::string(CalendarAccounts::busyText));
    model->syncing.set(false);

    // Hits a single write. "A" is skipped because the calendar already holds its uid, so the first
    // event sent is "B", which fails, and "C" then goes in: 1 put back, 1 already there, 1 failed.
    fake.addFault(FakeFault::reply("POST", "/events$", 400, 1));
    bool heldDuring = false;
    // The flag is sampled inside the progress callback, the one moment the test can look while the
    // work is under way.
    model->history().restoreHistory(Providers::outlook, id, "Work",
                                    [&](int, int) { heldDuring = model->syncing.get(); }, [](std::string) {});
    dispatcher.runUntilIdle();
    EXPECT_TRUE(heldDuring);
    EXPECT_FALSE(model->syncing.get());
    EXPECT_EQ(logged("Restore (Outlook) into 'Work': 1 past " + things + " put back, 1 already there, 1 FAILED."), 1);
    EXPECT_EQ(logged("Restore (Outlook): write failed for 'B': "), 1);

    const auto [text, progress] = putBack(id);
    // The second run finds "A" and "C" in place and writes only "B", so a put-back can be repeated
    // after a failure without making duplicates. Progress ends at 3 of 3 because skipped events
    // count too.
    EXPECT_EQ(text, "'Work': 1 past " + things + " put back, 2 already there.");
    EXPECT_EQ(progress, (std::pair<int, int>{3, 3}));
}

TEST_F(HistoryOperationsTest, APutBackThatCannotStart) {
    struct Case {
        const char* name;
        std::function<std::string()> prepare;
        std::string expected;
    };
    // The order matters: the last case stores a sign-in that nothing removes, so the case without
    // one has to come before it.
    const Case cases[] = {
        {"no history", [&] {
             std::filesystem::remove(dir / "archive.ics");
             return std::string("any");
         },
         "There is no history to put back yet."},
        {"not signed in", [&] {
             archive({"A"});
             return std::string("any");
         },
         "Could not connect to Outlook: "},
        {"the calendar is gone", [&] {
             archive({"A"});
             storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
             const std::string id = fake.addCalendar(FakeService::graph, "Work");
             fake.deleteCalendar(FakeService::graph, id);
             return id;
         },
         "'Work' no longer exists."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = putBack(c.prepare()).first;
        // Compares only as many characters as the expected text has, since the connection message
        // goes on with a reason.
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
        EXPECT_FALSE(model->syncing.get());
    }
    // A put-back never writes the archive.
    EXPECT_EQ(readFile(dir / "archive.ics"), icsWith({"A"}));
}

TEST_F(HistoryOperationsTest, ANewSyncCalendarGetsTheHistoryAndIsTakenIntoUse) {
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    archive({"A", "B"});
    // Starts with a text, so the missing value expected later proves that the callback ran and
    // reported nothing to tell.
    std::optional<std::string> text = "unset";
    std::exception_ptr error;
    std::vector<std::pair<int, int>> progress;
    model->history().createSyncCalendar(
        Providers::outlook, "Trips", true, [&](int done, int total) { progress.emplace_back(done, total); },
        [&](std::optional<std::string> result, std::exception_ptr e) {
            text = std::move(result);
            error = e;
        });
    dispatcher.runUntilIdle();
    ASSERT_FALSE(error);
    EXPECT_EQ(text, std::nullopt);
    // One report comes before the first write and one after each event, so two events give three
    // reports.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    const std::string id = settings().all().at("CalendarId");
    EXPECT_EQ(fake.events(FakeService::graph, id).size(), 2u);
    EXPECT_EQ(settings().all().at("CalendarName"), "Trips");
    EXPECT_EQ(logged("Calendar create: restored 2/2 past " + things + " into 'Trips'."), 1);
}

TEST_F(HistoryOperationsTest, FailedHistoryWritesLogThreeLinesAndANewCalendarIsStillTakenIntoUse) {
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    archive({"A", "B", "C", "D", "E"});
    // A count of 0 keeps the fault in force for every write, so all five events fail in both cases
    // below.
    fake.addFault(FakeFault::reply("POST", "/events$", 400, 0));
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string failedLine;
        std::string summary;
    };
    const Case cases[] = {
        {"putting history back",
         [&] { return putBack(fake.addCalendar(FakeService::graph, "Work")).first; },
         "Restore (Outlook): write failed for '",
         "Restore (Outlook) into 'Work': 0 past " + things + " put back, 0 already there, 5 FAILED."},
        {"a new sync calendar with its history",
         [&] {
             std::optional<std::string> text;
             std::exception_ptr error;
             // No progress callback is passed, so the creation has to work without one.
             model->history().createSyncCalendar(Providers::outlook, "Trips", true, nullptr,
                                                 [&](std::optional<std::string> result, std::exception_ptr e) {
                                                     text = std::move(result);
                                                     error = e;
                                                 });
             dispatcher.runUntilIdle();
             EXPECT_FALSE(error);
             return text.value_or("");
         },
         "Calendar create: history write failed for '",
         "Calendar create: restored 0/5 past " + things + " into 'Trips', 5 FAILED."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.run();
        EXPECT_FALSE(text.empty());
        // Five writes fail but only three are logged one by one. The summary line still gives the
        // full number, so nothing is hidden by the limit.
        EXPECT_EQ(logged(c.failedLine), 3);
        EXPECT_EQ(logged(c.summary), 1) << text;
    }
    // The new calendar is the sync target although none of its history went in.
    const std::string id = settings().all().at("CalendarId");
    EXPECT_EQ(settings().all().at("CalendarName"), "Trips");
    EXPECT_TRUE(fake.events(FakeService::graph, id).empty());
}

}  // namespace
}  // namespace zorvimate::test
