#include "platform/SchemeRegistration.hpp"

#include <array>
#include <cerrno>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>

#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"

extern char** environ;

namespace zorvimate {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A scheme name as addresses write it: a letter, then letters, digits, "+",
// "-" or "."; and none that a browser or the desktop itself already serves,
// since taking those over would route every web address to this program.
bool isOwnScheme(std::string_view scheme) {
    if (scheme.empty() || !isAsciiLetter(scheme.front())) return false;
    for (const char c : scheme) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    static constexpr std::array<std::string_view, 7> shared = {"http", "https", "file", "mailto", "ftp", "data",
                                                               "javascript"};
    const std::string lowered = asciiLowered(scheme);
    for (const auto name : shared) {
        if (lowered == name) return false;
    }
    return true;
}

}  // namespace

XdgMimeSchemeHandlers::XdgMimeSchemeHandlers(std::string program) : program_(std::move(program)) {}

bool XdgMimeSchemeHandlers::setDefault(const std::string& desktopFile, const std::string& mimeType) {
    std::string program = program_;
    std::string verb = "default";
    std::string desktop = desktopFile;
    std::string mime = mimeType;
    char* argv[] = {program.data(), verb.data(), desktop.data(), mime.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool registerCallbackSchemes(SchemeHandlers& handlers, const std::string& desktopFile,
                             const std::vector<std::string>& schemes) {
    bool all = true;
    for (const auto& scheme : schemes) {
        if (!isOwnScheme(scheme)) {
            CoreLog::log("Did not register " + CoreLog::quoted(scheme) +
                         " as a sign-in address: it is not a scheme of this program's own.");
            all = false;
        } else if (!handlers.setDefault(desktopFile, "x-scheme-handler/" + scheme)) {
            CoreLog::log("Could not register " + desktopFile + " for " + scheme +
                         " addresses - sign-in replies from the browser may not reach this program.");
            all = false;
        }
    }
    return all;
}

void registerCallbackSchemesOnWorker(Dispatcher& dispatcher, std::shared_ptr<SchemeHandlers> handlers,
                                     std::string desktopFile, std::vector<std::string> schemes) {
    if (schemes.empty()) return;
    dispatcher.runOnWorker([handlers = std::move(handlers), desktopFile = std::move(desktopFile),
                            schemes = std::move(schemes)] {
        (void)registerCallbackSchemes(*handlers, desktopFile, schemes);
    });
}

}  // namespace zorvimate
