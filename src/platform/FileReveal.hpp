#pragma once

#include <filesystem>

#include "app/Ports.hpp"

namespace zorvimate {

/// Shows a file or folder selected in the person's file manager
/// (org.freedesktop.FileManager1.ShowItems on the session bus). When no file
/// manager answers, the folder is opened instead (the file's own folder, for
/// a file). Never waits on the bus: the answer is handled when it comes.
void revealInFileManager(const std::filesystem::path& item, UrlOpener& fallback);

}  // namespace zorvimate
