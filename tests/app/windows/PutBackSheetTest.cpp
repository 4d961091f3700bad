/*
 * Tests the put-back sheet on its own, with operations that answer inside the call, so a load or a
 * put-back is finished when it returns. Loading lists the calendars and preselects one. Putting
 * back creates a calendar first if the new row is chosen, restores the history into it, and lists
 * again after a creation. The wording of the result then decides whether it counts as failed.
 */
#include "app/windows/PutBackSheet.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorvimate {
namespace {

TEST(PutBackSheetTest, PutBackIsEnabledOnlyWithSomethingToWriteInto) {
    struct Case {
        const char* name;
        // The value "__new__" is the row for making a new calendar, and the typed name matters
        // only with that row. Without a selection, even a usable name such as "Mine" leaves the
        // button off.
        std::optional<std::string> selection;
        std::string newName;
        bool busy;
        bool enabled;
    };
    const Case cases[] = {
        {"nothing chosen", std::nullopt, "Mine", false, false},
        {"a calendar", "cal-1", "", false, true},
        {"a calendar while busy", "cal-1", "", true, false},
        {"new with a name", "__new__", "History", false, true},
        {"new with spaces and tabs only", "__new__", " \t  ", false, false},
        {"new with an empty name", "__new__", "", false, false},
        // Only spaces and tabs are trimmed: a line break is a name.
        {"new with line breaks only", "__new__", "\n\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutBackSheet sheet;
        // The fields are set directly, without a load, so each case can combine them freely.
        sheet.selection = c.selection;
        sheet.newName = c.newName;
        sheet.busy = c.busy;
        EXPECT_EQ(sheet.canPutBack(), c.enabled);
    }
}

TEST(PutBackSheetTest, PreselectsTheCurrentCalendarThenTheFirstThenANewOne) {
    using C = PutBackSheet::Calendar;
    // The flag for the current calendar outweighs the position: "b" is chosen although "a" comes
    // first.
    EXPECT_EQ(PutBackSheet::preselection({{"a", "A", false}, {"b", "B", true}}), "b");
    EXPECT_EQ(PutBackSheet::preselection({{"a", "A", false}, {"b", "B", false}}), "a");
    EXPECT_EQ(PutBackSheet::preselection(std::vector<C>{}), "__new__");
}

TEST(PutBackSheetTest, NamesAndLinesReadAsTheSheetShowsThem) {
    EXPECT_EQ(PutBackSheet::trimmedName(" \t My history \t"), "My history");
    EXPECT_EQ(PutBackSheet::trimmedName("\nx\n"), "\nx\n");
    EXPECT_EQ(PutBackSheet::progressLine("Work", 3, 10), "Putting back into 'Work': 3 of 10");
    // A total of zero is written out like any other number.
    EXPECT_EQ(PutBackSheet::progressLine("Work", 0, 0), "Putting back into 'Work': 0 of 0");
    PutBackSheet sheet;
    EXPECT_EQ(sheet.closeTitle(), "Cancel");
    // The title depends only on whether there is a result, so setting the text is enough to turn
    // "Cancel" into "Done".
    sheet.result = "Done.";
    EXPECT_EQ(sheet.closeTitle(), "Done");
}

TEST(PutBackSheetTest, FailureIsReadFromTheWordsOfTheResult) {
    struct Case {
        const char* text;
        bool failed;
    };
    // The sheet receives nothing but text, so a new failure message needs one of the words it
    // looks for, in the same case, or it will be shown as a success.
    const Case cases[] = {
        {"A sync is running right now - try again in a moment.", true},
        {"The calendar 'Work' no longer exists.", true},
        {"Could not connect to Outlook.", true},
        {"3 events could not be written (see the log).", true},
        {"There is no history to put back yet.", false},
        {"Put back 12 events into 'Work'.", false},
        {"COULD NOT is not one of the words", false},  // the tests are case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PutBackSheet::readsAsFailure(c.text), c.failed);
    }
}

/// Answers at once, as scripted, and records what was asked.
class ScriptedOperations final : public PutBackSheet::Operations {
public:
    std::vector<PutBackSheet::Calendar> listed;
    std::vector<PutBackSheet::Calendar> listedAfterCreate;
    // Emptying this makes the creation fail, which also keeps later listings on the first list.
    std::optional<std::string> createdId = "new-1";
    std::string restoreText = "Put back 2 events.";
    std::vector<std::string> calls;

    int historyCount() override { return 2; }
    void candidates(std::function<void(std::vector<PutBackSheet::Calendar>)> done) override {
        calls.push_back("list");
        // A successful creation switches to the second list, so the new calendar can turn up when
        // the sheet lists again.
        done(created_ ? listedAfterCreate : listed);
    }
    void createCalendar(const std::string& name,
                        std::function<void(std::optional<std::string>, std::string)> done) override {
        calls.push_back("create " + name);
        created_ = createdId.has_value();
        // The callback gets either an id with an empty text or no id with the reason, as createdId
        // dictates.
        done(createdId, createdId ? "" : "the service refused");
    }
    void restoreHistory(const std::string& id, const std::string& name, std::function<void(int, int)> progress,
                        std::function<void(std::string)> done) override {
        calls.push_back("restore " + id + " " + name);
        // Reports the start and the end before the result, so the sheet passes through "0 of 2"
        // and ends at 2 of 2.
        progress(0, 2);
        progress(2, 2);
        done(restoreText);
    }

private:
    bool created_ = false;
};

TEST(PutBackSheetTest, ANewCalendarIsMadeFilledListedAgainAndLeftChosen) {
    ScriptedOperations operations;
    operations.listedAfterCreate = {{"new-1", "Zed history", false}};
    PutBackSheet sheet;
    std::vector<std::string> progressSeen;
    // Notes the progress text at every change. As the operations answer at once, the texts in
    // between are already gone when putBack() returns and could not be checked any other way.
    auto changed = [&] { progressSeen.push_back(sheet.progress); };
    sheet.load(operations, "Zed", true, changed);
    // No calendar holds our events yet: only the new row, named and chosen.
    EXPECT_EQ(sheet.newName, "Zed history");
    EXPECT_EQ(sheet.selection, "__new__");
    EXPECT_FALSE(sheet.loading);

    // The blanks around the name must be trimmed before it is used: both the creation and the
    // restore below are given "Old trips".
    sheet.newName = "  Old trips\t";
    sheet.putBack(operations, "Zed", changed);
    // The creation has to come first, because the restore needs the id "new-1" that it returns.
    // The second listing brings the new calendar into the rows, so that it can stay selected.
    EXPECT_EQ(operations.calls,
              (std::vector<std::string>{"list", "create Old trips", "restore new-1 Old trips", "list"}));
    EXPECT_EQ(sheet.result, "Put back 2 events.");
    EXPECT_FALSE(sheet.failed);
    EXPECT_FALSE(sheet.busy);
    EXPECT_EQ(sheet.selection, "new-1");
    EXPECT_EQ(sheet.done, 2);
    EXPECT_EQ(sheet.total, 2);
    EXPECT_NE(std::find(progressSeen.begin(), progressSeen.end(), "Creating 'Old trips'…"), progressSeen.end());
    EXPECT_NE(std::find(progressSeen.begin(), progressSeen.end(), "Putting back into 'Old trips': 0 of 2"),
              progressSeen.end());
}

TEST(PutBackSheetTest, AFailedCreationWritesNothingAndKeepsTheNewRow) {
    ScriptedOperations operations;
    operations.createdId = std::nullopt;
    PutBackSheet sheet;
    sheet.load(operations, "Zed", true, [] {});
    // The name is the one load() filled in, "Zed history". As no id comes back, neither a restore
    // nor a second listing may follow.
    sheet.putBack(operations, "Zed", [] {});
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"list", "create Zed history"}));
    EXPECT_EQ(sheet.result, "Could not create the calendar: the service refused");
    EXPECT_TRUE(sheet.failed);
    EXPECT_FALSE(sheet.busy);
    EXPECT_EQ(sheet.selection, "__new__");
}

TEST(PutBackSheetTest, AnExistingCalendarIsWrittenUnderItsNameAndTheResultJudged) {
    ScriptedOperations operations;
    operations.listed = {{"a", "Alpha", false}, {"b", "Work", true}};
    operations.restoreText = "1 event could not be written (see the log).";
    PutBackSheet sheet;
    sheet.load(operations, "Zed", true, [] {});
    EXPECT_EQ(sheet.selection, "b");
    sheet.putBack(operations, "Zed", [] {});
    // The restore gets the id together with the name from the list. Nothing was created, so the
    // calendars are not listed again.
    EXPECT_EQ(operations.calls, (std::vector<std::string>{"list", "restore b Work"}));
    EXPECT_TRUE(sheet.failed);
    // A failed put-back also leaves a result, so the button reads "Done" here too.
    EXPECT_EQ(sheet.closeTitle(), "Done");
}

}  // namespace
}  // namespace zorvimate
