#include "core/base/TextFile.hpp"

#include "core/base/AtomicFile.hpp"

namespace zorvimate {

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    try {
        return AtomicFile::read(file);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

}  // namespace zorvimate
