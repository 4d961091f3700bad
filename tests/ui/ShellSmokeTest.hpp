#pragma once

// The real program, started headless in a data folder of its own, as the
// whole-program tests run it.

#include <QFileSystemWatcher>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "ShellFakes.hpp"
#include "app/Terms.hpp"
#include "core/base/AppPaths.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/edition/Product.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {

inline constexpr int deadlineMs = 60'000;

// The real program, started the way a person's session would start it but
// without a display, in a data folder of its own.
class ShellSmokeTest : public ::testing::Test {
protected:
    std::unique_ptr<QProcess> start(const std::map<QString, QString>& session = {}, const QStringList& arguments = {}) {
        auto process = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("XDG_SESSION_TYPE");
        for (const auto& [name, value] : session) environment.insert(name, value);
        environment.insert("HOME", QString::fromStdString(dir.path().string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((dir / "share").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir / "run").string()));
        environment.insert("ZORVIMATE_HOME", QString::fromStdString(dataFolder().string()));
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(deadlineMs));
        return process;
    }

    // Waits for a line on the program's error output that holds `text`.
    static bool waitForError(QProcess& process, const QString& text, QString& seen) {
        while (!seen.contains(text)) {
            if (!process.waitForReadyRead(deadlineMs)) return false;
            seen += QString::fromUtf8(process.readAllStandardError());
        }
        return true;
    }

    // Stops the program as a desktop's log-out would, and returns all it
    // wrote to its error output.
    static QString stop(QProcess& process) {
        process.terminate();
        EXPECT_TRUE(process.waitForFinished(deadlineMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        return QString::fromUtf8(process.readAllStandardError());
    }

    // Stops the program as a log-out would and returns whether it ended;
    // once ended, it ended cleanly. The 20 s are only a bound for a hang
    // that would otherwise hold the stop for minutes or for good; a copy
    // still running a minute later is killed.
    bool stopWithin20Seconds(QProcess& running) {
        const auto stopped = std::chrono::steady_clock::now();
        running.terminate();
        const bool ended = running.waitForFinished(deadlineMs);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(20));
        if (!ended) {
            ADD_FAILURE() << "still running a minute after the stop: " << logText();
            running.kill();
            running.waitForFinished(deadlineMs);
            return false;
        }
        EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(running.exitCode(), 0) << QString::fromUtf8(running.readAllStandardError()).toStdString();
        return true;
    }

    // Waits until the program listens for a stop request: its desktop entry,
    // written just after, is there. The request is handled in its main loop,
    // after everything the start does. The entry's folder is watched, so its
    // arrival wakes the wait.
    bool waitForStart() {
        const auto folder = desktopEntry().parent_path();
        std::filesystem::create_directories(folder);
        const QFileSystemWatcher watcher({QString::fromStdString(folder.string())});
        return test::waitUntil([&] { return std::filesystem::exists(desktopEntry()); },
                               std::chrono::milliseconds(deadlineMs));
    }
    std::filesystem::path desktopEntry() const { return dir / "share/applications/com.lumbrix.zorvimate.desktop"; }

    std::filesystem::path dataFolder() const { return dir / "data"; }
    std::string logText() const {
        const auto log = dataFolder() / "zorvimate.log";
        return std::filesystem::exists(log) ? test::readFile(log) : std::string();
    }

    // The terms agreed, as the program finds them beside itself.
    void agreeToTerms() const {
        const std::filesystem::path beside(ZORVIMATE_PROGRAM);
        const auto terms = Terms::text({beside.parent_path() / "resources"}, Product::general().name);
        ASSERT_TRUE(terms.has_value());
        const AppPaths paths(dataFolder(), Product::general().name);
        paths.ensure();
        ASSERT_TRUE(SettingsStore(paths.settingsFile()).set("TermsAccepted", Terms::stamp(*terms)));
    }

    // How often the program has started in this data folder, from its log.
    std::size_t startsLogged() const {
        const std::string text = logText();
        std::size_t count = 0;
        for (auto at = text.find("Zorvimate for Linux started ("); at != std::string::npos;
             at = text.find("Zorvimate for Linux started (", at + 1)) {
            ++count;
        }
        return count;
    }

    QString program = ZORVIMATE_PROGRAM;
    test::TempDir dir;
};

// The program reads the keyring on its worker thread (see qt-lsan.supp).
inline const std::map<QString, QString> keyringSession = {
    {"LSAN_OPTIONS", "suppressions=" ZORVIMATE_QT_LSAN ":print_suppressions=0:fast_unwind_on_malloc=0"}};

// Whether the process has ended, waiting on its pidfd; the time only bounds a hang.
inline bool ends(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd entry{pidfd, POLLIN, 0};
    const bool ended = ::poll(&entry, 1, deadlineMs) == 1;
    ::close(pidfd);
    return ended;
}

}  // namespace zorvimate
