// The fetch tests lean on the local feed server answering each route as
// documented; these cases pin that down with the real curl tool, so a broken
// route shows up here rather than as a puzzling transport failure.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/LocalFeedServer.hpp"

// POSIX leaves it to the program to declare environ. It is handed to posix_spawn so that curl runs
// with this process's environment.
extern char** environ;

namespace zorvimate::test {
namespace {

// Runs curl with the arguments and answers what it printed on standard output.
std::string curlOutput(const std::vector<std::string>& args) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program. The copy that dup2 puts on
    // standard output does not inherit the flag, so that is the one end curl keeps.
    if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // curl skips its default configuration file only when -q is the very first argument, so
    // nothing may be inserted before it. Otherwise a developer's own settings could change the
    // codes.
    std::vector<std::string> all = {"/usr/bin/curl", "-q"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv holds pointers into the strings of all, so all must not be changed between here and the
    // spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // read reports the end only once the last write end is closed. Were this one left open, the
    // loop below would wait forever after curl has exited.
    close(out[1]);
    std::string text;
    // When the spawn fails there is no child to read from or wait for, and the empty text fails
    // the caller's comparison with a code.
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        // A signal can interrupt the wait, so it is repeated until the child is reaped. The exit
        // status is ignored on purpose of the cases below: a failed transfer still prints a code,
        // and that text is the result.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(out[0]);
    return text;
}

// Routes that depend on something appear both with and without it, so a row proves the route
// reacts to it and does not merely answer. The session route, for instance, gives 403 bare and 200
// with its cookie, and /redirect gives 302 until --location is added.
TEST(LocalFeedServerTest, AnswersEachRouteAsDocumented) {
    LocalFeedServer server;
    const std::string login = server.user() + ":" + server.password();
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string path;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"calendar", {}, "/calendar.ics", "200"},
        {"sign-in page", {}, "/signin", "200"},
        {"basic without login", {}, "/basic/calendar.ics", "401"},
        {"basic with login", {"--basic", "-u", login}, "/basic/calendar.ics", "200"},
        {"basic with a wrong password", {"--basic", "-u", server.user() + ":wrong"}, "/basic/calendar.ics", "401"},
        {"digest with login", {"--digest", "-u", login}, "/digest/calendar.ics", "200"},
        {"digest with a wrong password", {"--digest", "-u", server.user() + ":wrong"}, "/digest/calendar.ics", "401"},
        {"basic offered to digest", {"--basic", "-u", login}, "/digest/calendar.ics", "401"},
        {"no content", {}, "/no-content", "204"},
        {"always unauthorized", {"--basic", "-u", login}, "/unauthorized", "401"},
        {"edge without its cookie", {}, "/session/calendar.ics", "403"},
        {"edge with its cookie", {"--cookie", "session=granted"}, "/session/calendar.ics", "200"},
        {"forbidden", {}, "/forbidden", "403"},
        {"missing", {}, "/missing", "404"},
        {"throttled", {}, "/throttle", "429"},
        {"server error", {}, "/error", "500"},
        {"slow drip", {}, "/drip?chunk=64&delay=0.001", "200"},
        {"invalid UTF-8", {}, "/invalid-utf8", "200"},
        {"redirect", {}, "/redirect", "302"},
        {"redirect followed", {"--location"}, "/redirect", "200"},
        {"redirect to http", {}, "/redirect-http", "302"},
        {"redirect to another host", {}, "/redirect-other-host", "302"},
        {"redirect to another host followed", {"--location"}, "/redirect-other-host?to=/calendar.ics", "200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The body is thrown away and only the code is written out, so the whole output is three
        // digits. It is the code of the last reply: the digest login gets a 401 challenge first
        // and still prints 200, as does a followed redirect.
        std::vector<std::string> args = {"--silent", "--cacert", server.caFile().string(), "--output", "/dev/null",
                                         "--write-out", "%{http_code}"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(server.url(c.path));
        EXPECT_EQ(curlOutput(args), c.code);
    }
}

TEST(LocalFeedServerTest, IsTrustedOnlyThroughItsAuthority) {
    LocalFeedServer server;
    // curl prints 000 when it received no HTTP reply at all. Without --cacert the handshake fails,
    // so no request is made.
    EXPECT_EQ(curlOutput({"--silent", "--output", "/dev/null", "--write-out", "%{http_code}",
                          server.url("/calendar.ics")}),
              "000");
    // The one authority file covers the second host as well, which the redirect tests need in
    // order to get past its handshake.
    EXPECT_EQ(curlOutput({"--silent", "--cacert", server.caFile().string(), "--output", "/dev/null", "--write-out",
                          "%{http_code}", server.otherHostUrl("/calendar.ics")}),
              "200");
}

TEST(LocalFeedServerTest, LogsEveryRequestWithItsListenerAndAuthorization) {
    LocalFeedServer server;
    const std::string login = server.user() + ":" + server.password();
    curlOutput({"--silent", "--cacert", server.caFile().string(), "--output", "/dev/null", "--basic", "-u", login,
                server.url("/basic/calendar.ics")});
    // The plain listener speaks http, so no authority file is needed here.
    curlOutput({"--silent", "--output", "/dev/null", server.plainUrl("/calendar.ics?plain")});
    curlOutput({"--silent", "--cacert", server.caFile().string(), "--location", "--output", "/dev/null",
                server.url("/redirect-other-host?to=/calendar.ics")});

    const auto requests = server.requests();
    // Three curl calls make four entries, because the followed redirect is logged once by the main
    // listener and once by the other one.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].listener, "main");
    EXPECT_EQ(requests[0].path, "/basic/calendar.ics");
    // Authorization is a list of header values, so a header sent twice would show up as a second
    // element. With --basic curl sends the login at once, hence a single request instead of a
    // challenge and a retry.
    EXPECT_EQ(requests[0].authorization,
              std::vector<std::string>{basicAuthorization(server.user(), server.password())});
    EXPECT_EQ(requests[1].listener, "plain");
    EXPECT_EQ(requests[1].path, "/calendar.ics?plain");
    EXPECT_TRUE(requests[1].authorization.empty());
    EXPECT_EQ(requests[2].listener, "main");
    EXPECT_EQ(requests[3].listener, "other");
    EXPECT_EQ(requests[3].path, "/calendar.ics");

    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zorvimate::test
