/*
 * Runs a Python feed server as a child process and gives tests its addresses, its request log and
 * a way to script replies. Both directions go through files in dir_: the server appends requests
 * as JSON lines, which requests parses afresh on each call, and setReply writes the replies the
 * server is to give. Construction makes the certificates, then starts the server and stores its
 * three ports, which the URL methods need.
 */
#include "LocalFeedServer.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestCertificates.hpp"
#include "core/base/Base64.hpp"

namespace zorvimate::test {
namespace {

constexpr const char* serverScript = ZORVIMATE_TEST_SUPPORT_DIR "/feed_server.py";

}  // namespace

std::string basicAuthorization(std::string_view user, std::string_view password) {
    std::string login(user);
    login += ':';
    // The login is joined before encoding, so user "a" with password "b" is sent as the encoding
    // of "a:b".
    login += password;
    return "Basic " + Base64::encode(login);
}

LocalFeedServer::LocalFeedServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    // Certificates come first because start passes their paths on the server's command line.
    makeCertificates();
    start();
}

// The child is let go while dir_, which holds its files, still exists.
LocalFeedServer::~LocalFeedServer() {
    stop();
}

void LocalFeedServer::stop() {
    process_.reset();
}

void LocalFeedServer::makeCertificates() {
    const auto made = makeTestCertificates(dir_.path());
    caFile_ = made.caFile;
    serverCert_ = made.serverCert;
    serverKey_ = made.serverKey;
}

void LocalFeedServer::start() {
    logFile_ = dir_ / "requests.jsonl";
    scriptedFile_ = dir_ / "scripted.json";
    // An empty object, so the path already holds valid JSON when the server is told of it.
    writeFile(scriptedFile_, "{}");
    const auto loginFile = dir_ / "login.json";
    // Going through JSON escapes quotes and backslashes in the password; dump throws when a string
    // is not valid UTF-8.
    writeFile(loginFile, nlohmann::json{{"user", user_}, {"password", password_}}.dump());

    // The server lives until we close its input (or the test process dies).
    auto started = startServerScript(serverScript,
                                     {"--cert", serverCert_.string(), "--key", serverKey_.string(), "--log",
                                      logFile_.string(), "--login", loginFile.string(), "--scripted",
                                      scriptedFile_.string()},
                                     3, "The local feed server");
    process_ = std::move(started.process);
    // Ports are taken by position, so the script has to report them in the order main, other,
    // plain.
    mainPort_ = started.ports[0];
    otherPort_ = started.ports[1];
    plainPort_ = started.ports[2];
}

std::string LocalFeedServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(mainPort_) + std::string(path);
}

std::string LocalFeedServer::otherHostUrl(std::string_view path) const {
    return "https://127.0.0.2:" + std::to_string(otherPort_) + std::string(path);
}

std::string LocalFeedServer::plainUrl(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(plainPort_) + std::string(path);
}

std::vector<LoggedRequest> LocalFeedServer::requests() const {
    std::vector<LoggedRequest> result;
    const std::string log = readFile(logFile_);
    // Only whole lines: the server may be writing the next one right now.
    for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(log.data() + start, end - start);
        if (line.empty()) continue;
        // A line that is not JSON, or that lacks one of the fields read below, throws out of
        // requests and so out of waitForRequest too.
        const auto entry = nlohmann::json::parse(line);
        LoggedRequest r;
        r.listener = entry.at("listener").get<std::string>();
        r.method = entry.at("method").get<std::string>();
        r.path = entry.at("path").get<std::string>();
        for (const auto& [name, value] : entry.at("headers").items()) r.headers[name] = value.get<std::string>();
        r.authorization = entry.at("authorization").get<std::vector<std::string>>();
        r.body = entry.at("body").get<std::string>();
        result.push_back(std::move(r));
    }
    return result;
}

void LocalFeedServer::setReply(std::string_view path, int status, std::string_view body,
                               std::string_view contentType) {
    // Earlier replies stay in replies_ and are written out again with the new one; a second call
    // for the same path replaces the first.
    replies_[std::string(path)] = {status, std::string(body), std::string(contentType)};
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [p, reply] : replies_) {
        all[p] = {{"status", std::get<0>(reply)}, {"body", std::get<1>(reply)}, {"type", std::get<2>(reply)}};
    }
    // Replaced whole, so the server never reads half a file.
    const auto next = dir_ / "scripted.json.next";
    // The new file lies in the same folder as the old one, so the rename stays within one file
    // system and swaps it in a single step.
    writeFile(next, all.dump());
    std::filesystem::rename(next, scriptedFile_);
}

void LocalFeedServer::clearRequests() {
    writeFile(logFile_, "");
}

// A matching request that is already in the log counts at once, so a test waiting for a second one
// to the same path has to clear the log first.
bool LocalFeedServer::waitForRequest(std::string_view path) const {
    // The server is another process: its log is all there is to watch. The
    // log is read again each time the folder it lives in says it changed; the
    // watch is set before the first read, so no change between them is missed.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) throw std::runtime_error("Could not watch the local feed server's log.");
    // Closes the watch on every way out, including an exception from requests.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{watch};
    if (::inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        throw std::runtime_error("Could not watch the local feed server's log.");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        for (const auto& request : requests()) {
            if (request.path == path) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // This also keeps a negative timeout from poll, which would then wait without end.
        if (left.count() <= 0) return false;
        pollfd entry{watch, POLLIN, 0};
        // A timeout or an interrupted wait just goes round again: the log is read once more, then
        // the deadline decides.
        if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
            // What changed does not matter: the whole log is read again.
            char events[4096];
            // Takes the pending events off the queue; left there, they would make each later poll
            // return at once and the loop spin.
            [[maybe_unused]] const ssize_t n = ::read(watch, events, sizeof events);
        }
    }
}

}  // namespace zorvimate::test
