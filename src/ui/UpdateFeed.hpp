#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorvimate {

/// One release as the update feed lists it.
struct Release {
    /// What people call it: "2.1".
    std::string displayVersion;
    /// The build number, compared with the running build's: "214".
    std::string version;
    /// The release notes; may carry markup, which `plainNote` strips.
    std::string notes;
    /// Where to download it; only an https address is kept.
    std::string downloadPage;

    friend bool operator==(const Release&, const Release&) = default;
};

/// The most bytes of feed the program reads; a longer reply fails the check.
inline constexpr std::uint64_t maxUpdateFeedBytes = 1024 * 1024;

/// The longest version (display version or build number) a release may carry;
/// a release with a longer one is skipped.
inline constexpr std::size_t maxUpdateVersionCharacters = 64;
/// The most bytes of a release's notes the program shows; a longer note is
/// cut at a character boundary.
inline constexpr std::size_t maxUpdateNoteBytes = 4 * 1024;

/// The releases of a feed document:
///   {"releases": [{"displayVersion": "2.1", "version": "214",
///                  "notes": "...", "downloadPage": "https://..."}]}
/// Absent when the text is not such a document; releases without both
/// versions, or with a version over `maxUpdateVersionCharacters`, are skipped.
[[nodiscard]] std::optional<std::vector<Release>> parseUpdateFeed(std::string_view text);

/// The release with the highest build number above `runningBuild`, if any.
/// A build number that is not a whole number is never newer.
[[nodiscard]] std::optional<Release> newerRelease(const std::vector<Release>& releases, std::string_view runningBuild);

/// A release's notes as one plain text: markup tags removed, white space and
/// line ends trimmed from both ends, cut to `maxUpdateNoteBytes`; character
/// entities stay as written.
[[nodiscard]] std::string plainNote(std::string_view notes);

/// "2.1 (214)": the display version with the build number in parentheses;
/// a missing part reads "?".
[[nodiscard]] std::string versionText(const std::optional<std::string>& displayVersion,
                                      const std::optional<std::string>& version);

/// What a GET of the feed gave.
struct FeedProbe {
    /// Status 200 with a body, no error, within the size cap.
    bool reachable = false;
    std::string body;
};

/// Fetches the feed (blocking, for the worker thread): https only, redirects
/// never to http, at most `maxUpdateFeedBytes`, `timeout` for the connection
/// and each wait for bytes. `caFile` replaces the system's authorities when
/// not empty (tests). Logs nothing. A stop request ends it at once, unreachable.
[[nodiscard]] FeedProbe probeUpdateFeed(const std::string& address, std::chrono::milliseconds timeout,
                                        const std::filesystem::path& caFile = {}, std::stop_token stop = {});

}  // namespace zorvimate
