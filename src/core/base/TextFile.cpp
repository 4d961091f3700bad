#include "core/base/TextFile.hpp"

#include <cerrno>

#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"

namespace zorvimate {

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t maxBytes) {
    try {
        return AtomicFile::read(file, maxBytes);
    } catch (const FileError& error) {
        // Read as missing by the caller, but a file this size was not written
        // by the app: say so once, by name.
        if (error.code() == EFBIG) CoreLog::log(error.what());
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace zorvimate
