/*
 * Asks the session bus once for the process id of the Secret Service, then freezes that process
 * with SIGSTOP and wakes it with SIGCONT. `stopped_` is never reset, so one object holds the
 * daemon at most once: after a release, hold does nothing.
 */
#include "support/HeldSecretService.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include <signal.h>

namespace zorvimate::test {

namespace {

// The process that owns the Secret Service's name on this session bus (the
// machine may run other keyrings for other sessions), as the bus knows it.
pid_t secretServicePid(std::string& why) {
    const char* command =
        "dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command, "r"), ::pclose);
    if (!pipe) {
        why = "dbus-send could not be started";
        return -1;
    }
    std::string output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) output += buffer.data();
    const auto type = output.find("uint32");
    // Steps past the six characters of "uint32", or its own "32" would be read as the id: in
    // "uint32 1234" the search lands on the 1.
    const auto digits = type == std::string::npos ? type : output.find_first_of("0123456789", type + 6);
    if (digits == std::string::npos) {
        // The command sends stderr into the pipe, so dbus-send's own error text ends up here.
        why = "the bus named no Secret Service process: " + output;
        return -1;
    }
    return static_cast<pid_t>(std::stol(output.substr(digits)));
}

}  // namespace

HeldSecretService::HeldSecretService(bool later) {
    pid_ = secretServicePid(why_);
    if (!later) hold();
}

void HeldSecretService::hold() {
    if (pid_ <= 0 || stopped_) return;
    if (::kill(pid_, SIGSTOP) != 0) {
        why_ = "the Secret Service process could not be stopped";
        return;
    }
    stopped_ = true;
}

HeldSecretService::~HeldSecretService() { release(); }

void HeldSecretService::release() {
    // Without a successful stop this leaves `released_` false, so a later hold still works.
    if (!stopped_ || released_) return;
    released_ = true;
    (void)::kill(pid_, SIGCONT);
}

}  // namespace zorvimate::test
