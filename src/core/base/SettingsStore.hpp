#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Errors.hpp"
#include "core/base/SettingsSchema.hpp"

namespace zorvimate {

/// The settings file could not be read: missing permission, not JSON, or not a JSON object.
class SettingsReadError : public ZorvimateError {
public:
    using ZorvimateError::ZorvimateError;
};

/// settings.json: every user setting and internal key as text values in one
/// JSON object. Reads take a snapshot without locking; each change is one
/// read-modify-write under the store's lock, written atomically. A file it
/// cannot read is never overwritten. One store per file, shared by reference;
/// safe to use from any thread.
class SettingsStore {
public:
    static constexpr std::string_view versionKey = "SettingsVersion";
    static constexpr int version = 2;

    /// Touches no file.
    explicit SettingsStore(std::filesystem::path url);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    [[nodiscard]] const std::filesystem::path& url() const { return url_; }

    /// The snapshot of the file; empty when there is no file. Throws
    /// SettingsReadError when the file cannot be read or is not a JSON object.
    /// JSON booleans read as "1"/"0", numbers as their decimal text; arrays,
    /// objects and nulls are left out.
    [[nodiscard]] SettingsSnapshot read() const;
    /// `read()`, or an empty snapshot when reading fails. Never throws.
    [[nodiscard]] SettingsSnapshot all() const;

    /// Applies the change to a fresh snapshot and saves it with "SettingsVersion"
    /// = "2". True when saved; false (file untouched, one log line) otherwise.
    /// The change runs under the store's lock: it must not call back into this store.
    [[nodiscard]] bool mutate(const std::function<void(SettingsSnapshot&)>& change);
    /// Stores one value through `mutate`.
    bool set(std::string_view key, std::string_view value);
    /// Removes the keys that are present through one `mutate`; absent keys are ignored.
    bool remove(const std::vector<std::string>& keys);

    /// The raw stored value is exactly "1"; the default when the key is absent.
    [[nodiscard]] static bool flag(const SettingsSnapshot& settings, std::string_view key, bool defaultValue);
    /// The raw stored value when it is an integer text, else the default.
    [[nodiscard]] static std::int64_t intValue(const SettingsSnapshot& settings, std::string_view key,
                                               std::int64_t defaultValue);
    /// Minutes syncing must keep failing before the failing-sync alert:
    /// "AlarmMinutes" when the settings window would show it (15 to 2880),
    /// else the older "AlarmHours" times 60 (at most 2880), else 120.
    [[nodiscard]] static std::int64_t alarmMinutes(const SettingsSnapshot& settings);

private:
    std::filesystem::path url_;
    // Serialises read-modify-write steps; plain reads never take it.
    std::mutex mutateMutex_;
};

}  // namespace zorvimate
