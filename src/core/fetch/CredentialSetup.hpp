#pragma once

#include <string>
#include <string_view>

namespace zorvimate {

class CredentialStore;
class FeedFetcher;
class Sleeper;
class SettingsStore;

/// The answer of a credential set-up; `message` is shown to the person unchanged.
struct CredentialResult {
    /// The credential passed the live test and is stored.
    bool ok = false;
    std::string message;
    /// The refusal came from a blank entry (blank login, or an empty link).
    bool wasBlank = false;

    friend bool operator==(const CredentialResult&, const CredentialResult&) = default;
};

/// The one way a new feed credential is accepted: clean the entries, check the
/// link, prove the credential against the live feed from the first rung,
/// store it, lift the paused state and remember the rung that worked. A
/// refused set-up leaves the earlier credential and the settings as they were.
class CredentialSetup {
public:
    /// Blocking (the live test talks to the server and pauses between rungs);
    /// never throws. `sleeper` provides the pause between settings attempts.
    [[nodiscard]] static CredentialResult check(std::string_view username, std::string_view password,
                                                std::string_view link, FeedFetcher& fetcher, CredentialStore& store,
                                                SettingsStore& settings, Sleeper& sleeper);
};

}  // namespace zorvimate
