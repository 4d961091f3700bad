/*
 * Checks the gates that decide after a sync whether a schedule change is told, as a pop-up or as
 * an e-mail. A gate compares the sync's events with a baseline file and its sidecar, goes through
 * its steps, and then moves the baseline forward or leaves it, so that a held change turns up
 * again in the next comparison. Told lines leave through callbacks, which the tests use to collect
 * them and to script the outcome of a mail. The fixture's helpers work on the path in state, so
 * tests of other baselines point it elsewhere first. Some tests run the gates in an unprivileged
 * child, on a folder that refuses writes.
 */
#include "core/notices/FeedGates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../feed/FeedTestSupport.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/AppPaths.hpp"
#include "core/base/Providers.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/notices/HealthMonitor.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "support/AsNobody.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::at;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Lines name a year only when it is not the year of the injected clock. A
// fixed year far from the real one: a line that took its year from the real
// clock instead would show it.
constexpr std::int64_t year = 2037;
const WallTime now = at(year, 3, 15, 12);

// The schedule that the saved baselines hold. The globals below copy it while they are being
// initialised, which happens from top to bottom within a source file, so it has to stay above
// them.
const std::vector<CalEvent> before{test::event("a", "Standup", at(year, 3, 20, 9)),
                                   test::event("b", "Review", at(year, 3, 21, 9))};
// One line: "Added: Lunch (Mar22 12:00)".
const std::vector<CalEvent> added = [] {
    auto events = before;
    events.push_back(test::event("c", "Lunch", at(year, 3, 22, 12)));
    return events;
}();
// The text a gate makes from the one event that separates added from before. The year is left out
// because the event falls in the clock's own year.
const std::string addedLine = "Added: Lunch (Mar22 12:00)";
// Changed, but only by an event too old to tell about.
const std::vector<CalEvent> oldAdded = [] {
    // The extra event lies on 5 January 2036, more than a year before the clock's noon on 15 March
    // 2037. The hash of the feed changes, yet there is no line to tell.
    auto events = before;
    events.push_back(test::event("old", "Long ago", at(year - 1, 1, 5, 9)));
    return events;
}();
// An arrived feed without events, as opposed to a null pointer, which means that there was no feed
// to judge at all.
const std::vector<CalEvent> none;

// Describes how events are currently read. A gate keeps it in the sidecar to tell a changed
// schedule from a changed way of reading the same one.
std::string signature() { return FeedModel::current()->signature(); }

class FeedGatesTest : public ::testing::Test {
protected:
    TempDir dir;
    FixedClock clock{now.utcDate()};
    // Takes the clock in its constructor, and members are built in the order they are declared, so
    // the clock has to come first. The state path below depends on dir in the same way.
    FeedGates gates{FeedModel::current(), clock};
    std::filesystem::path state = dir / "feed_notified.json";
    std::vector<std::string> logged;
    std::vector<std::vector<std::string>> shown;

    // The defaults describe an ordinary pass that gets as far as telling: something was written, a
    // feed arrived, and noon lies outside the quiet window used here. The events are handed over
    // by pointer, so the vector must outlive the gate call.
    FeedGates::Input input(const std::vector<CalEvent>* events, SettingsSnapshot settings = {}, bool wrote = true,
                           int hour = 12, bool arrived = true) {
        FeedGates::Input in;
        in.events = events;
        in.settings = std::move(settings);
        in.wrote = wrote;
        in.now = now;
        // Set apart from now, which stays at noon. The quiet-hour cases can thus move the hour
        // without changing which events count as old.
        in.hour = hour;
        in.arrived = arrived;
        in.log = [this](const std::string& line) { logged.push_back(line); };
        return in;
    }
    FeedNotice notice(const FeedGates::Input& in) {
        return gates.notice(in, state, [this](const std::vector<std::string>& lines) { shown.push_back(lines); });
    }
    // Records events as already told. Passing nullopt leaves the sidecar as it is and does not
    // delete one, so a test that wants it missing has to remove the file itself.
    void baseline(const std::vector<CalEvent>& events, std::optional<std::string> sidecar = signature()) {
        ChangeDetector::save(state, ChangeDetector::feedHash(events), events, clock);
        if (sidecar) writeFile(FeedGates::sidecar(state), *sidecar);
    }
    // Reads the file back through ChangeDetector. "(none)" stands for a baseline that cannot be
    // loaded, so two absent baselines compare as equal.
    [[nodiscard]] std::string baselineHash() const {
        const auto loaded = ChangeDetector::load(state);
        return loaded ? loaded->feedHash : "(none)";
    }
    // Compares whole lines, so a message with anything added before or after it does not count.
    [[nodiscard]] bool logHas(const std::string& line) const {
        return std::find(logged.begin(), logged.end(), line) != logged.end();
    }
};

TEST(FeedGatesQuietTest, TheWindowWrapsMidnightAndAnEmptyWindowHoldsNothing) {
    struct Case {
        int start, end, hour;
        bool quiet;
    };
    // The start hour belongs to the window and the end hour does not. 22 to 7 covers 22, 23 and 0
    // to 6, so 6 is quiet and 7 is not; 9 to 17 covers 9 to 16. Equal ends mean an empty window
    // and not a whole day.
    const Case cases[] = {
        {22, 7, 23, true}, {22, 7, 6, true},  {22, 7, 7, false}, {22, 7, 21, false}, {22, 7, 22, true},
        {9, 17, 9, true},  {9, 17, 16, true}, {9, 17, 17, false}, {9, 9, 9, false},  {0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end) + " at " + std::to_string(c.hour));
        EXPECT_EQ(FeedGates::inQuietWindow(c.start, c.end, c.hour), c.quiet);
    }
}

TEST_F(FeedGatesTest, NoticeGateStepsInOrder) {
    const SettingsSnapshot quiet{{"QuietEnabled", "1"}, {"QuietStart", "22"}, {"QuietEnd", "7"}};
    SettingsSnapshot quietForEmailOnly = quiet;
    quietForEmailOnly["QuietApplies"] = "Email only";
    struct Case {
        std::string name;
        bool hadBaseline;
        const std::vector<CalEvent>* events;
        bool arrived;
        bool wrote;
        SettingsSnapshot settings;
        int hour;
        FeedNotice result;
        bool moves;  // the baseline now holds the current events
        bool shows;
        std::string logLine;
    };
    // The outcomes fall into two groups. Quiet hours and a pass that wrote nothing hold the
    // change: the baseline stays and the same difference is found next time. Notices off,
    // categories off and changes not worth telling consume it: the baseline moves, so switching
    // notices on later brings no backlog. An empty feed is skipped until one has arrived; after
    // that it is judged, and every event in the baseline is told as removed.
    const Case cases[] = {
        {"no events at all", true, nullptr, true, true, {}, 12, FeedNotice::noFeed, false, false, ""},
        {"empty before any feed arrived", true, &none, false, true, {}, 12, FeedNotice::noFeed, false, false, ""},
        {"an arrived feed read as empty is judged", true, &none, true, true, {}, 12, FeedNotice::announced, true,
         true, ""},
        {"first feed warms up", false, &added, true, true, {}, 12, FeedNotice::warmUp, true, false,
         "Notifier warm-up: baseline recorded - notifications active from next change."},
        {"unchanged", true, &before, true, true, {}, 12, FeedNotice::noChange, true, false, ""},
        {"nothing worth telling", true, &oldAdded, true, true, {}, 12, FeedNotice::internalOnly, true, false,
         "Change was internal-only (no notify-worthy category)."},
        {"held while nothing was written", true, &added, true, false, {}, 12, FeedNotice::nothingWritten, false,
         false, "Toast held: nothing was written to a calendar this pass - the next successful pass announces it."},
        {"notices off still move forward", true, &added, true, true, {{"NotifyEnabled", "0"}}, 12, FeedNotice::off,
         true, false, "Toast suppressed: notifications OFF in settings."},
        {"every category off", true, &added, true, true, {{"NotifyTrips", "0"}}, 12, FeedNotice::categoriesOff, true,
         false, "Toast suppressed: all changed categories are OFF in settings."},
        {"quiet at 23", true, &added, true, true, quiet, 23, FeedNotice::quiet, false, false,
         "Toast held: quiet hours - it is announced when the window ends."},
        {"quiet at 6", true, &added, true, true, quiet, 6, FeedNotice::quiet, false, false,
         "Toast held: quiet hours - it is announced when the window ends."},
        {"not quiet at 7", true, &added, true, true, quiet, 7, FeedNotice::announced, true, true, ""},
        {"quiet hours for e-mail only", true, &added, true, true, quietForEmailOnly, 23, FeedNotice::announced, true,
         true, ""},
        {"announced", true, &added, true, true, {}, 12, FeedNotice::announced, true, true,
         "NOTIFY: " + addedLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(state);
        std::filesystem::remove(FeedGates::sidecar(state));
        logged.clear();
        shown.clear();
        if (c.hadBaseline) baseline(before);
        // Taken before the gate runs. For a case without a baseline this is "(none)".
        const std::string oldHash = baselineHash();
        EXPECT_EQ(notice(input(c.events, c.settings, c.wrote, c.hour, c.arrived)), c.result);
        // The null check guards the dereference in the row without events, which belongs in the
        // other branch because nothing may move there.
        if (c.events != nullptr && c.moves) {
            EXPECT_EQ(baselineHash(), ChangeDetector::feedHash(*c.events));
        } else {
            EXPECT_EQ(baselineHash(), oldHash);
        }
        EXPECT_EQ(!shown.empty(), c.shows);
        if (!c.logLine.empty()) {
            EXPECT_TRUE(logHas(c.logLine)) << ::testing::PrintToString(logged);
        }
        // A current sidecar is expected after each case: either baseline() wrote it, or the
        // warm-up recorded it together with the first baseline.
        EXPECT_EQ(readFile(FeedGates::sidecar(state)), c.hadBaseline || c.moves ? signature() : "");
    }
}

TEST_F(FeedGatesTest, AChangeHeldWhileNothingWasWrittenIsAnnouncedByTheNextWritingSync) {
    baseline(before);
    // The held pass leaves the baseline at before, so the next comparison still sees Lunch as new
    // and adds Dinner to the same notice.
    EXPECT_EQ(notice(input(&added, {}, false)), FeedNotice::nothingWritten);
    auto more = added;
    more.push_back(test::event("d", "Dinner", at(year, 3, 22, 19)));
    EXPECT_EQ(notice(input(&more, {}, true)), FeedNotice::announced);
    // Both changes in one notice, against the old baseline.
    EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{addedLine, "Added: Dinner (Mar22 19:00)"}}));
    EXPECT_TRUE(logHas("NOTIFY: " + addedLine + " || Added: Dinner (Mar22 19:00)"));
    // The announcement moved the baseline to more, so the same events have nothing left to tell.
    EXPECT_EQ(notice(input(&more)), FeedNotice::noChange);
}

TEST_F(FeedGatesTest, TheSidecarFollowsTheReadingOptions) {
    struct Case {
        std::string name;
        std::optional<std::string> sidecar;
        const std::vector<CalEvent>* events;
        FeedNotice result;
        bool displayLine;
    };
    // A sidecar that differs from the current signature means that the differences may come from
    // the reading, so the gate takes over the current events and tells nothing. The log line
    // appears only if the events differ as well. A missing sidecar gives no such doubt, and the
    // added event is told.
    const Case cases[] = {
        // A changed option with a real change: absorbed, never announced.
        {"option changed with a schedule change", "plain|older", &added, FeedNotice::internalOnly, true},
        {"option changed, feed the same", "plain|older", &before, FeedNotice::noChange, false},
        // A baseline from before sidecars: re-recorded silently, then judged as usual.
        {"no sidecar yet", std::nullopt, &added, FeedNotice::announced, false},
        {"sidecar matches", signature(), &added, FeedNotice::announced, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for the row without a sidecar: baseline() would leave the file from the case
        // before in place, and the gate would find a matching one.
        std::filesystem::remove(FeedGates::sidecar(state));
        logged.clear();
        baseline(before, c.sidecar);
        EXPECT_EQ(notice(input(c.events)), c.result);
        EXPECT_EQ(readFile(FeedGates::sidecar(state)), signature());
        EXPECT_EQ(baselineHash(), ChangeDetector::feedHash(*c.events));
        EXPECT_EQ(logHas("A display option changed how events are read - baseline re-recorded, nothing announced "
                         "(your schedule did not change)."),
                  c.displayLine);
    }
}

TEST_F(FeedGatesTest, AReRecordedSidecarMovesTheBaselineEvenWhenTheChangeIsThenHeld) {
    // Without a sidecar the gate records the current events before it comes to the step that holds
    // the change. The second call therefore compares added with itself and finds nothing to tell,
    // in contrast to the held change above, whose sidecar matched.
    baseline(before, std::nullopt);
    EXPECT_EQ(notice(input(&added, {}, false)), FeedNotice::nothingWritten);
    EXPECT_EQ(notice(input(&added, {}, true)), FeedNotice::noChange);
    EXPECT_TRUE(shown.empty());
}

TEST_F(FeedGatesTest, ASidecarThatCannotBeWrittenIsLoggedAndTheGateGoesOn) {
    state = dir / "blocked" / "feed_notified.json";
    // A regular file takes the folder's place, so no path below it can be created and writing the
    // sidecar must fail.
    writeFile(dir / "blocked", "a file where the folder should be");
    EXPECT_EQ(notice(input(&added)), FeedNotice::warmUp);
    ASSERT_FALSE(logged.empty());
    // rfind from position 0 tests for a prefix, which leaves the system's own error text open.
    // Being the first line shows that the marker is tried before the gate logs anything else.
    EXPECT_EQ(logged.front().rfind("Feed marker write failed (continuing): ", 0), 0u) << logged.front();
}

TEST_F(FeedGatesTest, EmailGateStepsInOrder) {
    const SettingsSnapshot quiet{{"QuietEnabled", "1"}, {"QuietStart", "22"}, {"QuietEnd", "7"}};
    SettingsSnapshot quietForPopups = quiet;
    quietForPopups["QuietApplies"] = "Pop-ups only";
    const std::string revokedText =
        "the account no longer allows this app to send mail - tick the box again to give permission.";
    struct Case {
        std::string name;
        bool eligible;
        bool hadBaseline;
        const std::vector<CalEvent>* events;
        bool wrote;
        SettingsSnapshot settings;
        int hour;
        MailSend outcome;
        FeedNotice result;
        std::string baselineAfter;  // "old", "new" or "gone"
        bool sends;
        std::string stopReason;
        std::string logLine;
    };
    // The e-mail gate differs from the pop-up gate in what ends it. NotifyEnabled does not stop
    // mail, but the categories do. A transient or cut-off send returns nothingWritten and keeps
    // the baseline, so the lines are tried again. Revoked and noMailbox delete the baseline,
    // return off and hand the reason to the stop callback.
    const Case cases[] = {
        {"not eligible drops the baseline", false, true, &added, true, {}, 12, MailSend::sent, FeedNotice::off,
         "gone", false, "", ""},
        {"no events", true, true, nullptr, true, {}, 12, MailSend::sent, FeedNotice::noFeed, "old", false, "", ""},
        {"first run warms up", true, false, &added, true, {}, 12, MailSend::sent, FeedNotice::warmUp, "new", false, "",
         "Email: starting from the current schedule - changes from now on are emailed."},
        {"unchanged", true, true, &before, true, {}, 12, MailSend::sent, FeedNotice::noChange, "old", false, "", ""},
        {"internal only", true, true, &oldAdded, true, {}, 12, MailSend::sent, FeedNotice::internalOnly, "new", false,
         "", ""},
        {"held while nothing was written", true, true, &added, false, {}, 12, MailSend::sent,
         FeedNotice::nothingWritten, "old", false, "",
         "Email held: nothing was written to a calendar this pass - the next successful pass sends it."},
        {"notices off do not stop e-mail", true, true, &added, true, {{"NotifyEnabled", "0"}}, 12, MailSend::sent,
         FeedNotice::announced, "new", true, "", "Emailed: " + addedLine},
        {"every category off", true, true, &added, true, {{"NotifyTrips", "0"}}, 12, MailSend::sent,
         FeedNotice::categoriesOff, "new", false, "", "Email not sent: all changed categories are OFF in settings."},
        {"quiet", true, true, &added, true, quiet, 23, MailSend::sent, FeedNotice::quiet, "old", false, "",
         "Email held: quiet hours - it is sent when the window ends."},
        {"quiet hours for pop-ups only", true, true, &added, true, quietForPopups, 23, MailSend::sent,
         FeedNotice::announced, "new", true, "", ""},
        {"mail service unreachable", true, true, &added, true, {}, 12, MailSend::transient,
         FeedNotice::nothingWritten, "old", true, "",
         "Email not sent this pass (could not reach the mail service) - it is tried again next pass."},
        {"cut off by the program stopping", true, true, &added, true, {}, 12, MailSend::stopped,
         FeedNotice::nothingWritten, "old", true, "",
         "Email not sent: the program is stopping - it is tried again next pass."},
        {"revoked", true, true, &added, true, {}, 12, MailSend::revoked, FeedNotice::off, "gone", true, revokedText,
         ""},
        {"no mailbox", true, true, &added, true, {}, 12, MailSend::noMailbox, FeedNotice::off, "gone", true,
         "the account has no mailbox this app can send from.", ""},
    };
    // Points the helpers at this gate's file, so baseline() and baselineHash() below work on the
    // same baseline that the gate is given.
    state = dir / "feed_emailed_outlook.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(state);
        std::filesystem::remove(FeedGates::sidecar(state));
        logged.clear();
        if (c.hadBaseline) baseline(before);
        const std::string oldHash = baselineHash();
        std::vector<std::vector<std::string>> sent;
        std::vector<std::string> stops;
        const auto result = gates.email(
            input(c.events, c.settings, c.wrote, c.hour), c.eligible, state,
            [&](const std::vector<std::string>& lines) {
                // Counts attempts and not successes: a transient or revoked send has been here
                // too, which is why those rows have sends set.
                sent.push_back(lines);
                return c.outcome;
            },
            [&](const std::string& reason) { stops.push_back(reason); });
        EXPECT_EQ(result, c.result);
        // Both files must go. With the baseline missing, the next eligible pass warms up afresh
        // instead of mailing everything that changed in the meantime.
        if (c.baselineAfter == "gone") {
            EXPECT_FALSE(std::filesystem::exists(state));
            EXPECT_FALSE(std::filesystem::exists(FeedGates::sidecar(state)));
        } else {
            EXPECT_EQ(baselineHash(), c.baselineAfter == "new" ? ChangeDetector::feedHash(*c.events) : oldHash);
        }
        EXPECT_EQ(sent, c.sends ? std::vector<std::vector<std::string>>{{addedLine}}
                                : std::vector<std::vector<std::string>>{});
        EXPECT_EQ(stops, c.stopReason.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.stopReason});
        if (!c.logLine.empty()) {
            EXPECT_TRUE(logHas(c.logLine)) << ::testing::PrintToString(logged);
        }
        // "NOTIFY: " is the mark of a shown pop-up, so a line with it here would claim a notice
        // that nobody saw.
        EXPECT_TRUE(std::none_of(logged.begin(), logged.end(),
                                 [](const std::string& line) { return line.rfind("NOTIFY: ", 0) == 0; }));
    }
}

TEST_F(FeedGatesTest, ARevokedSenderStartsAgainFromTheCurrentScheduleWhenItComesBack) {
    state = dir / "feed_emailed_google.json";
    baseline(before);
    const auto stop = [](const std::string&) {};
    const auto refuse = [](const std::vector<std::string>&) { return MailSend::revoked; };
    // The refusal removes the baseline. The following call is not eligible, as after a stopped
    // sender, and stays off without bringing a baseline back.
    EXPECT_EQ(gates.email(input(&added), true, state, refuse, stop), FeedNotice::off);
    EXPECT_EQ(gates.email(input(&added), false, state, refuse, stop), FeedNotice::off);
    std::vector<std::vector<std::string>> sent;
    const auto accept = [&](const std::vector<std::string>& lines) {
        sent.push_back(lines);
        return MailSend::sent;
    };
    // Back again: no backlog, only later changes.
    EXPECT_EQ(gates.email(input(&added), true, state, accept, stop), FeedNotice::warmUp);
    auto later = added;
    // Drops Standup, the first event. The mail then holds this removal alone: Lunch was taken in
    // by the warm-up and is not made up for.
    later.erase(later.begin());
    EXPECT_EQ(gates.email(input(&later), true, state, accept, stop), FeedNotice::announced);
    EXPECT_EQ(sent, (std::vector<std::vector<std::string>>{{"Removed: Standup (Mar20 09:00)"}}));
}

TEST_F(FeedGatesTest, TheSyncsDigestMovesTheBaselineAsHashingHereDoes) {
    baseline(before);
    // The digest is passed by pointer and has to describe the same events as the input. It spares
    // the gate the hashing, and the saved state must come out equal to one computed here, time
    // included.
    auto in = input(&added);
    const auto digest = ChangeDetector::digest(added);
    in.digest = &digest;
    EXPECT_EQ(notice(in), FeedNotice::announced);
    EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{addedLine}}));
    const auto saved = ChangeDetector::load(state);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, ChangeDetector::state(ChangeDetector::feedHash(added), added, clock.now()));
}

TEST_F(FeedGatesTest, EachGateKeepsItsOwnBaseline) {
    const auto outlook = dir / "feed_emailed_outlook.json";
    const auto google = dir / "feed_emailed_google.json";
    // All three start level, so the hashes compared at the end differ only by what each gate did
    // with the same change.
    for (const auto& file : {state, outlook, google}) {
        ChangeDetector::save(file, ChangeDetector::feedHash(before), before, clock);
        writeFile(FeedGates::sidecar(file), signature());
    }
    const auto stop = [](const std::string&) {};
    // No start or end is set, so the default window applies, and it covers 23.
    EXPECT_EQ(notice(input(&added, {{"QuietEnabled", "1"}}, true, 23)), FeedNotice::quiet);
    EXPECT_EQ(gates.email(input(&added), true, outlook, [](const auto&) { return MailSend::sent; }, stop),
              FeedNotice::announced);
    EXPECT_EQ(gates.email(input(&added), true, google, [](const auto&) { return MailSend::transient; }, stop),
              FeedNotice::nothingWritten);
    EXPECT_EQ(ChangeDetector::load(state)->feedHash, ChangeDetector::feedHash(before));
    EXPECT_EQ(ChangeDetector::load(outlook)->feedHash, ChangeDetector::feedHash(added));
    EXPECT_EQ(ChangeDetector::load(google)->feedHash, ChangeDetector::feedHash(before));
}

TEST_F(FeedGatesTest, ClearingABaselineIgnoresMissingFiles) {
    baseline(before);
    FeedGates::clearBaseline(state, FeedGates::sidecar(state));
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_FALSE(std::filesystem::exists(FeedGates::sidecar(state)));
    // The second call finds neither file. It must return quietly, since clearing is also asked for
    // a sender that has no baseline.
    FeedGates::clearBaseline(state, FeedGates::sidecar(state));
}

// A folder the child of `exitCodeAsNobody` owns, holding baselines of `before`
// for the given file names, so the child can make it read-only and back.
std::filesystem::path nobodysFolder(const TempDir& dir, const std::vector<std::string>& names, const Clock& clock) {
    namespace fs = std::filesystem;
    // The child must be able to pass through the temporary folder.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto folder = dir / "data";
    fs::create_directory(folder);
    // The folder is in the list as well, because only its owner, or root, may change its mode, and
    // the child has to do that.
    std::vector<fs::path> files{folder};
    for (const auto& name : names) {
        const auto file = folder / name;
        ChangeDetector::save(file, ChangeDetector::feedHash(before), before, clock);
        writeFile(FeedGates::sidecar(file), signature());
        files.push_back(file);
        files.push_back(FeedGates::sidecar(file));
    }
    // Giving a file to another user takes a privileged process, so this has to happen in the
    // parent, before the child gives up its rights.
    for (const auto& file : files) EXPECT_EQ(::chown(file.c_str(), test::nobodyId(), test::nobodyId()), 0);
    return folder;
}

// A full or read-only disk must not turn every sync into the same
// announcement again: the gate remembers what it announced.
TEST_F(FeedGatesTest, ABaselineThatCannotBeSavedDoesNotRepeatTheAnnouncement) {
    const auto folder = nobodysFolder(dir, {"feed_notified.json", "feed_emailed_outlook.json"}, clock);
    state = folder / "feed_notified.json";
    const auto emailed = folder / "feed_emailed_outlook.json";
    // The checks are collected as bits because an exit status is all that comes back. The six bits
    // add up to at most 63, so 99 stays free for a failed setup.
    const int status = test::exitCodeAsNobody([&] {
        // 0500 lets the owner list and enter the folder but not create, rename or remove anything
        // in it. Root would pass over these bits, hence the child.
        if (::chmod(folder.c_str(), 0500) != 0) return 99;
        int fault = 0;
        int mails = 0;
        const auto stop = [](const std::string&) {};
        const auto send = [&](const std::vector<std::string>&) {
            ++mails;
            return MailSend::sent;
        };
        for (int sync = 0; sync < 3; ++sync) {
            // The first pass tells the change although saving fails. The other two compare with
            // what the gate remembers, not with the old file, and find nothing new.
            const FeedNotice expected = sync == 0 ? FeedNotice::announced : FeedNotice::noChange;
            if (notice(input(&added)) != expected) fault |= 1;
            if (gates.email(input(&added), true, emailed, send, stop) != expected) fault |= 2;
        }
        if (shown.size() != 1 || mails != 1) fault |= 4;
        // A further change is told alone, against what was announced.
        auto more = added;
        more.push_back(test::event("d", "Dinner", at(year, 3, 22, 19)));
        if (notice(input(&more)) != FeedNotice::announced) fault |= 8;
        // Compared with the file on disk, Lunch would be in this notice again; Dinner alone shows
        // that the remembered baseline was used.
        if (shown.back() != std::vector<std::string>{"Added: Dinner (Mar22 19:00)"}) fault |= 16;
        const auto complaints = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
            return line.rfind("Could not save feed_", 0) == 0 &&
                   line.find("it is not announced again while the app runs.") != std::string::npos;
        });
        // One complaint each for the pop-up, the mail and the later Dinner notice. The quiet
        // passes in between must not repeat it.
        if (complaints != 3) fault |= 32;
        return fault;
    });
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(status, 0);
    // The files on disk never moved.
    EXPECT_EQ(baselineHash(), ChangeDetector::feedHash(before));
    // Both files still hold before, which shows that the saves really failed and that the silence
    // came from memory.
    EXPECT_EQ(ChangeDetector::load(emailed)->feedHash, ChangeDetector::feedHash(before));
}

TEST_F(FeedGatesTest, ARememberedAnnouncementIsWrittenOnceTheDiskTakesItAgain) {
    const auto folder = nobodysFolder(dir, {"feed_notified.json"}, clock);
    state = folder / "feed_notified.json";
    // Both calls run in the same child, because the remembered announcement lives in the gate
    // object and would be lost between processes.
    const int status = test::exitCodeAsNobody([&] {
        if (::chmod(folder.c_str(), 0500) != 0) return 99;
        if (notice(input(&added)) != FeedNotice::announced) return 1;
        if (::chmod(folder.c_str(), 0700) != 0) return 98;
        // Nothing is told, yet this pass is the one that writes the remembered baseline, now that
        // the folder takes it.
        if (notice(input(&added)) != FeedNotice::noChange) return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
    // Read in the parent, whose gate announced nothing, so the new hash can only come from the
    // file.
    EXPECT_EQ(baselineHash(), ChangeDetector::feedHash(added));
}

// The health record and the gate's sidecar may be the first files written into
// a data folder that does not exist yet; every folder they make is private,
// whatever the umask.
TEST_F(FeedGatesTest, TheFirstWritersIntoAMissingDataFolderMakeItPrivate) {
    struct Case {
        const char* name;
        std::function<void(const AppPaths&)> write;
        std::function<std::filesystem::path(const AppPaths&)> written;
    };
    // Each row pairs a writer with the file it should leave, so the test can first make sure that
    // something was written.
    const Case cases[] = {
        {"the health record",
         [&](const AppPaths& paths) {
             HealthMonitor(Providers::outlook, paths)
                 .recordFailure("x", {{"FailAlarm", "1"}}, clock.now(), [](Instant, const std::string&) {});
         },
         [](const AppPaths& paths) { return paths.healthFile(); }},
        {"the gate's sidecar",
         [&](const AppPaths& paths) {
             const auto first = paths.root() / "feed_notified.json";
             (void)gates.notice(input(&before), first, [](const std::vector<std::string>&) {});
         },
         [](const AppPaths& paths) { return FeedGates::sidecar(paths.root() / "feed_notified.json"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two levels are missing, the case's folder and "data" inside it. Making only the last one
        // private would leave its parent open.
        const AppPaths paths(dir / c.name / "data", "Zorvimate");
        // The umask is the process's: restored before anything is checked.
        const mode_t kept = ::umask(0);
        // With the umask at 0 nothing is masked, so a folder made with the usual mode would come
        // out as 0777. Finding 0700 below means that the mode was asked for.
        c.write(paths);
        ::umask(kept);
        EXPECT_TRUE(std::filesystem::exists(c.written(paths)));
        for (const auto& folder : {paths.root().parent_path(), paths.root()}) {
            struct stat info {};
            ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
            // The mask 07777 takes in the set-id and sticky bits as well as the permissions, so an
            // extra special bit fails too.
            EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
        }
    }
}

}  // namespace
}  // namespace zorvimate
