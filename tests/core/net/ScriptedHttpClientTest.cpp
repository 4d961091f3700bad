#include "support/ScriptedHttpClient.hpp"

#include <stop_token>

#include <gtest/gtest.h>

namespace zorvimate {
namespace {

using test::ScriptedHttpClient;

HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

TEST(ScriptedHttpClientTest, AnswersFromTheScriptThenTheHandlerAndRecordsEverything) {
    ScriptedHttpClient http;
    http.record()->script.push_back(ScriptedHttpClient::reply(201, "first", {{"ETag", "\"1\""}}));
    http.record()->script.push_back(ScriptedHttpClient::failure(URLError::timedOut));

    const HttpResponse first = http.send(get("https://a.test/1"));
    EXPECT_EQ(first.statusCode, 201);
    EXPECT_EQ(first.header("etag"), "\"1\"");
    const HttpResponse second = http.send(get("https://a.test/2"));
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code, URLError::timedOut);
    EXPECT_EQ(second.error->description, "The request timed out.");
    // The script is used up and no handler is set, so the answer is a plain 500, not an error.
    EXPECT_EQ(http.send(get("https://a.test/3")).statusCode, 500);

    http.record()->handler = [](const HttpRequest& request) { return ScriptedHttpClient::reply(200, request.url); };
    EXPECT_EQ(http.send(get("https://a.test/4")).body, "https://a.test/4");

    std::stop_source stop;
    stop.request_stop();
    const HttpResponse stopped = http.send(get("https://a.test/5"), stop.get_token());
    ASSERT_TRUE(stopped.error);
    // The stop wins over the handler, which is still set and would have answered 200.
    EXPECT_EQ(stopped.error->code, URLError::cancelled);

    const auto& requests = http.record()->requests;
    // The cancelled request is recorded as well, so the list counts what was asked and not what
    // was answered.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].url, "https://a.test/1");
    EXPECT_EQ(requests[4].url, "https://a.test/5");
}

}  // namespace
}  // namespace zorvimate
