#include <QFileSystemWatcher>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "ShellSmokeTest.hpp"
#include "ShellFakes.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/HeldSecretService.hpp"
#include "support/SecretServiceAvailable.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

TEST_F(ShellSmokeTest, RunsOnceHeadlessAndStopsCleanlyOnSigterm) {
    auto first = start();
    first->setReadChannel(QProcess::StandardError);
    QString seen;
    ASSERT_TRUE(waitForError(*first, "No graphical session", seen)) << seen.toStdString();
    EXPECT_NE(logText().find("Zorvimate for Linux started (v"), std::string::npos) << logText();
    EXPECT_TRUE(std::filesystem::exists(dir / "share/applications/com.lumbrix.zorvimate.desktop"));

    // A second start hands over to the first and leaves; the first runs on.
    auto second = start();
    ASSERT_TRUE(second->waitForFinished(deadlineMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0) << QString::fromUtf8(second->readAllStandardError()).toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);

    // A start whose hand-off the first does not take (two addresses) says so
    // and fails, instead of leaving as if all went well.
    auto refused = start({}, {"x-one:/a", "x-two:/b"});
    ASSERT_TRUE(refused->waitForFinished(deadlineMs));
    EXPECT_EQ(refused->exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(refused->readAllStandardError()).contains("did not take"));
    EXPECT_EQ(first->state(), QProcess::Running);

    seen += stop(*first);
    EXPECT_NE(logText().find("Zorvimate stopped."), std::string::npos) << logText();
    // A clean quit leaves nothing in the runtime folder: the running copy's
    // folder goes with its socket and lock file.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "run"));

    // The terminal holds what the program does and nothing from Qt; so does the log.
    const std::string terms = "The Terms of Service are not agreed to yet and cannot be shown without windows: agree "
                              "to the Terms of Service once in a desktop session. Until then Zorvimate keeps running "
                              "but does not sync.";
    EXPECT_EQ(seen.toStdString(), "No graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): running without "
                                  "windows, syncing on the timer until stopped with Ctrl-C.\n" + terms + "\n");
    EXPECT_NE(logText().find(terms), std::string::npos) << logText();
    EXPECT_EQ(logText().find("panel icon"), std::string::npos) << "no icon is looked for without a desktop";
    EXPECT_EQ(logText().find("Settings window"), std::string::npos);
}

// A listener that takes every connection and holds it without a word: on
// 127.0.0.1, a feed host that never answers, not even the start of a secure
// connection; at a path, a system bus that never answers, or a running copy
// on its way out.
class HoldingListener {
public:
    /// On 127.0.0.1, at a port the system picks.
    HoldingListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    /// A local socket at `path`, removed again by close().
    explicit HoldingListener(std::filesystem::path path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
    }
    ~HoldingListener() { close(); }
    HoldingListener(const HoldingListener&) = delete;
    HoldingListener& operator=(const HoldingListener&) = delete;

    /// The port on 127.0.0.1 (0 for a local socket).
    [[nodiscard]] int port() const { return port_; }
    /// Takes the next connection and holds it open; false when none came
    /// within `hang`, which only bounds a run that never connects.
    bool holdNext(std::chrono::milliseconds hang) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(hang.count())) != 1) return false;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        held_.push_back(connection);
        return true;
    }
    /// Sends one byte on the connection taken last.
    void tell(char byte) { EXPECT_EQ(::send(held_.back(), &byte, 1, MSG_NOSIGNAL), 1); }
    /// Whether another connection waits to be taken.
    [[nodiscard]] bool anotherWaiting() const {
        pollfd entry{listener_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }
    /// Closes every connection and the socket, as a process that has gone.
    void close() {
        for (const int connection : held_) ::close(connection);
        held_.clear();
        if (listener_ >= 0) {
            ::close(listener_);
            if (!path_.empty()) ::unlink(path_.c_str());
        }
        listener_ = -1;
    }

private:
    std::filesystem::path path_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

// The host's feed link, saved in the person's keyring as the program reads
// it. That keyring is shared with the other tests: the link goes however the
// test ends.
class FeedLinkInKeyring {
public:
    explicit FeedLinkInKeyring(const HoldingListener& host) {
        feed_.save(FeedCredential{"", "", "https://127.0.0.1:" + std::to_string(host.port()) + "/feed.ics"});
    }
    ~FeedLinkInKeyring() {
        try {
            feed_.deleteCredential();
        } catch (const std::exception&) {
        }
    }
    FeedLinkInKeyring(const FeedLinkInKeyring&) = delete;
    FeedLinkInKeyring& operator=(const FeedLinkInKeyring&) = delete;

private:
    SecretServiceKeychainStore keyring_;
    KeychainCredentialStore feed_{keyring_};
};

// A pass waits on a feed host that never answers; a stop (SIGTERM, as the
// menu's Quit takes the same path) ends the program while the host still
// holds the connection, long before curl's two minutes, and no other
// transport asks the host again.
TEST_F(ShellSmokeTest, AStopEndsThePassWaitingOnAHostThatNeverAnswers) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
    HoldingListener host;
    const FeedLinkInKeyring link(host);
    ASSERT_NO_FATAL_FAILURE(agreeToTerms());

    auto running = start(keyringSession);
    // The first timed pass comes once the network has settled, in about two
    // minutes; the time given only bounds a run that never asks.
    const bool asked = host.holdNext(std::chrono::minutes(3));
    if (asked) {
        const auto stopped = std::chrono::steady_clock::now();
        running->terminate();
        // A start while the copy quits.
        auto later = start({{"LSAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_TRUE(running->waitForFinished(deadlineMs));
        // Only a bound for a hang: curl alone would wait 120 s, then the
        // other transport as long again.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(60));
        EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(running->exitCode(), 0) << QString::fromUtf8(running->readAllStandardError()).toStdString();
        EXPECT_FALSE(host.anotherWaiting()) << "no other transport asked the host again";
        EXPECT_EQ(logText().find("trying once via"), std::string::npos) << logText();
        EXPECT_NE(logText().find("Zorvimate stopped."), std::string::npos) << logText();

        // That start is never lost: once the quitting copy has gone it runs
        // (its own start line joins the shared log), or it says in one line
        // that the running copy is quitting.
        const auto startedTwice = [&] {
            const std::string text = logText();
            const std::string line = "Zorvimate for Linux started (";
            const auto first = text.find(line);
            return first != std::string::npos && text.find(line, first + 1) != std::string::npos;
        };
        const QFileSystemWatcher logWatcher({QString::fromStdString((dataFolder() / "zorvimate.log").string())});
        EXPECT_TRUE(test::waitUntil([&] { return later->state() == QProcess::NotRunning || startedTwice(); },
                                    std::chrono::milliseconds(deadlineMs)));
        if (later->state() == QProcess::NotRunning) {
            const std::string said = QString::fromUtf8(later->readAllStandardError()).toStdString();
            EXPECT_NE(later->exitCode(), 0) << said;
            EXPECT_NE(said.find("is quitting"), std::string::npos) << said;
        }
        later->kill();
        later->waitForFinished(deadlineMs);
    } else {
        ADD_FAILURE() << "no pass asked the feed host: " << logText();
        running->kill();
        running->waitForFinished(deadlineMs);
    }
}

TEST_F(ShellSmokeTest, ADisplayThatCannotBeOpenedLeavesItRunningWithoutWindows) {
    // A display number no X server listens on.
    auto program = start({{"DISPLAY", ":64999"}});
    ASSERT_TRUE(waitForStart());
    const QString seen = stop(*program);
    const QStringList lines = seen.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << seen.toStdString();
    EXPECT_TRUE(lines[0].startsWith("The desktop's display could not be opened (")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("running without windows, syncing on the timer until stopped with Ctrl-C."));
    EXPECT_TRUE(lines[1].contains("agree to the Terms of Service once in a desktop session"));
    EXPECT_NE(logText().find(lines[0].toStdString()), std::string::npos) << logText();
}

TEST_F(ShellSmokeTest, APlatformThePersonNamedThatCannotStartSaysWhyBeforeItEnds) {
    // The person's own choice is not replaced by a fallback: Qt gives up,
    // and what it said on the way reaches the terminal instead of being lost.
    auto program = start({{"QT_QPA_PLATFORM", "xcb"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_TRUE(program->waitForFinished(deadlineMs));
    EXPECT_FALSE(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0);
    const QString seen = QString::fromUtf8(program->readAllStandardError());
    EXPECT_TRUE(seen.contains("could not connect to display")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("no Qt platform plugin could be initialized")) << seen.toStdString();
}

// A headless Wayland compositor of the test's own, without Xwayland, on the
// socket `waylandSession` names.
void startWeston(QProcess& weston, const std::filesystem::path& runtime) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    weston.setProcessEnvironment(environment);
    weston.setProcessChannelMode(QProcess::MergedChannels);
    weston.start("/usr/bin/weston", {"--backend=headless-backend.so", "--socket=zorvimate-test", "--idle-time=0"});
    ASSERT_TRUE(weston.waitForStarted(deadlineMs));
    QString said;
    // Its shell is launched once the socket is there.
    while (!said.contains("launching '")) {
        ASSERT_TRUE(weston.waitForReadyRead(deadlineMs)) << said.toStdString();
        said += QString::fromUtf8(weston.readAll());
    }
}

// The program's session on that compositor. The Wayland libraries are built
// without frame pointers: only a full unwind reaches the Qt frame their leaks
// are known by.
const std::map<QString, QString> waylandSession = {
    {"WAYLAND_DISPLAY", "zorvimate-test"},
    {"XDG_SESSION_TYPE", "wayland"},
    {"LSAN_OPTIONS", "suppressions=" ZORVIMATE_QT_LSAN ":print_suppressions=0:fast_unwind_on_malloc=0"}};

TEST_F(ShellSmokeTest, OnAWaylandOnlySessionItStartsWithItsWindows) {
    if (!std::filesystem::exists("/usr/bin/weston")) GTEST_SKIP() << "weston is not installed (scripts/setup.sh installs it)";
    QProcess weston;
    startWeston(weston, dir / "run");
    if (HasFatalFailure()) return;

    auto program = start(waylandSession);
    ASSERT_TRUE(waitForStart());
    // The terms are up on the compositor; stopping still ends the program cleanly.
    const QString seen = stop(*program);
    EXPECT_EQ(seen.toStdString(), "");
    EXPECT_EQ(logText().find("without windows"), std::string::npos) << logText();
    EXPECT_NE(logText().find("Zorvimate stopped."), std::string::npos) << logText();
    weston.terminate();
    weston.waitForFinished(deadlineMs);
}

// With no panel icon Settings is the program's only window. Stopping the
// program closes it on the way out, and that close is no reason to say the
// program keeps syncing in the background, right before it says it stopped.
TEST_F(ShellSmokeTest, StoppedWithSettingsOpenAndNoPanelIconItSaysNothingOfSyncingOn) {
    if (!std::filesystem::exists("/usr/bin/weston")) GTEST_SKIP() << "weston is not installed (scripts/setup.sh installs it)";
    QProcess weston;
    startWeston(weston, dir / "run");
    if (HasFatalFailure()) return;
    // Terms agreed to before: the start opens Settings at once.
    ASSERT_NO_FATAL_FAILURE(agreeToTerms());

    auto program = start(waylandSession);
    ASSERT_TRUE(waitForStart());
    // The stop is handled in the main loop, after the start has opened Settings.
    EXPECT_EQ(stop(*program).toStdString(), "");
    const std::string log = logText();
    EXPECT_NE(log.find("The panel icon is not available on this desktop"), std::string::npos) << log;
    EXPECT_EQ(log.find("in the background"), std::string::npos) << log;
    EXPECT_NE(log.find("Zorvimate stopped."), std::string::npos) << log;
    weston.terminate();
    weston.waitForFinished(deadlineMs);
}

// With the keyring daemon not answering (stopped, as a swamped one is), a
// stop still ends the program within seconds: the keyring's calls in flight
// end at once instead of each waiting out libsecret's 25 seconds.
TEST_F(ShellSmokeTest, AStopEndsItWithinSecondsWhileTheKeyringDoesNotAnswer) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
    test::HeldSecretService held;
    ASSERT_TRUE(held.held()) << held.why();
    auto running = start(keyringSession);
    // Its first keyring reading is on its way once the program runs its loop.
    ASSERT_TRUE(waitForStart());
    // The unanswered calls held the stop for minutes.
    if (!stopWithin20Seconds(*running)) return;
    EXPECT_NE(logText().find("Zorvimate stopped."), std::string::npos) << logText();
}

// A start made as the running copy stops is never lost: one right after the
// signal, and several at once during a quit, all end up with one copy that
// runs; every other start handed over to it and left, none with an error.
TEST_F(ShellSmokeTest, StartsMadeWhileTheCopyStopsAreNeverLost) {
    auto first = start();
    ASSERT_TRUE(waitForStart());
    ASSERT_EQ(startsLogged(), 1u) << logText();

    // Each copy writes the desktop entry anew once it listens for a stop
    // request: its coming back says the next copy does.
    std::filesystem::remove(desktopEntry());
    first->terminate();
    auto next = start();
    EXPECT_TRUE(first->waitForFinished(deadlineMs));
    EXPECT_EQ(first->exitCode(), 0);
    // The start either waited for the copy to go and runs now, or (had it come
    // before the signal) handed over; lost, it would have left with nothing running.
    const QFileSystemWatcher entryWatcher({QString::fromStdString(desktopEntry().parent_path().string())});
    EXPECT_TRUE(test::waitUntil(
        [&] { return std::filesystem::exists(desktopEntry()) || next->state() == QProcess::NotRunning; },
        std::chrono::milliseconds(deadlineMs)));
    ASSERT_EQ(next->state(), QProcess::Running)
        << "the start made right after the signal was lost: "
        << QString::fromUtf8(next->readAllStandardError()).toStdString() << logText();

    // Several at once while that copy quits.
    constexpr int several = 8;
    std::filesystem::remove(desktopEntry());
    next->terminate();
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < several; ++i) starts.push_back(start());
    EXPECT_TRUE(next->waitForFinished(deadlineMs));
    EXPECT_EQ(next->exitCode(), 0);
    const auto finished = [&] {
        return std::count_if(starts.begin(), starts.end(),
                             [](const auto& each) { return each->state() == QProcess::NotRunning; });
    };
    // Each start that hands over leaves; the one that runs stays.
    EXPECT_TRUE(test::waitUntil(
        [&] { return finished() == several - 1 && std::filesystem::exists(desktopEntry()); },
        std::chrono::milliseconds(deadlineMs)))
        << finished() << " left; " << logText();
    for (auto& each : starts) {
        if (each->state() != QProcess::NotRunning) {
            stop(*each);
            continue;
        }
        const std::string said = QString::fromUtf8(each->readAllStandardError()).toStdString();
        EXPECT_EQ(each->exitStatus(), QProcess::NormalExit) << said;
        EXPECT_EQ(each->exitCode(), 0) << said;
        EXPECT_EQ(said, "") << "handed over without a word";
    }
    EXPECT_EQ(startsLogged(), 3u) << logText();
}

// A first start whose xdg-mime hangs (a build with sign-ins hands its
// schemes to it): a stop still ends the program within seconds, xdg-mime and
// the tool it hangs in with it; and the first sync pass is not held up.
TEST_F(ShellSmokeTest, AHangingXdgMimeAtTheFirstStartHoldsNeitherTheQuitNorTheFirstPass) {
    if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
    program = ZORVIMATE_PROGRAM_WITH_SIGN_IN;
    // The stand-in leaves its own process id and its tool's, then hangs in that tool.
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    const auto pids = dir / "xdg-mime.pids";
    test::writeFile(bin / "xdg-mime", "#!/bin/sh\nsleep 1000 &\necho $$ $! > '" + pids.string() + ".part'\nmv '" +
                                          pids.string() + ".part' '" + pids.string() + "'\nwait\n");
    std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
    // Whatever happens, no stand-in outlives the test.
    std::vector<pid_t> groups;
    struct EndStandIns {
        std::vector<pid_t>& groups;
        ~EndStandIns() {
            for (const pid_t group : groups) ::kill(-group, SIGKILL);
        }
    } endStandIns{groups};
    auto session = keyringSession;
    session["PATH"] = QString::fromStdString(bin.string()) + ":" + qEnvironmentVariable("PATH");
    // Starts the program as on a first install, and returns once the stand-in hangs.
    const auto firstStart = [&]() -> std::pair<std::unique_ptr<QProcess>, std::pair<pid_t, pid_t>> {
        std::filesystem::remove(desktopEntry());
        std::filesystem::remove(pids);
        auto running = start(session);
        const QFileSystemWatcher watcher({QString::fromStdString(dir.path().string())});
        if (!test::waitUntil([&] { return std::filesystem::exists(pids); }, std::chrono::milliseconds(deadlineMs))) {
            ADD_FAILURE() << "xdg-mime was never run: " << logText();
            return std::make_pair(std::move(running), std::make_pair(pid_t{0}, pid_t{0}));
        }
        std::istringstream in(test::readFile(pids));
        pid_t standIn = 0;
        pid_t tool = 0;
        in >> standIn >> tool;
        groups.push_back(standIn);
        return std::make_pair(std::move(running), std::make_pair(standIn, tool));
    };

    {
        auto [running, standIn] = firstStart();
        ASSERT_GT(standIn.second, 0);
        EXPECT_EQ(::kill(standIn.first, 0), 0) << "xdg-mime still hangs when the stop comes";
        // xdg-mime would hold the quit for good.
        stopWithin20Seconds(*running);
        EXPECT_TRUE(ends(standIn.first));
        EXPECT_TRUE(ends(standIn.second)) << "the tool xdg-mime ran went with it";
    }

    HoldingListener host;
    const FeedLinkInKeyring link(host);
    agreeToTerms();
    auto [running, standIn] = firstStart();
    // The first timed pass comes once the network has settled, in about two
    // minutes; the time given only bounds a run that never asks.
    EXPECT_TRUE(host.holdNext(std::chrono::minutes(3))) << "the first pass never asked the feed host: " << logText();
    stopWithin20Seconds(*running);
}

// A stop that comes in the program's first moments, after it became the
// running copy but before its stop handler is in place, waits for the
// handler: the program then ends through its orderly exit, logs the stop and
// leaves none of the running copy's files behind. A system bus that takes the
// program's connection and never answers holds the start in that window
// until the stop has been sent.
TEST_F(ShellSmokeTest, AStopBeforeItsHandlerIsInPlaceEndsItThroughItsOrderlyExit) {
    const auto busPath = dir / "system_bus_socket";
    HoldingListener bus(busPath);
    auto running = start({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QString::fromStdString(busPath.string())}});
    ASSERT_TRUE(bus.holdNext(std::chrono::milliseconds(deadlineMs))) << logText();
    EXPECT_TRUE(std::filesystem::exists(dir / "run/Zorvimate/instance.socket")) << "it is the running copy";
    // Written only once the handler is in place.
    EXPECT_FALSE(std::filesystem::exists(desktopEntry()));
    running->terminate();
    // Without a system bus the start goes on, as on a machine that has none.
    bus.close();
    ASSERT_TRUE(running->waitForFinished(deadlineMs));
    const std::string said = QString::fromUtf8(running->readAllStandardError()).toStdString();
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit) << "ended where it stood; " << said;
    EXPECT_EQ(running->exitCode(), 0) << said;
    const std::string log = logText();
    EXPECT_NE(log.find("Zorvimate was asked to stop."), std::string::npos) << log;
    EXPECT_NE(log.find("Zorvimate stopped."), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "run"));
}

// Stop requests that keep coming while the program quits, into its teardown
// after its stop handler has gone, never end it where it stands: it still
// ends through its orderly exit, with nothing left behind.
TEST_F(ShellSmokeTest, StopsDuringItsTeardownDoNotEndItWhereItStands) {
    auto running = start();
    ASSERT_TRUE(waitForStart());
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, running->processId(), 0));
    ASSERT_GE(pidfd, 0);
    const auto endedNow = [pidfd] {
        pollfd entry{pidfd, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    };
    running->terminate();
    // Its last line comes as the teardown begins; from then on one stop
    // request after another, until it has ended.
    const QFileSystemWatcher logWatcher({QString::fromStdString((dataFolder() / "zorvimate.log").string())});
    EXPECT_TRUE(test::waitUntil(
        [&] { return logText().find("Zorvimate stopped.") != std::string::npos || endedNow(); },
        std::chrono::milliseconds(deadlineMs)));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (!endedNow() && std::chrono::steady_clock::now() < bound) {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
    }
    ::close(pidfd);
    ASSERT_TRUE(running->waitForFinished(deadlineMs));
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit) << "a stop in its teardown ended it where it stood";
    EXPECT_EQ(running->exitCode(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "run"));
}

// A start made while the running copy quits waits for it, however long.
// When the copy hangs in its quit, the start says once, after a few seconds,
// on the terminal and in the log, which copy it waits for; a stop then ends
// the wait, and the start leaves saying why. The copy on its way out is
// played by the test.
TEST_F(ShellSmokeTest, AStartKeptWaitingByAQuittingCopySaysWhichOneAndAStopEndsTheWait) {
    const auto folder = dir / "run" / "Zorvimate";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    HoldingListener copy(folder / "instance.socket");
    auto waiting = start();
    waiting->setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(copy.holdNext(std::chrono::milliseconds(deadlineMs)));
    copy.tell('\x16');

    const std::string copyName = "the running copy (process " + std::to_string(::getpid()) + ")";
    const std::string waits = "This start waits for " + copyName + " to finish quitting, then runs.";
    QString seen;
    ASSERT_TRUE(waitForError(*waiting, QString::fromStdString(waits), seen)) << seen.toStdString();
    EXPECT_EQ(seen.toStdString(), waits + "\n");
    EXPECT_NE(logText().find(waits), std::string::npos) << logText();
    EXPECT_FALSE(copy.anotherWaiting()) << "it connected again instead of waiting";

    waiting->terminate();
    ASSERT_TRUE(waiting->waitForFinished(deadlineMs));
    seen += QString::fromUtf8(waiting->readAllStandardError());
    EXPECT_EQ(waiting->exitStatus(), QProcess::NormalExit) << seen.toStdString();
    EXPECT_EQ(waiting->exitCode(), 0) << seen.toStdString();
    const std::string stopped = "Asked to stop while waiting for " + copyName + " to finish quitting; not starting.";
    EXPECT_EQ(seen.toStdString(), waits + "\n" + stopped + "\n");
    EXPECT_NE(logText().find(stopped), std::string::npos) << logText();
}

}  // namespace
}  // namespace zorvimate
