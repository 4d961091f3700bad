#pragma once

#include <filesystem>

namespace zorvimate {

/// Creates the folder and any missing parents, each new one with mode 0700
/// whatever the umask (the data folder holds the user's schedule and tokens'
/// bookkeeping). Existing folders are left as they are. The folder itself is
/// never a symbolic link: one found there is refused. Throws FileError.
void createPrivateFolder(const std::filesystem::path& folder);

}  // namespace zorvimate
