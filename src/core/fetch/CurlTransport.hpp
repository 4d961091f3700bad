#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fetch/FeedTransport.hpp"

namespace zorvimate {

/// The feed transport that runs the system curl tool as a child process: the
/// configuration (link and login included) goes on curl's standard input,
/// never on its command line, and the body into a working file. After a 403 on
/// a rung that asks for it, it fetches a session cookie and tries once more.
///
/// One fetch runs at a time on a transport (a second caller waits), because
/// every fetch uses the same two working files. The process must ignore
/// SIGPIPE (the program's main does), or a curl that exits before reading its
/// input would take the whole program down.
class CurlTransport final : public FeedTransport {
public:
    static constexpr std::string_view defaultCurlPath = "/usr/bin/curl";
    /// curl's own limit (120 s) plus a margin; past it the run is stopped.
    static constexpr std::chrono::milliseconds defaultWatchdogDelay{150'000};

    /// `tempDir` holds the working files ("feed.ics", "cookies.txt"); it is
    /// made private to the user (0700) and the files 0600. `caFile`, when not
    /// empty, is the only certificate authority curl trusts (tests use it for
    /// their own server); certificates are checked either way. curl's output
    /// file can never grow past `maxFeedBytes` + 1 bytes; a feed that needs
    /// more is refused (tests pass a small limit).
    explicit CurlTransport(std::filesystem::path tempDir,
                           std::filesystem::path curlPath = std::filesystem::path(defaultCurlPath),
                           std::chrono::milliseconds watchdogDelay = defaultWatchdogDelay,
                           std::filesystem::path caFile = {},
                           std::uint64_t maxFeedBytes = FeedTransport::maxFeedBytes);

    /// Whether the system curl tool is an executable file.
    [[nodiscard]] static bool isAvailable(const std::filesystem::path& curlPath =
                                              std::filesystem::path(defaultCurlPath));

    /// Always "curl".
    [[nodiscard]] std::string name() const override { return "curl"; }
    /// Never throws; a curl that cannot be started answers with `curlRan` false.
    /// The working files are gone when it returns, however the fetch ended.
    /// A stop request ends the curl run at once and starts no session retry.
    [[nodiscard]] FetchResult fetch(const FeedCredential& credential, const FetchOptions& options,
                                    std::stop_token stop = {}) noexcept override;

    [[nodiscard]] const std::filesystem::path& tempDir() const { return tempDir_; }

    /// What one curl run left: its exit status (the signal number when a
    /// signal ended it) and both outputs, decoded and trimmed.
    struct RunOutput {
        std::int32_t exitStatus = 0;
        std::string stdoutText;
        std::string stderrText;
    };

private:
    struct Attempt {
        FetchResult result;
        bool wantsSessionRetry = false;
    };

    [[nodiscard]] Attempt attempt(const FeedCredential& credential, const FetchOptions& options, bool withCookie,
                                  const std::stop_token& stop);
    [[nodiscard]] FetchResult sessionRetry(const FeedCredential& credential, const FetchOptions& options,
                                           const FetchResult& first, const std::stop_token& stop);
    /// Runs curl with the safe leading arguments and "--config -", the text on
    /// its standard input, and ends it when the stop is requested. Throws
    /// LaunchError when curl cannot be started.
    [[nodiscard]] RunOutput run(const std::string& configText, const std::stop_token& stop);
    void prepareWorkingFiles();
    void removeWorkingFiles();

    std::filesystem::path tempDir_;
    std::filesystem::path curlPath_;
    std::chrono::milliseconds watchdogDelay_;
    std::filesystem::path caFile_;
    std::uint64_t maxFeedBytes_;
    std::filesystem::path outputPath_;
    std::filesystem::path jarPath_;
    /// Held for a whole fetch: the working files are shared by every fetch.
    std::mutex fetchMutex_;
};

}  // namespace zorvimate
