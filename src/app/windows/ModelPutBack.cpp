/*
 * Connects the put-back sheet to the app model for one service. Listing and creating calendars go
 * through workerThenMain: the first function does the work, the second receives its exception, if
 * there was one, and calls the sheet back. Restoring is handed to the model's history, with
 * callbacks that first check whether this adapter still exists.
 */
#include "app/windows/ModelPutBack.hpp"

#include "app/AppModel.hpp"
#include "app/WorkerHop.hpp"
#include "core/base/SettingsSchema.hpp"
#include "core/sync/CalendarPass.hpp"
#include "core/sync/PassErrors.hpp"

namespace zorvimate {

int ModelPutBack::historyCount() { return model_.history().historyCount(); }

void ModelPutBack::candidates(std::function<void(std::vector<PutBackSheet::Calendar>)> done) {
    // Filled by the worker function and read by the one that answers; both hold the pointer, so
    // the list outlives this call.
    auto found = std::make_shared<std::vector<PutBackSheet::Calendar>>();
    // The worker function captures the model and a copy of the definition, not `this`, because the
    // adapter may be destroyed while it runs. The model itself has to outlive the work.
    AppModel* model = &model_;
    const ProviderDef def = def_;
    // Read on the main thread: the settings snapshot is what the sheet shows.
    const std::string currentId =
        SettingsSchema::effectiveValue(model_.settings().all(), CalendarPass::calendarIdKey(def_));
    workerThenMain(
        model_.ports().dispatcher, alive_,
        [model, def, found, currentId] {
            // Every service other than Outlook takes the Google listing, whose rows already say
            // which calendar is current. Outlook rows are compared with the id read above.
            if (def.id != Providers::outlook.id) {
                for (auto& row : model->listings().googleCalendars()) {
                    found->push_back({row.id, row.name, row.current});
                }
                return;
            }
            // Outlook offers only the calendars that already hold our events.
            for (auto& row : model->listings().outlookCalendars()) {
                if (row.owned) found->push_back({row.id, row.name, row.id == currentId});
            }
        },
        // A listing that fails leaves only the new-calendar row; it is not reported.
        [found, done = std::move(done)](std::exception_ptr error) { done(error ? std::vector<PutBackSheet::Calendar>{} : *found); });
}

void ModelPutBack::createCalendar(const std::string& name,
                                  std::function<void(std::optional<std::string>, std::string)> done) {
    auto id = std::make_shared<std::string>();
    AppModel* model = &model_;
    const ProviderDef def = def_;
    workerThenMain(
        model_.ports().dispatcher, alive_, [model, def, name, id] { *id = model->history().createCalendar(def, name); },
        [id, done = std::move(done)](std::exception_ptr error) {
            // The id is filled in only when creation succeeded, so an error answers with no id and
            // the reason.
            if (error) return done(std::nullopt, PassErrors::text(error));
            done(*id, "");
        });
}

void ModelPutBack::restoreHistory(const std::string& calendarId, const std::string& calendarName,
                                  std::function<void(int, int)> progress, std::function<void(std::string)> done) {
    // A weak pointer lets the history hold these callbacks without keeping the flag alive. The
    // lock fails once the flag is gone, and the value test covers a flag that something else still
    // holds after the destructor cleared it. This only silences the callbacks; it does not stop
    // the put-back.
    const std::weak_ptr<bool> alive = alive_;
    model_.history().restoreHistory(
        def_, calendarId, calendarName,
        [alive, progress = std::move(progress)](int d, int t) {
            if (auto token = alive.lock(); token && *token) progress(d, t);
        },
        [alive, done = std::move(done)](std::string text) {
            if (auto token = alive.lock(); token && *token) done(std::move(text));
        });
}

}  // namespace zorvimate
