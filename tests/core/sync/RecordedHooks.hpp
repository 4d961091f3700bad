#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/sync/CalendarPass.hpp"

namespace zorvimate::test {

/// What a calendar pass reported through its callbacks, in order.
struct Recorded {
    std::vector<std::string> failures;
    int successes = 0;
    std::vector<std::pair<std::string, std::string>> missing;
    std::vector<std::string> signIns;

    /// Callbacks that record into this object, which must outlive the pass.
    [[nodiscard]] PassHooks hooks() {
        PassHooks hooks;
        hooks.recordFailure = [this](const std::string& reason) { failures.push_back(reason); };
        hooks.recordSuccess = [this] { ++successes; };
        hooks.calendarMissing = [this](const std::string& name, const std::string& advice) {
            missing.emplace_back(name, advice);
        };
        hooks.signInRequired = [this](const std::string& label) { signIns.push_back(label); };
        return hooks;
    }
};

}  // namespace zorvimate::test
