#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Sleeper.hpp"
#include "core/base/WallTime.hpp"
#include "core/fetch/FeedCredential.hpp"
#include "core/fetch/FeedTransport.hpp"
#include "core/fetch/FetchResult.hpp"

namespace zorvimate {

struct FetchOptions;

/// Where the fetcher keeps what lasts between fetches, and how it reads the
/// settings, the time and the name resolver. `now` and `resolves` may be
/// replaced after construction (tests fix the clock or the resolver).
struct FetchStore {
    using Settings = std::map<std::string, std::string>;

    /// The throttle stamp, blocked_until.txt.
    std::filesystem::path blockedUntilPath;
    /// The silence stamp, quiet_until.txt; absent switches the silence backoff off.
    std::optional<std::filesystem::path> quietUntilPath;
    /// The folder for temporary files of a fetch (the curl transport's own).
    std::filesystem::path tempDir;
    /// A snapshot of the settings.
    std::function<Settings()> readSettings;
    /// Stores one setting; true when it was stored.
    std::function<bool(const std::string& key, const std::string& value)> writeSetting;
    std::function<Instant()> now;
    /// Whether a host name resolves; answers within a few seconds.
    std::function<bool(const std::string& host)> resolves;
};

/// Turns a feed credential into one classified FetchResult: starts at the
/// rung that worked last ("FeedRung"), climbs the edition's ladder while the
/// server refuses the sign-in, tries curl with the library transport behind
/// it, and keeps the throttle and silence backoffs. Blocking; one call at a
/// time per fetcher (calls share the stamp files and the curl working files).
class FeedFetcher {
public:
    static constexpr std::string_view rungKey = "FeedRung";
    /// Pause between two rungs of a scheduled fetch, in seconds.
    static constexpr double fetchPause = 30.0;
    /// Pause between two rungs of the interactive credential test, in seconds.
    static constexpr double liveTestPause = 2.0;

    /// `primary` (curl) may be null; `fallback` always exists. The transports
    /// and the sleeper must outlive the fetcher.
    FeedFetcher(FetchStore store, FeedTransport* primary, FeedTransport& fallback, Sleeper& sleeper);

    /// One fetch over the ladder from the remembered rung; the result's `rung`
    /// is the index that produced it. Throws PauseCancelled when a pause
    /// between rungs is cancelled, or when the sleeper's stop ended a request
    /// (no other transport is tried then); nothing is stored then.
    [[nodiscard]] FetchResult fetch(const FeedCredential& credential);

    struct LiveTest {
        FetchResult result;  // `rung` left at 0
        std::size_t rung = 0;
    };
    /// The ladder from rung 0 with short pauses, storing nothing. Throws PauseCancelled.
    [[nodiscard]] LiveTest liveTest(const FeedCredential& credential);

    /// The remembered rung when it is a number below `count`; 0 otherwise.
    [[nodiscard]] static std::size_t startRung(const FetchStore::Settings& settings, std::size_t count);

    /// One try of a rung: the backoff check, the primary transport, the
    /// fallback when curl could not run or heard nothing, and the bookkeeping.
    [[nodiscard]] FetchResult tryRung(const FeedCredential& credential, const FetchOptions& options);

    [[nodiscard]] FetchStore& store() { return store_; }

private:
    struct Climb {
        FetchResult result;
        std::size_t index = 0;
    };
    Climb ladder(const std::vector<FetchOptions>& rungs, std::size_t from, double pause,
                 const std::function<FetchResult(const FetchOptions&)>& attempt);
    FetchResult ask(FeedTransport& transport, const FeedCredential& credential, const FetchOptions& options,
                    Instant now, const std::string& host);
    void finish(const FetchResult& result, Instant now, const std::string& url);
    void saveRung(std::size_t index);

    FetchStore store_;
    FeedTransport* primary_;
    FeedTransport& fallback_;
    Sleeper& sleeper_;
};

}  // namespace zorvimate
