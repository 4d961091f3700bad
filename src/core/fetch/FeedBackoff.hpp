#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/WallTime.hpp"
#include "core/fetch/FetchResult.hpp"

namespace zorvimate {

/// The two backoffs that keep us from pressing a feed server: the throttle
/// backoff after 403/429 (blocked_until.txt) and the silence backoff after
/// repeated tries that heard nothing from a server whose name resolves
/// (quiet_until.txt). A stamp file holds "until|count" or "until|count|host".
/// Stateless; every moment comes in from the caller's clock.
class FeedBackoff {
public:
    struct Stamp {
        std::optional<Instant> until;
        std::int64_t count = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    static constexpr double throttleCap = 3600;
    static constexpr double silenceCap = 43200;

    /// Seconds to wait after the n-th refusal in a row: 900 for the first, then 3600.
    [[nodiscard]] static double throttleWait(std::int64_t count);
    /// Seconds to wait after the n-th silence in a row: none for the first two,
    /// 3600 up to the 26th, then 43200.
    [[nodiscard]] static double silenceWait(std::int64_t count);
    /// URL-session error codes of failures on this side of the connection
    /// (no network, unknown host, certificate trouble): never the server's silence.
    [[nodiscard]] static const std::set<std::int64_t>& localErrorCodes();

    /// Reads a stamp; any problem gives (absent, 0). A stamp naming another
    /// host than `host` (letter case aside) is logged, deleted and ignored.
    [[nodiscard]] static Stamp readStamp(const std::filesystem::path& path,
                                         const std::optional<std::string>& host);
    /// "2024-03-07T09:30:00.000Z|2|feeds.example.com"; the host part left out when empty.
    [[nodiscard]] static std::string stampText(Instant until, std::int64_t count, std::string_view host);
    /// ISO 8601 internet date-time, with or without fractional seconds.
    [[nodiscard]] static std::optional<Instant> parseStampDate(std::string_view text);
    /// A moment further than `cap` seconds ahead of now was written under a
    /// wrong clock: it is shortened to now + cap (file rewritten, logged).
    [[nodiscard]] static std::optional<Instant> clampStamp(const std::filesystem::path& path,
                                                           std::optional<Instant> until, std::int64_t count,
                                                           std::string_view host, Instant now, double cap);
    [[nodiscard]] static bool isActive(std::optional<Instant> until, Instant now);

    /// The check before a try: the refusal to answer without asking the
    /// server, or absent when the try may go on. No silence check without `quietPath`.
    [[nodiscard]] static std::optional<FetchResult> refusal(const std::filesystem::path& blockedPath,
                                                            const std::optional<std::filesystem::path>& quietPath,
                                                            Instant now, std::string_view host);

    /// Counts one more refusal, writes the stamp and logs when we will ask again; answers the new count.
    static std::int64_t recordThrottle(const std::filesystem::path& path, Instant now, std::int64_t code,
                                       std::string_view host);
    /// Counts one more silence; the stamp is written even without a wait so the count survives.
    static void recordSilence(const std::filesystem::path& path, Instant now, std::string_view host);
    /// Deletes the stamp, ignoring every failure.
    static void removeStamp(const std::filesystem::path& path);

    [[nodiscard]] static std::string throttleReason(std::int64_t code);
    /// Whether a result that heard nothing (networkError, no HTTP code) is the
    /// server's silence rather than a failure on this side.
    [[nodiscard]] static bool countsAsSilence(const FetchResult& result);

    /// "09:30" in the machine's zone, as log lines show a moment.
    [[nodiscard]] static std::string shortTime(Instant moment);
    /// "2024-03-07 09:30" in the machine's zone.
    [[nodiscard]] static std::string shortDateTime(Instant moment);
};

}  // namespace zorvimate
