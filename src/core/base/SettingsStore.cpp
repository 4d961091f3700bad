/*
 * Reads a JSON object from disk as a flat map of texts and writes that map back whole. Raw bytes
 * go through the parser, then each member is reduced to one text; file, syntax and shape failures
 * on that path surface as one error type. Single edits are small callbacks handed to the same
 * read-change-write step, which keeps its lock from the read to the write so that concurrent edits
 * through one store cannot lose each other. The static helpers look only at a snapshot the caller
 * already holds.
 */
#include "core/base/SettingsStore.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/base/TextFile.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/PrivateFolder.hpp"
#include "core/base/Utf8Text.hpp"

namespace zorvimate {

namespace {

// The whole file, or absent when there is none. Any other failure throws.
std::optional<std::string> readBytes(const std::filesystem::path& path) {
    try {
        return AtomicFile::read(path, StateFileLimit::settings);
    } catch (const FileError& error) {
        throw SettingsReadError(error.what());
    }
}

// nlohmann's messages start with a bracketed code the user cannot use.
std::string plainParseMessage(const std::string& what) {
    const auto close = what.find("] ");
    return close == std::string::npos ? what : what.substr(close + 2);
}

std::optional<std::string> memberText(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "1" : "0";
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        // The parser stores non-negative integers as unsigned, so values above the signed 64-bit
        // range keep their digits here.
        case nlohmann::json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: {
            // 30.0 gives "30", which passes as an integer text, while 2.5 stays "2.5". Below 1e15
            // a double holds whole numbers exactly and the cast cannot overflow.
            const double number = value.get<double>();
            // Another tool may have written 30 as 30.0; keep it a whole number.
            if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15) {
                return std::to_string(static_cast<std::int64_t>(number));
            }
            return value.dump();
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path url) : url_(std::move(url)) {}

SettingsSnapshot SettingsStore::read() const {
    const auto bytes = readBytes(url_);
    // A missing file is a normal first start, but an existing file of zero bytes reaches the
    // parser and throws.
    if (!bytes) return {};
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(*bytes);
    } catch (const nlohmann::json::parse_error& e) {
        throw SettingsReadError("the file is not valid JSON: " + plainParseMessage(e.what()));
    }
    // Valid JSON such as [] or 5 stops here.
    if (!document.is_object()) {
        throw SettingsReadError("the file couldn't be opened because it isn't in the correct format");
    }
    SettingsSnapshot snapshot;
    for (const auto& [key, value] : document.items()) {
        if (auto text = memberText(value)) snapshot.emplace(key, std::move(*text));
    }
    return snapshot;
}

SettingsSnapshot SettingsStore::all() const {
    try {
        return read();
    } catch (const std::exception&) {
        return {};
    }
}

bool SettingsStore::mutate(const std::function<void(SettingsSnapshot&)>& change) {
    std::lock_guard lock(mutateMutex_);
    SettingsSnapshot snapshot;
    try {
        // A failed read must return before the change runs; going on with an empty snapshot would
        // replace the user's settings.
        snapshot = read();
    } catch (const std::exception& e) {
        CoreLog::log(std::string("Settings not saved: the settings file could not be read (") + e.what() +
                     "). It was left untouched.");
        return false;
    }
    // Outside both try blocks: an exception from the callback reaches the caller, with nothing
    // written and the lock released.
    change(snapshot);
    // Set after the change, so the callback cannot drop or alter it.
    snapshot[std::string(versionKey)] = std::to_string(version);

    try {
        // Keys sort by their bytes; values that are not valid UTF-8 (a name
        // taken from a feed, say) are repaired rather than refused.
        nlohmann::json document = nlohmann::json::object();
        for (const auto& [key, value] : snapshot) document[repairedUTF8Text(key)] = repairedUTF8Text(value);
        const std::string bytes = document.dump(2) + "\n";
        const auto folder = url_.parent_path();
        // A bare file name has an empty parent path, so there is no folder to create.
        if (!folder.empty()) createPrivateFolder(folder);
        AtomicFile::write(bytes, url_);
    } catch (const std::exception& e) {
        CoreLog::log(std::string("Settings not saved: ") + e.what());
        return false;
    }
    return true;
}

bool SettingsStore::set(std::string_view key, std::string_view value) {
    return mutate([&](SettingsSnapshot& s) { s[std::string(key)] = std::string(value); });
}

bool SettingsStore::remove(const std::vector<std::string>& keys) {
    // The file is saved even if no key was present, so true means written, not that something was
    // removed.
    return mutate([&](SettingsSnapshot& s) {
        for (const auto& key : keys) s.erase(key);
    });
}

bool SettingsStore::flag(const SettingsSnapshot& settings, std::string_view key, bool defaultValue) {
    const auto found = settings.find(std::string(key));
    // A stored "true" or "yes" counts as off, even when the default is on.
    return found == settings.end() ? defaultValue : found->second == "1";
}

std::int64_t SettingsStore::intValue(const SettingsSnapshot& settings, std::string_view key,
                                     std::int64_t defaultValue) {
    const auto found = settings.find(std::string(key));
    if (found == settings.end()) return defaultValue;
    // No range check happens here: any integer text is returned as stored.
    return SettingsSchema::integerText(found->second).value_or(defaultValue);
}

std::int64_t SettingsStore::alarmMinutes(const SettingsSnapshot& settings) {
    const SettingDef* row = SettingsSchema::def("AlarmMinutes");
    const std::int64_t maximum = row && row->max ? *row->max : 2880;
    // The same test the settings window applies, so the alert never waits
    // longer than the window says.
    const auto minutes = settings.find("AlarmMinutes");
    if (minutes != settings.end() && row && row->accepts(minutes->second)) {
        return *SettingsSchema::integerText(minutes->second);
    }
    const auto hours = settings.find("AlarmHours");
    if (hours != settings.end()) {
        // With a maximum of 2880, 47 hours give 2820 and 48 or more give 2880; zero, negative or
        // non-integer texts fall through to 120.
        const auto value = SettingsSchema::integerText(hours->second);
        // Compared before multiplying, so a huge value cannot overflow.
        if (value && *value > 0) return *value >= maximum / 60 ? maximum : *value * 60;
    }
    return 120;
}

}  // namespace zorvimate
