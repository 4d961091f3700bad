/*
 * Keeps one process-wide tag behind a mutex and formats tags from a version and a build number.
 * builtTag() only returns a text: tag() stays "dev" until someone passes a value to setTag().
 */
#include "core/base/Build.hpp"

#include <mutex>

#include "BuildInfo.hpp"

namespace zorvimate {

namespace {

struct TagSlot {
    std::mutex tagMutex;
    std::string tag = "dev";
};

TagSlot& slot() {
    // Created on first use and deliberately never deleted, so the mutex and the tag stay usable
    // while other static objects are destroyed at exit.
    static auto* instance = new TagSlot;
    return *instance;
}

}  // namespace

std::string Build::tag() {
    std::lock_guard lock(slot().tagMutex);
    return slot().tag;
}

void Build::setTag(std::string tag) {
    std::lock_guard lock(slot().tagMutex);
    slot().tag = std::move(tag);
}

std::string Build::tagFor(const std::optional<std::string>& version, const std::optional<std::string>& buildNumber) {
    return "v" + version.value_or("?") + " build " + buildNumber.value_or("?");
}

std::string Build::builtTag() {
    const std::string_view version = buildinfo::version;
    const std::string_view number = buildinfo::buildNumber;
    // An empty value in the build configuration counts as missing.
    return tagFor(version.empty() ? std::nullopt : std::optional<std::string>(version),
                  number.empty() ? std::nullopt : std::optional<std::string>(number));
}

}  // namespace zorvimate
