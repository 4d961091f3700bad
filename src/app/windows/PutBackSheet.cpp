/*
 * Runs the sheet's flow on its own fields and calls `changed` after updates so that the dialog can
 * redraw. Loading fills the calendar list; putting back writes into the chosen calendar, or
 * creates one first and lists again afterwards. The callbacks capture `this` and refer to the
 * operations object, so neither may be gone when an answer is delivered.
 */
#include "app/windows/PutBackSheet.hpp"

namespace zorvimate {

std::string PutBackSheet::trimmedName(std::string_view name) {
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = name.find_last_not_of(" \t");
    // For "  a b " first is 2 and last is 4, so three characters, "a b", are kept.
    return std::string(name.substr(first, last - first + 1));
}

bool PutBackSheet::canPutBack() const {
    if (busy || !selection) return false;
    if (*selection == newCalendar) return !trimmedName(newName).empty();
    return true;
}

std::string PutBackSheet::preselection(const std::vector<Calendar>& calendars) {
    for (const auto& calendar : calendars) {
        if (calendar.current) return calendar.id;
    }
    return calendars.empty() ? std::string(newCalendar) : calendars.front().id;
}

bool PutBackSheet::readsAsFailure(std::string_view result) {
    // The search is case-sensitive, which is why "could not" is listed in both spellings.
    for (const std::string_view word : {"could not", "Could not", "no longer exists", "try again"}) {
        if (result.find(word) != std::string_view::npos) return true;
    }
    return false;
}

void PutBackSheet::load(Operations& operations, const std::string& productName, bool preselect,
                        std::function<void()> changed) {
    loading = true;
    // A name already typed survives a reload.
    if (newName.empty()) newName = productName + " history";
    changed();
    // `changed` runs once with loading set and again here with the list in place. Without
    // `preselect` the selection is left alone.
    operations.candidates([this, preselect, changed](std::vector<Calendar> found) {
        calendars = std::move(found);
        if (preselect) selection = preselection(calendars);
        loading = false;
        changed();
    });
}

void PutBackSheet::putBack(Operations& operations, const std::string& productName, std::function<void()> changed) {
    if (!selection || busy) return;
    // Copied because the selection can change while the answers are awaited; the later tests must
    // use the choice made at the start.
    const std::string chosen = *selection;
    // Stays set until the result arrives or creation fails, which keeps a second put-back from
    // starting.
    busy = true;
    result.clear();
    failed = false;
    progress.clear();
    done = 0;
    total = 0;
    std::string name;
    for (const auto& calendar : calendars) {
        if (calendar.id == chosen) {
            name = calendar.name;
            break;
        }
    }
    // Shared by both paths. It captures its values by copy, since createCalendar may answer after
    // this function has returned.
    auto write = [this, &operations, productName, changed, chosen](std::string calendarId, std::string calendarName) {
        progress = "Putting back into '" + calendarName + "'…";
        changed();
        operations.restoreHistory(
            calendarId, calendarName,
            [this, changed, calendarName](int d, int t) {
                done = d;
                total = t;
                progress = progressLine(calendarName, d, t);
                changed();
            },
            [this, &operations, productName, changed, chosen, calendarId](std::string text) {
                busy = false;
                result = std::move(text);
                failed = readsAsFailure(result);
                changed();
                if (chosen != newCalendar) return;
                // The new calendar is now one of the account's: list again and keep it chosen.
                load(operations, productName, false, [this, changed, calendarId] {
                    // load() calls this twice. Only the second time, with loading false, is the
                    // new list in place, so that is when the selection moves from the new-calendar
                    // row to the created id.
                    if (!loading) selection = calendarId;
                    changed();
                });
            });
    };
    if (chosen != newCalendar) {
        write(chosen, name);
        return;
    }
    name = trimmedName(newName);
    progress = "Creating '" + name + "'…";
    changed();
    operations.createCalendar(name, [this, changed, write, name](std::optional<std::string> id, std::string error) {
        // restoreHistory is not reached on this path, so busy has to be cleared here or the sheet
        // would stay blocked.
        if (!id) {
            result = "Could not create the calendar: " + error;
            failed = true;
            busy = false;
            changed();
            return;
        }
        write(*id, name);
    });
}

// The name "Work" with 3 and 12 gives "Putting back into 'Work': 3 of 12".
std::string PutBackSheet::progressLine(std::string_view name, int done, int total) {
    return "Putting back into '" + std::string(name) + "': " + std::to_string(done) + " of " + std::to_string(total);
}

}  // namespace zorvimate
