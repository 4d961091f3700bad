#include "support/KeyringPrompter.hpp"

#include <stdexcept>
#include <vector>

#include "support/ChildProcess.hpp"

namespace zorvimate::test {

namespace {

// The system's interpreter: the GObject bindings the stand-in needs come with
// the distribution's python, which a version manager's interpreter lacks.
constexpr const char* systemPython = "/usr/bin/python3";

}  // namespace

KeyringPrompter::KeyringPrompter(Answer answer, std::string_view password) {
    std::vector<std::string> args{systemPython, std::string(ZORVIMATE_TEST_SUPPORT_DIR) + "/keyring_prompter.py"};
    switch (answer) {
    case Answer::password:
        args.insert(args.end(), {"--answer", std::string(password)});
        break;
    case Answer::dismiss:
        args.emplace_back("--dismiss");
        break;
    case Answer::hold:
        args.emplace_back("--hold");
        break;
    }
    process_ = std::make_unique<ChildProcess>(args);
    if (!waitFor("ready", std::chrono::seconds(30))) {
        throw std::runtime_error("The keyring prompter stand-in did not come up: " + seen_);
    }
}

// Defined here because deleting process_ needs ChildProcess as a complete type.
KeyringPrompter::~KeyringPrompter() = default;

bool KeyringPrompter::waitFor(std::string_view event, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    try {
        for (;;) {
            // The deadline is fixed once, so other events use up the same bound: with 60 s and an
            // unrelated event after 50 s, the next read gets at most 10 s.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const std::string line = process_->readLine(left);
            seen_ += line + "\n";
            if (line == event) return true;
        }
    } catch (const std::runtime_error& e) {
        // The reason joins seen_ in parentheses, so a failed wait can be told from a plain
        // timeout.
        seen_ += std::string("(") + e.what() + ")\n";
        return false;
    }
}

void KeyringPrompter::answer(std::string_view password) { process_->write("answer " + std::string(password) + "\n"); }

void KeyringPrompter::dismiss() { process_->write("dismiss\n"); }

}  // namespace zorvimate::test
