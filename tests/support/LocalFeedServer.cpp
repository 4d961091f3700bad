#include "LocalFeedServer.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace zorvimate::test {
namespace {

constexpr const char* serverScript = ZORVIMATE_TEST_SUPPORT_DIR "/feed_server.py";

// Runs a tool to its end with its output in a file, and throws with that output
// when it fails.
void runTool(const std::vector<std::string>& args, const std::filesystem::path& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("Could not start " + args[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed: " + readFile(outputFile));
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace

std::string basicAuthorization(std::string_view user, std::string_view password) {
    std::string login(user);
    login += ':';
    login += password;
    return "Basic " + base64(login);
}

LocalFeedServer::LocalFeedServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    makeCertificates();
    start();
}

LocalFeedServer::~LocalFeedServer() {
    stop();
}

void LocalFeedServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
}

void LocalFeedServer::makeCertificates() {
    const auto out = dir_ / "openssl.out";
    const auto caKey = dir_ / "ca.key";
    caFile_ = dir_ / "ca.pem";
    const auto serverKey = dir_ / "server.key";
    const auto serverCsr = dir_ / "server.csr";
    const auto serverCert = dir_ / "server.pem";
    const auto ext = dir_ / "server.ext";
    // Elliptic-curve keys: made in milliseconds, so every test gets its own authority.
    runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", caKey.string(), "-out", caFile_.string(), "-days", "2", "-subj",
             "/CN=Zorvimate Test Authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            out);
    runTool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", serverKey.string(), "-out", serverCsr.string(), "-subj", "/CN=127.0.0.1"},
            out);
    writeFile(ext,
              "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n"
              "basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n");
    runTool({"openssl", "x509", "-req", "-in", serverCsr.string(), "-CA", caFile_.string(), "-CAkey",
             caKey.string(), "-CAcreateserial", "-out", serverCert.string(), "-days", "2", "-extfile",
             ext.string()},
            out);
}

void LocalFeedServer::start() {
    logFile_ = dir_ / "requests.jsonl";
    scriptedFile_ = dir_ / "scripted.json";
    writeFile(scriptedFile_, "{}");
    const auto loginFile = dir_ / "login.json";
    writeFile(loginFile, nlohmann::json{{"user", user_}, {"password", password_}}.dump());

    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("Could not make a pipe.");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("Could not make a pipe.");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::vector<std::string> args = {"python3", serverScript, "--cert", (dir_ / "server.pem").string(),
                                           "--key", (dir_ / "server.key").string(), "--log", logFile_.string(),
                                           "--login", loginFile.string(), "--scripted", scriptedFile_.string()};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        pid_ = -1;
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("Could not start python3 for the local feed server.");
    }
    // The server lives until we close its input (or the test process dies).
    stdinFd_ = in[1];

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    std::istringstream words(line);
    std::string ready;
    words >> ready >> mainPort_ >> otherPort_ >> plainPort_;
    if (ready != "READY" || mainPort_ == 0 || otherPort_ == 0 || plainPort_ == 0) {
        stop();
        throw std::runtime_error("The local feed server did not come up: " + line);
    }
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
    replies_[std::string(path)] = {status, std::string(body), std::string(contentType)};
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [p, reply] : replies_) {
        all[p] = {{"status", std::get<0>(reply)}, {"body", std::get<1>(reply)}, {"type", std::get<2>(reply)}};
    }
    // Replaced whole, so the server never reads half a file.
    const auto next = dir_ / "scripted.json.next";
    writeFile(next, all.dump());
    std::filesystem::rename(next, scriptedFile_);
}

void LocalFeedServer::clearRequests() {
    writeFile(logFile_, "");
}

bool LocalFeedServer::waitForRequest(std::string_view path) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& request : requests()) {
            if (request.path == path) return true;
        }
        // The server is another process: its log is all there is to watch.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace zorvimate::test
