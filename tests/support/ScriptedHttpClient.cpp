/*
 * Answers requests from a queue first and a handler second, recording each request on the way. One
 * mutex guards the queue, the handler and the record, so tests can fill and inspect them while a
 * caller sends.
 */
#include "ScriptedHttpClient.hpp"

#include <gtest/gtest.h>

namespace zorvimate::test {

HttpResponse ScriptedHttpClient::send(const HttpRequest& request, std::stop_token stop) {
    Handler handler;
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // Checked after recording and before the queue, so a cancelled request is still seen by
        // the test and uses up no queued answer.
        if (stop.stop_requested()) return failure(URLError::cancelled);
        if (!queue_.empty()) {
            HttpResponse next = std::move(queue_.front());
            queue_.pop_front();
            return next;
        }
        // Copied under the lock so that a setHandler call during the handler's run cannot replace
        // the function being executed.
        handler = handler_;
    }
    // Outside the lock: a handler may look at what was recorded.
    if (handler) return handler(request);
    // With neither answer nor handler, the test is marked failed but the caller still gets a
    // connection error and can finish.
    ADD_FAILURE() << "ScriptedHttpClient has no answer for " << request.method << " " << request.url;
    return failure(URLError::cannotConnectToHost);
}

void ScriptedHttpClient::enqueue(HttpResponse response) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

void ScriptedHttpClient::setHandler(Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<HttpRequest> ScriptedHttpClient::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// Counts answers not yet used; zero after a run means that the whole script was consumed.
std::size_t ScriptedHttpClient::pending() const {
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

HttpResponse ScriptedHttpClient::reply(std::int64_t status, std::string body,
                                       std::vector<std::pair<std::string, std::string>> headers) {
    HttpResponse response;
    response.statusCode = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

HttpResponse ScriptedHttpClient::failure(std::int64_t urlErrorCode) {
    HttpResponse response;
    response.error = URLError::fromCode(urlErrorCode);
    return response;
}

}  // namespace zorvimate::test
