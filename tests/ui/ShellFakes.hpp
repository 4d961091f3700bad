#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Ports.hpp"

namespace zorvimate::test {

/// Keeps every question asked; the test answers them when it wants.
class RecordingPrompter final : public Prompter {
public:
    struct Asked {
        Question question;
        std::function<void(std::optional<int>)> answer;
    };

    void ask(const Question& question, std::function<void(std::optional<int> button)> answer) override {
        asked.push_back({question, std::move(answer)});
    }
    void chooseSavePath(const std::string&, const std::string&, const std::string&,
                        std::function<void(std::optional<std::string>)> answer) override {
        answer(std::nullopt);
    }

    std::vector<Asked> asked;
};

/// Records the addresses it was asked to open.
class RecordingOpener final : public UrlOpener {
public:
    bool open(const std::string& address) override {
        opened.push_back(address);
        return true;
    }
    std::vector<std::string> opened;
};

}  // namespace zorvimate::test

#include <chrono>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace zorvimate::test {

/// Runs the event loop until `done` holds or the deadline passes; false on
/// the deadline. It blocks on the loop between events (a D-Bus reply, a
/// process's output), never in a timed sleep. The deadline only bounds a run
/// that hangs: it may also cover a python mock's start, which takes seconds
/// on a busy machine.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const QDeadlineTimer expiry(deadline);
    QTimer wake;
    wake.setSingleShot(true);
    // A coarse timer may fire a little before the deadline, and the loop
    // would then wait for an event that never comes.
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(deadline);
    while (!done()) {
        if (expiry.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace zorvimate::test
