#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/edition/Product.hpp"

namespace zorvimate {

/// The schemes of the sign-in redirects (Microsoft, Google), which the
/// desktop must hand back to this program; none for a provider whose client
/// id the build left empty.
[[nodiscard]] std::vector<std::string> signInSchemes(const Product& product);

/// The entry's one line on what the program does, shown in menus and searches.
[[nodiscard]] std::string desktopComment(const Product& product);
/// The desktop entry that puts the program in the desktop's menus and makes it
/// the handler of the sign-in redirects. `program` is the executable's path.
[[nodiscard]] std::string desktopEntryText(const Product& product, const std::filesystem::path& program);

/// Writes the desktop entry and the icons into `dataHome` (applications/ and
/// icons/hicolor/<n>x<n>/apps/) where they are missing or differ from this
/// build's. Returns the files written; throws FileError when one cannot be.
std::vector<std::filesystem::path> installDesktopIntegration(const std::filesystem::path& dataHome,
                                                             const Product& product,
                                                             const std::filesystem::path& program);

}  // namespace zorvimate
