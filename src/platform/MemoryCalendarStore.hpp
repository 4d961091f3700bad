#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CalendarStore.hpp"

namespace zorvimate {

/// What an account does with a calendar saved into it.
struct MemoryAccountRule {
    /// The account does not let calendars be added (saving is `refused`).
    bool refuses = false;
    /// Some accounts swap a new calendar for a copy of their own under a
    /// new identifier, or drop it, a little after it was saved.
    enum class Then { keep, replace, remove };
    Then then = Then::keep;
    /// How many fresh store objects are made after the save before the
    /// account acts; the fresh object that counts to it sees the result.
    int afterFreshStores = 1;
    /// How many copies a replacing account makes.
    int copies = 1;
};

/// A calendar store kept in memory, which tests script: the device writer's
/// rules without a desktop calendar service (EdsCalendarStore is the real one).
/// Every object made by `fresh()` shares the same calendars. Lists keep the
/// order things were added in. One thread at a time.
class MemoryCalendarStore final : public CalendarStore {
public:
    using NewCalendarRule = MemoryAccountRule;

    /// An empty store with full access granted.
    MemoryCalendarStore();

    // The store.
    [[nodiscard]] CalendarStoreAccess access() const override;
    bool requestFullAccess() override;
    [[nodiscard]] std::vector<StoreSource> sources() const override;
    [[nodiscard]] std::vector<StoreCalendar> calendars() const override;
    [[nodiscard]] std::optional<StoreCalendar> calendar(const std::string& id) const override;
    [[nodiscard]] std::optional<StoreCalendar> defaultCalendarForNewEvents() const override;
    void refreshSourcesIfNecessary() override;
    void reset() override;
    [[nodiscard]] std::vector<StoreEvent> events(const std::string& calendarId, Instant from,
                                                 Instant to) const override;
    [[nodiscard]] std::optional<StoreEvent> event(const std::string& id) const override;
    std::string saveEvent(const StoreEvent& event) override;
    void removeEvent(const std::string& id) override;
    CalendarSave saveCalendar(const std::string& title, const std::string& sourceId) override;
    [[nodiscard]] std::unique_ptr<CalendarStore> fresh() const override;

    // Setting the scene.
    StoreSource addSource(std::string title, CalendarSourceKind kind, NewCalendarRule rule = {});
    StoreCalendar addCalendar(const std::string& sourceId, std::string title, bool writable = true,
                              std::optional<CalendarKind> kind = std::nullopt);
    void setDefaultCalendar(std::optional<std::string> calendarId);
    /// Adds an event as a person would; returns its new identifier.
    std::string addEvent(StoreEvent event);
    /// Gives the calendar a new identifier, as an account may; returns it.
    std::string reissueCalendarId(const std::string& id);
    void removeCalendar(const std::string& id);
    void setAccess(CalendarStoreAccess access);
    /// How the next access requests are answered: granted or not, or an error with this sentence.
    void answerAccessRequests(bool granted, std::optional<std::string> error = std::nullopt);
    /// While set, every event save and removal is refused with this sentence.
    void refuseEventWrites(std::optional<std::string> sentence);
    /// While set, saved events come back without an identifier.
    void withholdEventIds(bool withhold);

    // Looking on.
    /// Every event, in every calendar.
    [[nodiscard]] std::vector<StoreEvent> allEvents() const;
    /// How many store operations were called on any object over these calendars.
    [[nodiscard]] std::size_t callCount() const;
    [[nodiscard]] std::size_t freshStoresMade() const;

private:
    struct State;
    explicit MemoryCalendarStore(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace zorvimate
