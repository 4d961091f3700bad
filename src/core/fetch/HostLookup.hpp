#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace zorvimate {

/// A host-name look-up that answers within a deadline: it tells a server
/// that is silent from a name this machine cannot even look up.
class HostLookup {
public:
    /// Answers whether the host has at least one address; may block for long.
    using Resolver = std::function<bool(const std::string& host)>;

    static constexpr std::chrono::milliseconds deadline{3000};

    /// The system resolver (getaddrinfo, stream sockets, any address family).
    [[nodiscard]] static bool systemResolver(const std::string& host);

    /// Runs the resolver on a thread of its own and answers its result, or
    /// false when it has not answered within `limit`. An abandoned look-up
    /// keeps running on its own; it owns everything it touches and its late
    /// answer is dropped.
    [[nodiscard]] static bool resolves(const std::string& host, const Resolver& resolver = systemResolver,
                                       std::chrono::milliseconds limit = deadline);

    /// The single answer of one look-up, shared by the look-up thread and the
    /// waiting caller; the first answer wins.
    class Once {
    public:
        /// Stores the answer unless one is already there; true when this call's answer stood.
        bool finish(bool answer);
        /// Waits up to `limit` for an answer; absent when none came.
        [[nodiscard]] std::optional<bool> wait(std::chrono::milliseconds limit);

    private:
        std::mutex answerMutex_;
        std::condition_variable answered_;
        std::optional<bool> answer_;
    };
};

}  // namespace zorvimate
