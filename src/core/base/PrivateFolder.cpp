#include "core/base/PrivateFolder.hpp"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include "core/base/Errors.hpp"

namespace zorvimate {

namespace {

bool isFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void fail(const std::filesystem::path& folder, int code) {
    throw FileError("Could not create the folder " + folder.string() + ": " + systemErrorText(code) + ".", code);
}

}  // namespace

void createPrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty() || isFolder(folder)) return;
    // Walk up to the first entry that exists, then create downwards, so
    // every folder made here gets 0700 and none is left with a wider mode.
    auto start = folder.lexically_normal();
    if (!start.has_filename()) start = start.parent_path();  // "a/b/" names "a/b"
    std::vector<std::filesystem::path> missing;
    for (auto current = start; !current.empty(); current = current.parent_path()) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) fail(current, ENOTDIR);
            break;
        }
        if (errno != ENOENT) fail(current, errno);
        missing.push_back(current);
        if (current == current.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another thread or process may create it at the same moment: fine.
        if (::mkdir(it->c_str(), 0700) != 0 && !(errno == EEXIST && isFolder(*it))) fail(*it, errno);
    }
}

}  // namespace zorvimate
