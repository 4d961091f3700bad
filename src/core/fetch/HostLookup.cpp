#include "core/fetch/HostLookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <thread>

namespace zorvimate {

bool HostLookup::systemResolver(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    const bool found = status == 0 && list != nullptr;
    if (list != nullptr) freeaddrinfo(list);
    return found;
}

bool HostLookup::Once::finish(bool answer) {
    {
        std::lock_guard lock(answerMutex_);
        if (answer_) return false;
        answer_ = answer;
    }
    answered_.notify_all();
    return true;
}

std::optional<bool> HostLookup::Once::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(answerMutex_);
    answered_.wait_for(lock, limit, [this] { return answer_.has_value(); });
    return answer_;
}

bool HostLookup::resolves(const std::string& host, const Resolver& resolver, std::chrono::milliseconds limit) {
    // The thread gets its own copies and a share of the answer box, so a
    // look-up abandoned after the deadline touches nothing of the caller's.
    auto once = std::make_shared<Once>();
    try {
        std::thread([once, resolver, host] {
            bool found = false;
            try {
                found = resolver(host);
            } catch (...) {
                found = false;
            }
            once->finish(found);
        }).detach();
    } catch (const std::system_error&) {
        return false;  // no thread to look with: the name counts as not found
    }
    if (const auto answer = once->wait(limit)) return *answer;
    once->finish(false);  // the deadline's answer; a late one from the thread is then dropped
    return once->wait(std::chrono::milliseconds(0)).value_or(false);
}

}  // namespace zorvimate
