#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/Providers.hpp"

namespace zorvimate {

class AppModel;
class SignInFlow;

/// Ties a cloud calendar provider to an account and to the one calendar the
/// sync writes into: signing in, choosing the calendar, letting go of it and
/// signing out. Keeps no state: settings keys, the token store and the
/// model's flags hold it. Main thread only; results arrive there.
class CalendarAccounts {
public:
    /// The refusal of every operation that must not overlap a sync.
    static constexpr std::string_view busyText = "A sync is running right now - try again in a moment.";

    explicit CalendarAccounts(AppModel& model) : model_(model) {}

    /// A token provider exists for it and this build has a client id for it.
    [[nodiscard]] bool isConfigured(const ProviderDef& def) const;
    /// Signs in through the browser, then takes up the calendar used before
    /// with the same account. `done` gets the sign-in's error, or null.
    void signIn(const ProviderDef& def, std::function<void(std::exception_ptr)> done);
    /// Makes the calendar the provider's sync target, switches the provider
    /// on and asks for a sync.
    void useCalendar(const ProviderDef& def, const std::string& id, const std::string& name);
    /// Removes the markers and forgets the calendar; the provider stays on.
    /// `done` gets a refusal, or nothing.
    void letGoOfCalendar(const ProviderDef& def, std::function<void(std::optional<std::string>)> done);
    /// Removes the markers and the sign-in, then switches the provider off
    /// and remembers the calendar for a later sign-in; a sign-in the keyring
    /// did not remove leaves the settings as they were. `done` gets a
    /// refusal or a warning, or nothing.
    void signOut(const ProviderDef& def, std::function<void(std::optional<std::string>)> done);

private:
    void signInUnlocked(SignInFlow& flow, const ProviderDef& def, std::function<void(std::exception_ptr)> done);
    void signOutUnlocked(const ProviderDef& def, std::function<void(std::optional<std::string>)> done);
    /// Once the sign-in is gone: the provider off, its calendar remembered
    /// for a later sign-in with the same account, and forgotten as in use.
    void forgetSignedOutCalendar(const ProviderDef& def);
    void takeUpRememberedCalendar(const ProviderDef& def, const std::string& account, std::function<void()> done);
    void afterSignIn(const ProviderDef& def);
    /// Removes the provider's markers on the worker; `then` gets whether none is left.
    void removeMarkers(const ProviderDef& def, std::function<void(bool)> then);

    AppModel& model_;
};

}  // namespace zorvimate
