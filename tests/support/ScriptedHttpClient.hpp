#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/net/HttpClient.hpp"

namespace zorvimate::test {

/// An HttpClient for the tests of its callers: it sends nothing, records every
/// request it is given and answers from a script.
///
/// Answers come from the queue first (oldest first), then from the handler;
/// with neither, the test fails and the request ends as if nobody listened.
/// A request made after a stop request ends with `cancelled`, as the real
/// client's would, and is recorded all the same.
///
///     ScriptedHttpClient http;
///     http.enqueue(ScriptedHttpClient::reply(201, R"({"id":"e1"})"));
///     http.enqueue(ScriptedHttpClient::failure(URLError::timedOut));
///     http.setHandler([](const HttpRequest& r) { return ScriptedHttpClient::reply(204); });
///     ... run the component ...
///     EXPECT_EQ(http.requests().at(0).method, "POST");
///
/// Safe to use from a worker thread while the test reads what it recorded.
class ScriptedHttpClient final : public HttpClient {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) override;

    /// Adds an answer to the end of the queue.
    void enqueue(HttpResponse response);
    /// Answers every request the queue does not; an empty function removes it.
    void setHandler(Handler handler);

    /// Every request so far, oldest first (a copy).
    [[nodiscard]] std::vector<HttpRequest> requests() const;
    /// Answers still queued.
    [[nodiscard]] std::size_t pending() const;

    /// A reply with this status, body and header fields.
    [[nodiscard]] static HttpResponse reply(std::int64_t status, std::string body = {},
                                            std::vector<std::pair<std::string, std::string>> headers = {});
    /// No reply: the request ended with this URL error code (URLError::timedOut...),
    /// worded as the real client words it.
    [[nodiscard]] static HttpResponse failure(std::int64_t urlErrorCode);

private:
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::deque<HttpResponse> queue_;
    Handler handler_;
};

}  // namespace zorvimate::test
