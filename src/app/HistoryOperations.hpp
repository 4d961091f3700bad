#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Providers.hpp"
#include "core/feed/CalEvent.hpp"

namespace zorvimate {

class AppModel;

/// The fixed words of the history results. The put-back sheet tells a failed
/// put-back from a finished one by some of them, so both sides use these.
struct HistoryTexts {
    static constexpr std::string_view noHistoryYet = "No history yet - it starts with the first sync.";
    static constexpr std::string_view keptHere = " kept on this computer.";
    static constexpr std::string_view nothingToSave = "There is no history to save yet.";
    static constexpr std::string_view saveTitle = "Save a copy of your history";
    static constexpr std::string_view nothingToPutBack = "There is no history to put back yet.";
    static constexpr std::string_view couldNotSave = "Could not save: ";
    static constexpr std::string_view couldNotConnect = "Could not connect to ";
    static constexpr std::string_view noLongerExists = " no longer exists.";
    static constexpr std::string_view couldNotBeWritten = " could not be written (see the log).";
    static constexpr std::string_view calendarInUse = "The calendar is in use and your current schedule syncs normally.";
};

/// What a history operation reports as it goes: (done, total).
using HistoryProgress = std::function<void(int done, int total)>;

/// Showing, saving and putting back the history archive (archive.ics). None
/// of these writes the archive. Main thread unless a member says otherwise.
class HistoryOperations {
public:
    explicit HistoryOperations(AppModel& model) : model_(model) {}

    [[nodiscard]] std::string historySummary() const;
    [[nodiscard]] int historyCount() const;
    /// The archived events the feed no longer sends, in archive order.
    [[nodiscard]] std::vector<CalEvent> historyOnlyEvents() const;
    /// Asks where to save a copy of the archive and writes it there
    /// atomically; `done` gets the text to show (empty when cancelled).
    void saveHistoryCopy(std::function<void(std::string)> done);
    /// Puts the archived events back into one of the provider's calendars,
    /// skipping those it already holds. Holds `syncing` throughout.
    void restoreHistory(const ProviderDef& def, const std::string& calendarId, const std::string& calendarName,
                        HistoryProgress progress, std::function<void(std::string)> done);
    /// A new calendar that is not the sync target; throws the writer's error.
    /// Blocks on the network: worker thread.
    [[nodiscard]] std::string createCalendar(const ProviderDef& def, const std::string& name);
    /// A new calendar that becomes the sync calendar, with the history-only
    /// events put in first when asked. `done` gets a text when history writes
    /// failed, or the error that kept the calendar from being made.
    void createSyncCalendar(const ProviderDef& def, const std::string& name, bool includeHistory,
                            HistoryProgress progress,
                            std::function<void(std::optional<std::string>, std::exception_ptr)> done);

private:
    [[nodiscard]] bool hasArchive() const;
    [[nodiscard]] std::vector<CalEvent> archived() const;

    AppModel& model_;
};

}  // namespace zorvimate
