#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/net/HttpClient.hpp"

namespace zorvimate::test {

/// An HTTP client that answers from a script, in order, and records every
/// request it was given. With the script used up it answers 500 "unscripted".
/// The record is shared, so a test can still read it after the client has been
/// handed to (and destroyed by) its owner.
class ScriptedHttpClient final : public HttpClient {
public:
    struct Record {
        std::vector<HttpRequest> requests;
        std::deque<HttpResponse> script;
    };

    ScriptedHttpClient() : record_(std::make_shared<Record>()) {}
    explicit ScriptedHttpClient(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    [[nodiscard]] HttpResponse send(const HttpRequest& request, std::stop_token) override {
        record_->requests.push_back(request);
        if (record_->script.empty()) return reply(500, "unscripted");
        HttpResponse response = std::move(record_->script.front());
        record_->script.pop_front();
        return response;
    }

    [[nodiscard]] const std::shared_ptr<Record>& record() const { return record_; }

    /// Shorthands for scripted answers.
    static HttpResponse reply(std::int64_t status, std::string body = {},
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpResponse response;
        response.statusCode = status;
        response.body = std::move(body);
        response.headers = std::move(headers);
        return response;
    }
    static HttpResponse failure(std::int64_t code, std::string description = "no answer") {
        HttpResponse response;
        response.error = URLError{code, std::move(description), ""};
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
