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

}  // namespace

void createPrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty() || isFolder(folder)) return;
    // Walk up to the first folder that exists, then create downwards, so
    // every folder made here gets 0700 and none is left with a wider mode.
    std::vector<std::filesystem::path> missing;
    auto start = folder.lexically_normal();
    if (!start.has_filename()) start = start.parent_path();  // "a/b/" names "a/b"
    for (auto current = start; !current.empty() && !isFolder(current);
         current = current.parent_path()) {
        if (!current.has_relative_path() || current == current.parent_path()) break;
        missing.push_back(current);
        if (!current.has_parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && !(errno == EEXIST && isFolder(*it))) {
            const int code = errno;
            throw FileError("Could not create the folder " + it->string() + ": " + systemErrorText(code) + ".",
                            code);
        }
    }
}

}  // namespace zorvimate
