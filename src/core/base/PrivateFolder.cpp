#include "core/base/PrivateFolder.hpp"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include "core/base/Errors.hpp"

namespace zorvimate {

namespace {

bool isFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void fail(const std::filesystem::path& folder, int code) {
    throw FileError("Could not create the folder " + folder.string() + ": " + systemErrorText(code) + ".", code);
}

// A link standing where the folder belongs could send the schedule, the
// tokens' bookkeeping or curl's working files wherever it points.
[[noreturn]] void refuseLink(const std::filesystem::path& folder) {
    throw FileError("The folder " + folder.string() + " is a symbolic link; it is not followed.", ELOOP);
}

}  // namespace

void createPrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    auto start = folder.lexically_normal();
    if (!start.has_filename()) start = start.parent_path();  // "a/b/" names "a/b"
    struct stat own {};
    if (::lstat(start.c_str(), &own) == 0) {
        if (S_ISLNK(own.st_mode)) refuseLink(start);
        if (S_ISDIR(own.st_mode)) return;
    }
    // Walk up to the first entry that exists, then create downwards, so
    // every folder made here gets 0700 and none is left with a wider mode.
    // Folders above the first existing one are the person's own: links there
    // (a home on another disk) are theirs to make.
    std::vector<std::filesystem::path> missing;
    for (auto current = start; !current.empty(); current = current.parent_path()) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode) && current == start) refuseLink(current);
            if (::stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) fail(current, ENOTDIR);
            break;
        }
        if (errno != ENOENT) fail(current, errno);
        missing.push_back(current);
        if (current == current.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            // Another thread or process may create it at the same moment: fine,
            // unless what appeared is a link.
            if (errno == EEXIST && isFolder(*it)) continue;
            if (errno == EEXIST && ::lstat(it->c_str(), &own) == 0 && S_ISLNK(own.st_mode)) refuseLink(*it);
            fail(*it, errno);
        }
        // The umask can take bits off 0700 (leaving a folder we cannot write)
        // and never adds any, so the mode is set outright.
        if (::chmod(it->c_str(), 0700) != 0) fail(*it, errno);
    }
}

}  // namespace zorvimate
