#pragma once

#include <optional>
#include <string>

namespace zorvimate {

/// The action offered for a problem. Equality compares the kind and, for
/// `calendar`, `signIn` and `unlock`, the provider id.
struct Fix {
    /// `unlock`: the keyring is locked and holds what the status needs; the
    /// fix asks the desktop's own unlock prompt and reads the keyring again.
    enum class Kind { calendar, signIn, terms, feed, unlock };
    Kind kind = Kind::feed;
    /// Provider id for `calendar` (may be empty: no calendar is switched on)
    /// and `signIn`; for `unlock` the provider whose sign-in waits for it
    /// (empty: the feed credential); empty otherwise.
    std::string provider;

    static Fix calendar(std::string provider) { return {Kind::calendar, std::move(provider)}; }
    static Fix signIn(std::string provider) { return {Kind::signIn, std::move(provider)}; }
    static Fix terms() { return {Kind::terms, {}}; }
    static Fix feed() { return {Kind::feed, {}}; }
    static Fix unlock(std::string provider = {}) { return {Kind::unlock, std::move(provider)}; }

    friend bool operator==(const Fix&, const Fix&) = default;
};

/// What the panel icon, the status menu and the settings banner show.
struct SyncStatus {
    bool problem = false;
    std::string text = "Not synced yet";
    std::optional<Fix> fix;
    /// The problem belongs to first set-up: no sync has ever succeeded and
    /// the fix is not the terms.
    bool settingUp = false;

    friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

/// Why a sync run starts.
enum class SyncTrigger { timer, requested, manual };

}  // namespace zorvimate
