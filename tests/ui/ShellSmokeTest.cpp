#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

constexpr int deadlineMs = 60'000;

// The real program, started the way a person's session would start it but
// without a display, in a data folder of its own.
class ShellSmokeTest : public ::testing::Test {
protected:
    std::unique_ptr<QProcess> start(const QStringList& arguments = {}) {
        auto process = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("HOME", QString::fromStdString(dir.path().string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((dir / "share").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir / "run").string()));
        environment.insert("ZORVIMATE_HOME", QString::fromStdString(dataFolder().string()));
        process->setProcessEnvironment(environment);
        process->start(ZORVIMATE_PROGRAM, arguments);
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

    std::filesystem::path dataFolder() const { return dir / "data"; }
    std::string logText() const { return test::readFile(dataFolder() / "zorvimate.log"); }

    test::TempDir dir;
};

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
    auto refused = start({"x-one:/a", "x-two:/b"});
    ASSERT_TRUE(refused->waitForFinished(deadlineMs));
    EXPECT_EQ(refused->exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(refused->readAllStandardError()).contains("did not take"));
    EXPECT_EQ(first->state(), QProcess::Running);

    first->terminate();
    ASSERT_TRUE(first->waitForFinished(deadlineMs));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0) << QString::fromUtf8(first->readAllStandardError()).toStdString();
    EXPECT_NE(logText().find("Zorvimate stopped."), std::string::npos) << logText();
    // A clean quit leaves nothing in the running copy's folder, the lock file included.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "run" / "Zorvimate"));
}

}  // namespace
}  // namespace zorvimate
