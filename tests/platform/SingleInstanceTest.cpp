#include "platform/SingleInstance.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/Errors.hpp"
#include "support/AsNobody.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

// What the running copy was told, recorded from its listening thread.
class Received {
public:
    SingleInstance::Handlers handlers() {
        return {[this](const std::string& address) {
                    std::lock_guard lock(mutex_);
                    addresses_.push_back(address);
                },
                [this] {
                    std::lock_guard lock(mutex_);
                    ++raises_;
                }};
    }
    std::vector<std::string> addresses() const {
        std::lock_guard lock(mutex_);
        return addresses_;
    }
    int raises() const {
        std::lock_guard lock(mutex_);
        return raises_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> addresses_;
    int raises_ = 0;
};

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A socket file with nobody listening, as a crashed copy leaves it.
void leaveSocketBehind(const std::filesystem::path& path) {
    const int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, path.string().size());
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(leftover);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TempDir temp;
    std::filesystem::path folder = temp / "run";
};

TEST_F(SingleInstanceTest, FirstStartOwnsAPrivateSocketAndLaterStartsHandOver) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(first->socketPath()), 0600u);
    Received received;
    first->serve(received.handlers());

    // A later start returns only once the running copy has dealt with its
    // hand-off, so what it sent is already recorded.
    EXPECT_EQ(SingleInstance::claim(folder, {"msauth.example://auth?code=c&state=s"}), nullptr);
    EXPECT_EQ(received.addresses(), std::vector<std::string>{"msauth.example://auth?code=c&state=s"});
    EXPECT_EQ(SingleInstance::claim(folder, {}), nullptr);
    EXPECT_EQ(received.raises(), 1);
}

TEST_F(SingleInstanceTest, DropsWhatItCannotTakeWithoutLoggingTheAddress) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    Received received;
    first->serve(received.handlers());
    test::LogCapture log;

    // The limit counts what travels: each argument with its end marker.
    const std::string largest(SingleInstance::maxHandOffBytes - 1, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool taken;
        const char* logged;
    };
    const Case cases[] = {
        {"exactly at the limit", {largest}, true, nullptr},
        {"one byte over the limit", {largest + "b"}, false, "it was longer than 8 KiB."},
        {"two addresses", {"x-one:/a?code=secret1", "x-two:/b?code=secret2"}, false, "more than one address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = received.addresses().size();
        EXPECT_EQ(SingleInstance::claim(folder, c.arguments), nullptr);
        EXPECT_EQ(received.addresses().size(), before + (c.taken ? 1 : 0));
        if (c.logged != nullptr) {
            EXPECT_EQ(log.containing(c.logged).size(), 1u);
        }
    }
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(SingleInstanceTest, ANewCopyTakesOverOnceTheFirstHasEnded) {
    SingleInstance::claim(folder, {}).reset();
    auto again = SingleInstance::claim(folder, {});
    EXPECT_NE(again, nullptr);

    // A copy that crashed leaves its socket behind with nobody listening.
    again.reset();
    leaveSocketBehind(folder / "instance.socket");
    EXPECT_NE(SingleInstance::claim(folder, {}), nullptr);
}

TEST_F(SingleInstanceTest, RefusesAFolderOrSocketOthersCouldHaveMade) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"folder open to others",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
         }},
        {"folder of another user",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             ASSERT_EQ(::chown(folder.c_str(), test::nobodyId(), test::nobodyId()), 0);
         }},
        {"folder is a link to ours",
         [&] {
             std::filesystem::create_directory(temp / "real", temp.path());
             ::chmod((temp / "real").c_str(), 0700);
             std::filesystem::create_directory_symlink(temp / "real", folder);
         }},
        {"socket path is a plain file",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             test::writeFile(folder / "instance.socket", "");
         }},
        {"socket of another user",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             leaveSocketBehind(folder / "instance.socket");
             ASSERT_EQ(::lchown((folder / "instance.socket").c_str(), test::nobodyId(), test::nobodyId()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(temp / "real");
        c.prepare();
        EXPECT_THROW((void)SingleInstance::claim(folder, {}), ZorvimateError);
    }
}

TEST_F(SingleInstanceTest, TheDefaultFolderIsInTheSessionsRuntimeFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(SingleInstance::defaultFolder("zorvimate"), "/run/user/1000/zorvimate");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::defaultFolder("zorvimate"), "/tmp/zorvimate-" + std::to_string(::geteuid()));
    if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
}

}  // namespace
}  // namespace zorvimate
