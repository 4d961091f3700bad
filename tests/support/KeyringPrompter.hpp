#pragma once

// The keyring's password prompter as the tests' own stand-in
// (tests/support/keyring_prompter.py), for tests that unlock the keyring
// through the Secret Service without a desktop.
//
// gnome-keyring hands every password prompt to whoever owns
// org.gnome.keyring.SystemPrompter on its session bus. Start one of these on
// a bus where nothing else prompts — tests/support/with-private-keyring.sh
// gives such a bus with its own keyring (password "keyring-test"):
//
//   test::KeyringPrompter prompter(test::KeyringPrompter::Answer::hold);
//   std::thread unlocking([&] { outcome = store.unlock(); });
//   ASSERT_TRUE(prompter.waitFor("prompt password"));  // the prompt is up
//   prompter.answer("keyring-test");                   // or dismiss()
//   ASSERT_TRUE(prompter.waitFor("answered yes"));
//
// Events, one a line, in the order they happen: "prompt password" (or
// "prompt confirm"), "warning <text>" before a prompt that comes again after
// a wrong password, "answered yes" / "answered no", "withdrawn" (the keyring
// ended a prompt that was still up: its caller dismissed it) and "done" (the
// keyring ended its prompting after the answer). Each is read once.
//
// From a shell, or a test that runs the whole program, the same program runs
// as `/usr/bin/python3 tests/support/keyring_prompter.py --answer PASSWORD`
// (or --dismiss, or --hold), printing "ready" once it serves, the events on
// standard output, and taking "answer PASSWORD", "dismiss" or "hold" on
// standard input.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace zorvimate::test {

class ChildProcess;

class KeyringPrompter {
public:
    /// What every prompt gets until the test says otherwise.
    enum class Answer {
        password,  ///< the password given
        dismiss,   ///< dismissed, as Cancel does
        hold,      ///< nothing: the prompt stays up until answer() or dismiss()
    };

    /// Starts the stand-in on the session bus and waits until prompts come to
    /// it; throws std::runtime_error when it cannot serve.
    explicit KeyringPrompter(Answer answer, std::string_view password = "keyring-test");
    ~KeyringPrompter();
    KeyringPrompter(const KeyringPrompter&) = delete;
    KeyringPrompter& operator=(const KeyringPrompter&) = delete;

    /// Reads events until `event` comes; false, with `seen()` naming what
    /// came instead, when the stand-in ended or none came within `bound`
    /// (a bound for a hang, not a speed goal).
    [[nodiscard]] bool waitFor(std::string_view event, std::chrono::seconds bound = std::chrono::seconds(60));
    /// Answers the prompt that is up (or every later one) with the password.
    void answer(std::string_view password);
    /// Dismisses the prompt that is up (or every later one).
    void dismiss();
    /// Every event read so far, one a line.
    [[nodiscard]] const std::string& seen() const { return seen_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string seen_;
};

}  // namespace zorvimate::test
