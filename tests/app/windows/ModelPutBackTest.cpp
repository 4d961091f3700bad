/*
 * Runs the put-back sheet against a real app model that talks to fake calendar services. The sheet
 * asks ModelPutBack, the work is queued on the dispatcher, and the answers come back only while
 * the test runs that dispatcher until it is idle. The last test needs no model: it checks that the
 * sheet's way of spotting a failure fits the texts that the operations produce.
 */
#include "app/windows/ModelPutBack.hpp"

#include <gtest/gtest.h>

#include "../AccountsFixture.hpp"
#include "app/CalendarAccounts.hpp"
#include "app/HistoryOperations.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/edition/FeedProvider.hpp"

namespace zorvimate::test {
namespace {

class ModelPutBackTest : public AccountsFixture {
protected:
    ModelPutBackTest() { startWith(dispatcher, prompter, keychain); }
    void archive(const std::vector<std::string>& summaries) { writeFile(dir / "archive.ics", icsWith(summaries)); }
    // The noun depends on the edition, and the result text is put together from it, so the
    // expected text must not spell it out.
    std::string things = FeedProvider::current().eventNounPlural;
};

TEST_F(ModelPutBackTest, TheSheetPutsTheArchiveIntoTheChosenCalendarOfTheService) {
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    archive({"A", "B", "C"});
    // Outlook offers the calendars that already hold our events.
    const std::string work = fake.addCalendar(FakeService::graph, "Work");
    (void)fake.addCalendar(FakeService::graph, "Birthdays");
    // This event has two effects: it makes Work a calendar that holds our events, and it counts as
    // entry A of the archive. Putting back A, B and C therefore writes two and finds one already
    // there.
    fake.addEvent(FakeService::graph, work,
                  FakeServices::graphEvent("A", "2030-01-01T08:00:00", "2030-01-01T09:00:00", "UTC",
                                           GraphWriter::extensionName, {{"product", product.name}, {"icsUid", "A-uid"}}));
    // Makes Work the current calendar, which is why it is listed with true below. It has to be set
    // before the sheet loads.
    model->settings().set("CalendarId", work);

    ModelPutBack operations(*model, Providers::outlook);
    PutBackSheet sheet;
    int changes = 0;
    sheet.load(operations, product.name, true, [&] { ++changes; });
    dispatcher.runUntilIdle();
    // Birthdays is missing from the list because it holds none of our events.
    ASSERT_EQ(sheet.calendars, (std::vector<PutBackSheet::Calendar>{{work, "Work", true}}));
    EXPECT_EQ(sheet.selection, work);
    EXPECT_EQ(operations.historyCount(), 3);

    sheet.putBack(operations, product.name, [&] { ++changes; });
    dispatcher.runUntilIdle();
    EXPECT_EQ(sheet.result, "'Work': 2 past " + things + " put back, 1 already there.");
    EXPECT_FALSE(sheet.failed);
    // Progress counts the archive entries handled, not the events written, so the skipped A is
    // included and the count reaches 3 of 3.
    EXPECT_EQ(sheet.done, 3);
    EXPECT_EQ(sheet.total, 3);
    // One event was there before and two were added; a fourth would mean that A had been written
    // twice.
    EXPECT_EQ(fake.events(FakeService::graph, work).size(), 3u);
}

TEST_F(ModelPutBackTest, AnswersAfterTheSheetClosedAreDropped) {
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    bool answered = false;
    {
        ModelPutBack operations(*model, Providers::outlook);
        operations.candidates([&](std::vector<PutBackSheet::Calendar>) { answered = true; });
    }
    // The operations object is already gone when the queued work gets its turn, so its answer must
    // not reach the callback.
    dispatcher.runUntilIdle();
    EXPECT_FALSE(answered);
}

TEST(PutBackTextsTest, EveryFailureTextOfTheHistoryOperationsReadsAsOneAndNoSuccessDoes) {
    // The sheet judges a put-back by words in its result; these are the texts
    // the operations build their results from.
    const std::string failures[] = {
        std::string(CalendarAccounts::busyText),
        std::string(HistoryTexts::couldNotConnect) + "Outlook: the service did not answer",
        "'Work'" + std::string(HistoryTexts::noLongerExists),
        "2 past events" + std::string(HistoryTexts::couldNotBeWritten),
        "Could not create the calendar: refused",
    };
    for (const auto& text : failures) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(PutBackSheet::readsAsFailure(text));
    }
    // Having nothing to put back, or a calendar that is in use, must not be marked as a failure.
    const std::string successes[] = {
        std::string(HistoryTexts::nothingToPutBack),
        "'Work': 2 past events put back, 1 already there.",
        std::string(HistoryTexts::calendarInUse),
    };
    for (const auto& text : successes) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(PutBackSheet::readsAsFailure(text));
    }
}

}  // namespace
}  // namespace zorvimate::test
