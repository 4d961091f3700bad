/*
 * Reads the event archive to count it, copy it to a file or write its events into a cloud
 * calendar. restoreHistory fills an existing calendar in a chain of steps that share one Restore,
 * a single write per trip to the worker, and holds the model's `syncing` flag until finishRestore.
 * createSyncCalendar instead makes the calendar and writes all events in one worker task, then
 * hands the calendar over as the sync target on the main thread. In both, the writer has to be
 * prepared before the first event is created.
 */
#include "app/HistoryOperations.hpp"

#include <memory>
#include <set>

#include "app/AppModel.hpp"
#include "app/CalendarAccounts.hpp"
#include "app/WorkerHop.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/calendars/DisplaySignature.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/sync/PassErrors.hpp"
#include "core/tracking/EventArchive.hpp"

namespace zorvimate {

namespace {

// Repeated write failures in one loop: the first few are logged, the rest counted.
constexpr int loggedFailures = 3;

// Reads the settings once per run, so the events of one run are written with the same display
// options even if the settings change meanwhile.
void prepare(CalendarWriter& writer, const std::string& calendarId, const SettingsStore& settings) {
    writer.setCalendarId(calendarId);
    writer.setOptions(DisplaySignature::apply(settings.all()).options);
}

// The state of one put-back between its steps on the worker and the main thread.
struct Restore {
    ProviderDef def;
    std::string calendarId;
    std::string calendarName;
    HistoryProgress progress;
    std::function<void(std::string)> done;
    std::vector<CalEvent> events;
    std::unique_ptr<CalendarWriter> writer;
    // Listed once, before the first write; restoreNext looks up event uids in it to skip what is
    // already there.
    OwnedEvents owned;
    // Set on the worker and read afterwards on the main thread, so a missing calendar gets its own
    // text instead of passing for a connection error.
    bool gone = false;
    // Index of the event to handle next. Between steps it equals putBack + already + failed, which
    // is why that sum serves as the progress.
    std::size_t next = 0;
    int putBack = 0;
    int already = 0;
    int failed = 0;
};

// The order matters: the flag is cleared before `done` runs, so `done` may start another operation
// that refuses while `syncing` is set.
void finishRestore(AppModel& model, const std::shared_ptr<Restore>& run, std::string text) {
    run->writer.reset();
    model.syncing.set(false);
    run->done(std::move(text));
}

// Runs on the main thread and handles at most one write, then returns; the write's callback calls
// it again. With 5 events of which the first two are owned, the loop reports 1 and 2 of 5, and the
// third event goes to the worker.
void restoreNext(AppModel& model, const std::shared_ptr<Restore>& run) {
    const int total = static_cast<int>(run->events.size());
    while (run->next < run->events.size() && run->owned.contains(run->events[run->next].uid)) {
        ++run->already;
        ++run->next;
        run->progress(run->putBack + run->already + run->failed, total);
    }
    if (run->next == run->events.size()) {
        const std::string things = FeedProvider::current().eventNounPlural;
        const std::string counts = std::to_string(run->putBack) + " past " + things + " put back, " +
                                   std::to_string(run->already) + " already there";
        const std::string failed = std::to_string(run->failed);
        CoreLog::log("Restore (" + run->def.label + ") into '" + run->calendarName + "': " + counts +
                     (run->failed == 0 ? "." : ", " + failed + " FAILED."));
        // With 3 written, 2 skipped and 1 failed, the text counts 3 put back and 2 already there,
        // then ends in couldNotBeWritten. The put-back sheet reads such fixed words, so the
        // failure must stay in the text.
        return finishRestore(model, run,
                             "'" + run->calendarName + "': " + counts +
                                 (run->failed == 0 ? "." : ", " + failed + std::string(HistoryTexts::couldNotBeWritten)));
    }
    // Both functions hold the shared state, which keeps it alive between steps. The index moves in
    // the main thread's part alone, so it stands still while the worker reads it.
    AppModel* owner = &model;
    workerThenMain(
        model.ports().dispatcher, model.aliveToken(), [run] { (void)run->writer->create(run->events[run->next]); },
        [owner, run](std::exception_ptr error) {
            if (error) {
                // Counts first, then compares: failures 1 to 3 are logged, and the fourth and
                // later ones show up just in the total.
                if (++run->failed <= loggedFailures) {
                    CoreLog::log("Restore (" + run->def.label + "): write failed for '" +
                                 run->events[run->next].summary.str() + "': " + PassErrors::text(error));
                }
            } else {
                ++run->putBack;
            }
            // Advances after a failure too, so a rejected event is not tried again and cannot
            // stall the chain.
            ++run->next;
            run->progress(run->putBack + run->already + run->failed, static_cast<int>(run->events.size()));
            restoreNext(*owner, run);
        });
}

}  // namespace

bool HistoryOperations::hasArchive() const {
    std::error_code error;
    // The overload with an error code does not throw for a file system error; a path that cannot
    // be checked counts as no archive.
    return std::filesystem::exists(model_.paths().archiveFile(), error);
}

std::vector<CalEvent> HistoryOperations::archived() const {
    return EventArchive::read(model_.paths().archiveFile(), FeedClock::now());
}

std::string HistoryOperations::historySummary() const {
    if (!hasArchive()) return std::string(HistoryTexts::noHistoryYet);
    const auto count = archived().size();
    const FeedProvider provider = FeedProvider::current();
    return std::to_string(count) + " " + (count == 1 ? provider.eventNoun : provider.eventNounPlural) +
           std::string(HistoryTexts::keptHere);
}

int HistoryOperations::historyCount() const { return hasArchive() ? static_cast<int>(archived().size()) : 0; }

std::vector<CalEvent> HistoryOperations::historyOnlyEvents() const {
    if (!hasArchive()) return {};
    std::set<std::string> fed;
    // Both sides go through EventArchive::key, so the uids are compared in the same form. When the
    // last feed read holds no events, the whole archive counts as history only.
    for (const auto& event : model_.invocation().lastEvents()) fed.insert(EventArchive::key(event.uid));
    std::vector<CalEvent> only;
    for (auto& event : archived()) {
        if (!fed.contains(EventArchive::key(event.uid))) only.push_back(std::move(event));
    }
    return only;
}

void HistoryOperations::saveHistoryCopy(std::function<void(std::string)> done) {
    if (!hasArchive()) return done(std::string(HistoryTexts::nothingToSave));
    // The callback gets the path and `done` by value and nothing of this object, so it does not
    // depend on this object living until the user answers.
    const auto archive = model_.paths().archiveFile();
    model_.ports().prompter.chooseSavePath(
        std::string(HistoryTexts::saveTitle), model_.product().name + " history.ics", "ics",
        [archive, done = std::move(done)](std::optional<std::string> chosen) {
            if (!chosen || chosen->empty()) return done("");
            const std::filesystem::path target(*chosen);
            try {
                // The whole archive is in memory before the target is touched, so a failed read
                // leaves an existing file there as it was.
                const auto bytes = AtomicFile::read(archive, StateFileLimit::archive);
                // The archive can vanish while the dialog is open; throwing sends that case
                // through the same handler as a failed write.
                if (!bytes) throw FileError("The history file " + archive.string() + " is gone.", ENOENT);
                AtomicFile::write(*bytes, target);
            } catch (const std::exception& error) {
                CoreLog::log(std::string("History could not be saved: ") + error.what());
                return done(std::string(HistoryTexts::couldNotSave) + error.what());
            }
            CoreLog::log("History saved to " + target.string() + ".");
            done("Saved to " + target.filename().string() + ". Any calendar app can open it.");
        });
}

void HistoryOperations::restoreHistory(const ProviderDef& def, const std::string& calendarId,
                                       const std::string& calendarName, HistoryProgress progress,
                                       std::function<void(std::string)> done) {
    // This check and the set(true) below happen in one main-thread call, so nothing else on that
    // thread can take the flag in between. The refusals return before it is set and have nothing
    // to release.
    if (model_.syncing.get()) return done(std::string(CalendarAccounts::busyText));
    auto run = std::make_shared<Restore>();
    run->events = archived();
    if (run->events.empty()) return done(std::string(HistoryTexts::nothingToPutBack));
    run->def = def;
    run->calendarId = calendarId;
    run->calendarName = calendarName;
    // Replaces a null progress with one that does nothing, since the later steps call it without
    // asking.
    run->progress = progress ? std::move(progress) : [](int, int) {};
    run->done = std::move(done);
    // From here on each ending has to go through finishRestore, or the flag stays set and later
    // put-backs are refused.
    model_.syncing.set(true);

    AppModel* model = &model_;
    workerThenMain(
        model_.ports().dispatcher, model_.aliveToken(),
        [model, run] {
            run->writer = model->writer(run->def);
            if (!run->writer->findCalendar(run->calendarId)) {
                run->gone = true;
                return;
            }
            prepare(*run->writer, run->calendarId, model->settings());
            // Taken before any write: if it lists all 5 archived events, the run writes nothing
            // and reports 0 put back, 5 already there.
            run->owned = run->writer->listOwned();
        },
        [model, run](std::exception_ptr error) {
            if (error) {
                const std::string why = PassErrors::text(error);
                CoreLog::log("Restore (" + run->def.label + ") could not run: " + why);
                return finishRestore(*model, run, std::string(HistoryTexts::couldNotConnect) + run->def.label + ": " + why);
            }
            if (run->gone) {
                return finishRestore(*model, run, "'" + run->calendarName + "'" + std::string(HistoryTexts::noLongerExists));
            }
            run->progress(0, static_cast<int>(run->events.size()));
            restoreNext(*model, run);
        });
}

std::string HistoryOperations::createCalendar(const ProviderDef& def, const std::string& name) {
    const std::string id = model_.writer(def)->createCalendar(name);
    // Runs after the creation has succeeded, so a calendar that could not be made is not
    // remembered. This overload reads the account from the keyring.
    if (def.id == "google") model_.listings().rememberGoogleCalendar(id, name);
    CoreLog::log(def.label + ": calendar '" + name + "' created (not the sync target).");
    return id;
}

void HistoryOperations::createSyncCalendar(const ProviderDef& def, const std::string& name, bool includeHistory,
                                           HistoryProgress progress,
                                           std::function<void(std::optional<std::string>, std::exception_ptr)> done) {
    // Read on the main thread, where the last feed read lives.
    auto events = std::make_shared<std::vector<CalEvent>>(includeHistory ? historyOnlyEvents() : std::vector<CalEvent>{});
    auto id = std::make_shared<std::string>();
    // Stays empty unless a history write failed, which is how `done` tells full success from a
    // partial one.
    auto text = std::make_shared<std::optional<std::string>>();
    AppModel* model = &model_;
    Dispatcher& dispatcher = model_.ports().dispatcher;
    auto alive = model_.aliveToken();
    // Called on the worker, so it posts to the main thread. The alive token is checked there, when
    // the post runs, because the model may have gone since it was queued.
    auto report = [&dispatcher, alive, progress](int doneCount, int total) {
        if (!progress) return;
        dispatcher.postToMain([alive, progress, doneCount, total] {
            if (*alive) progress(doneCount, total);
        });
    };
    workerThenMain(
        dispatcher, alive,
        [model, def, name, events, id, text, report] {
            auto writer = model->writer(def);
            *id = writer->createCalendar(name);
            if (events->empty()) return;
            prepare(*writer, *id, model->settings());
            const int total = static_cast<int>(events->size());
            report(0, total);
            int restored = 0;
            int failed = 0;
            for (const auto& event : *events) {
                // Caught per event, so a failed write does not cost the new calendar. An error
                // outside this block, such as from createCalendar, reaches the callback and keeps
                // the calendar from becoming the target.
                try {
                    (void)writer->create(event);
                    ++restored;
                } catch (const std::exception& error) {
                    if (++failed <= loggedFailures) {
                        CoreLog::log("Calendar create: history write failed for '" + event.summary.str() +
                                     "': " + error.what());
                    }
                }
                report(restored + failed, total);
            }
            const std::string things = FeedProvider::current().eventNounPlural;
            CoreLog::log("Calendar create: restored " + std::to_string(restored) + "/" + std::to_string(total) +
                         " past " + things + " into '" + name + "'" +
                         (failed == 0 ? "." : ", " + std::to_string(failed) + " FAILED."));
            // With 10 events and 2 failures the text says 8 of 10 were put back and 2 could not be
            // written.
            if (failed > 0) {
                *text = std::to_string(restored) + " of " + std::to_string(total) + " past " + things +
                        " were put back; " + std::to_string(failed) + " could not be written. " +
                        std::string(HistoryTexts::calendarInUse);
            }
        },
        [model, def, name, id, text, done = std::move(done)](std::exception_ptr error) {
            // Returns before useCalendar, so the previous sync target stays in place.
            if (error) return done(std::nullopt, error);
            model->accounts().useCalendar(def, *id, name);
            // Comes after useCalendar, so the caller finds the new target already set. The history
            // writes have ended by then too, ahead of the sync that useCalendar asks for.
            done(*text, nullptr);
        });
}

}  // namespace zorvimate
