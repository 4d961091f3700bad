#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvimate::test {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// The whole content of a file as bytes; throws when it cannot be read.
std::string readFile(const std::filesystem::path& path);
/// Replaces a file's content with the bytes (plain write, for fixtures).
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zorvimate::test
