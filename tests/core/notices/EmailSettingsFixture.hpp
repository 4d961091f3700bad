#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/base/AppPaths.hpp"
#include "core/base/SettingsStore.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate::test {

/// E-mail on with both calendars synced and an address stored for each.
inline SettingsSnapshot twoSenders() {
    return {{"EmailChanges", "1"},       {"SyncOutlook", "1"},         {"SyncGoogle", "1"},
            {"EmailOutlook", "o@x.test"}, {"EmailGoogle", "g@x.test"}};
}

/// A data folder with its settings file, for the e-mail flows that read and
/// change settings, and the log lines they write.
class EmailSettingsFixture : public ::testing::Test {
protected:
    TempDir dir;
    AppPaths paths{dir.path(), "Zorvimate"};
    SettingsStore store{paths.settingsFile()};
    LogCapture log;

    /// Replaces the whole settings file.
    void settings(const SettingsSnapshot& values) {
        ASSERT_TRUE(store.mutate([&](SettingsSnapshot& stored) { stored = values; }));
    }
    /// The stored value, or "(absent)".
    [[nodiscard]] std::string value(const std::string& key) const {
        const auto all = store.read();
        const auto found = all.find(key);
        return found == all.end() ? "(absent)" : found->second;
    }
};

}  // namespace zorvimate::test
