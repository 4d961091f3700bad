#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/net/HttpClient.hpp"

namespace zorvimate::test {

/// An HTTP client for the tests of its callers: it sends nothing, records every
/// request it is given and answers from a script.
///
/// Answers come from `script` in order; with the script used up, from
/// `handler` when one is set, else 500 "unscripted". A request made after a
/// stop request ends with `cancelled`, as the real client's would, and is
/// recorded all the same. The record is shared, so a test can still read it
/// after the client has been handed to (and destroyed by) its owner.
///
///     ScriptedHttpClient http;
///     http.record()->script.push_back(ScriptedHttpClient::reply(201, R"({"id":"e1"})"));
///     http.record()->script.push_back(ScriptedHttpClient::failure(URLError::timedOut));
///     ... run the component ...
///     EXPECT_EQ(http.record()->requests.at(0).method, "POST");
///
/// Not for use from two threads at once, like the real client.
class ScriptedHttpClient final : public HttpClient {
public:
    struct Record {
        std::vector<HttpRequest> requests;
        std::deque<HttpResponse> script;
        /// Answers what the script does not; may read `requests`.
        std::function<HttpResponse(const HttpRequest&)> handler;
    };

    ScriptedHttpClient() : record_(std::make_shared<Record>()) {}
    explicit ScriptedHttpClient(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    [[nodiscard]] HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) override {
        record_->requests.push_back(request);
        if (stop.stop_requested()) return failure(URLError::cancelled);
        if (!record_->script.empty()) {
            HttpResponse response = std::move(record_->script.front());
            record_->script.pop_front();
            return response;
        }
        if (record_->handler) return record_->handler(request);
        return reply(500, "unscripted");
    }

    [[nodiscard]] const std::shared_ptr<Record>& record() const { return record_; }

    /// Shorthands for scripted answers: a reply with this status, body and
    /// header fields, or no reply at all but the URL error of that code
    /// (worded as the real client words it unless a description is given).
    static HttpResponse reply(std::int64_t status, std::string body = {},
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpResponse response;
        response.statusCode = status;
        response.body = std::move(body);
        response.headers = std::move(headers);
        return response;
    }
    static HttpResponse failure(std::int64_t code, std::optional<std::string> description = {}) {
        HttpResponse response;
        response.error = URLError::fromCode(code);
        if (description) response.error->description = std::move(*description);
        return response;
    }

private:
    std::shared_ptr<Record> record_;
};

/// The value of a request's header field, compared without regard to case.
inline std::optional<std::string> headerOf(const HttpRequest& request, std::string_view name) {
    HttpResponse asReply;
    asReply.headers = request.headers;
    return asReply.header(name);
}

}  // namespace zorvimate::test
