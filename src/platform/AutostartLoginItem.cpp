/*
 * Turns login start on and off by writing, deleting and reading back one desktop entry file. That
 * file is the whole state: nothing is cached, so a change made by another program shows at the
 * next isEnabled. On the way out, text passes through up to two layers of escaping, first the
 * quoting of an Exec argument and then the string escapes. On the way in, only a Hidden=true line
 * matters.
 */
#include "platform/AutostartLoginItem.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "core/base/AtomicFile.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/Errors.hpp"

namespace zorvimate {

namespace {

/// A value as the Desktop Entry format stores a string: backslashes and
/// line ends written as escapes, so the value stays on its line.
std::string stringValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    // A carriage return is cut from the end, so a file with CRLF line ends still matches:
    // "Hidden=true\r" becomes "Hidden=true".
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

/// True when the entry's own group says Hidden=true.
bool saysHidden(const std::string& entry) {
    bool inEntryGroup = false;
    std::size_t start = 0;
    // The last line may lack a newline, so the end is marked by start passing the size. For "a\nb"
    // (size 3), start goes 0, 2, 4 and the loop stops after two lines.
    while (start <= entry.size()) {
        const auto end = entry.find('\n', start);
        const std::string line = trimmed(entry.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? entry.size() + 1 : end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Each group header sets the flag afresh, so a Hidden=true under another group does
            // not count.
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        // The npos test must come before the substr calls, which rely on a real position. Spaces
        // around the equals sign are dropped, so "Hidden = true" counts, but "True" does not.
        if (inEntryGroup && equals != std::string::npos && trimmed(line.substr(0, equals)) == "Hidden" &&
            trimmed(line.substr(equals + 1)) == "true") {
            return true;
        }
    }
    return false;
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(std::string bundleId, std::string applicationName,
                                       std::filesystem::path autostartFolder, std::filesystem::path program)
    : bundleId_(std::move(bundleId)),
      applicationName_(std::move(applicationName)),
      folder_(std::move(autostartFolder)),
      program_(std::move(program)) {}

std::filesystem::path AutostartLoginItem::defaultAutostartFolder() {
    // The base directory rules: a relative or empty value is ignored.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') return std::filesystem::path(configHome) / "autostart";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".config" / "autostart";
}

std::filesystem::path AutostartLoginItem::runningProgram() {
    std::error_code error;
    // The error_code form reports a failed read as an empty path instead of throwing.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::string AutostartLoginItem::execArgument(const std::string& program) {
    // Inside double quotes these four need a backslash; a literal percent sign
    // is doubled, or it reads as a field code. The string escapes come last, so
    // a backslash from the quoting is itself written as two.
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // For a$b the loop gives "a\$b" with its quotes, and this step makes it "a\\$b". A backslash
    // in the path ends up as four, and 50% as 50%%.
    return stringValue(quoted);
}

std::filesystem::path AutostartLoginItem::entryPath() const {
    return folder_ / (bundleId_ + ".desktop");
}

bool AutostartLoginItem::isEnabled() const {
    try {
        const std::optional<std::string> entry = AtomicFile::read(entryPath(), StateFileLimit::marker);
        return entry && !saysHidden(*entry);
    } catch (const FileError&) {
        return false;
    }
}

void AutostartLoginItem::setEnabled(bool enabled) {
    const auto path = entryPath();
    if (!enabled) {
        std::error_code error;
        // Removing a file that is not there sets no error, so switching off twice is fine.
        std::filesystem::remove(path, error);
        if (error) {
            throw ZorvimateError("Could not remove the autostart entry " + path.string() + ": " + error.message() + ".");
        }
        return;
    }
    // The entry is written whole, not edited, so an earlier Hidden=true disappears and the Exec
    // path is brought up to date.
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=" + stringValue(applicationName_) + "\n"
                              "Exec=" + execArgument(program_.string()) + "\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    try {
        std::filesystem::create_directories(folder_);
        AtomicFile::writeText(entry, path);
    } catch (const std::exception& e) {
        throw ZorvimateError("Could not write the autostart entry " + path.string() + ": " + e.what());
    }
}

}  // namespace zorvimate
