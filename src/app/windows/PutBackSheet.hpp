#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvimate {

/// The view state of the sheet that puts the history archive back into a
/// calendar, the rules that decide what it offers, and the flow of listing
/// and putting back. No toolkit here: the dialog binds these fields to its
/// controls and redraws when `changed` is called.
struct PutBackSheet {
    /// One calendar offered.
    struct Calendar {
        std::string id;
        std::string name;
        /// The calendar the schedule syncs into.
        bool current = false;
        friend bool operator==(const Calendar&, const Calendar&) = default;
    };

    /// The selection value of the "A new calendar named" row; no real
    /// calendar id has it.
    static constexpr std::string_view newCalendar = "__new__";

    std::vector<Calendar> calendars;
    std::optional<std::string> selection;
    bool loading = false;
    bool busy = false;
    std::string newName;
    std::string progress;
    int done = 0;
    int total = 0;
    std::string result;
    bool failed = false;

    /// "Put back" is enabled: not busy, something chosen, and for a new
    /// calendar a name that is not only spaces and tabs.
    [[nodiscard]] bool canPutBack() const;
    /// The row chosen when the sheet first shows: the current calendar, else
    /// the first, else the new-calendar row.
    [[nodiscard]] static std::string preselection(const std::vector<Calendar>& calendars);
    /// Whether a put-back's result text reads as a failure. The history
    /// operations' texts are written so that exactly their failures contain
    /// one of these words; a test pairs the two.
    [[nodiscard]] static bool readsAsFailure(std::string_view result);
    /// Spaces and tabs off both ends (line breaks stay, as the name test does).
    [[nodiscard]] static std::string trimmedName(std::string_view name);
    /// "Putting back into '<name>': d of t".
    [[nodiscard]] static std::string progressLine(std::string_view name, int done, int total);
    /// The close button's title.
    [[nodiscard]] std::string closeTitle() const { return result.empty() ? "Cancel" : "Done"; }

    /// What the sheet asks of the app model. Each answer comes back on the
    /// main thread, later or at once.
    class Operations {
    public:
        virtual ~Operations() = default;
        /// Past events kept in the history archive.
        [[nodiscard]] virtual int historyCount() = 0;
        /// The calendars to offer for the service, with the one the schedule
        /// syncs into marked; empty when they cannot be listed.
        virtual void candidates(std::function<void(std::vector<Calendar>)> done) = 0;
        /// Creates a calendar; answers its id, or none and the reason.
        virtual void createCalendar(const std::string& name,
                                    std::function<void(std::optional<std::string> id, std::string error)> done) = 0;
        /// Writes the history into the calendar; reports progress (done, total)
        /// and ends with the result text.
        virtual void restoreHistory(const std::string& calendarId, const std::string& calendarName,
                                    std::function<void(int done, int total)> progress,
                                    std::function<void(std::string result)> done) = 0;
    };

    /// Fills `calendars`; with `preselect` also chooses the first selection.
    /// `productName` names the default new calendar ("<name> history").
    void load(Operations& operations, const std::string& productName, bool preselect, std::function<void()> changed);
    /// The "Put back" action: into the chosen calendar, or a new one made first.
    void putBack(Operations& operations, const std::string& productName, std::function<void()> changed);
};

}  // namespace zorvimate
