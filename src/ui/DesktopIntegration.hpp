#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QIcon>

#include "core/edition/Product.hpp"

namespace zorvimate {

/// The schemes of the sign-in redirects (Microsoft, Google), which the
/// desktop must hand back to this program; none for a provider whose client
/// id the build left empty.
[[nodiscard]] std::vector<std::string> signInSchemes(const Product& product);

/// The class every X11 window of the program carries (the second part of
/// WM_CLASS): Qt takes it from the application's name, which
/// identifyToDesktop sets. The desktop entry names it, so docks and task bars
/// put the windows under the launcher.
[[nodiscard]] std::string windowClass(const Product& product);

/// The program's picture, in the sizes title bars, task bars and switchers draw.
[[nodiscard]] QIcon programIcon();

/// Tells the desktop which program every window belongs to: the application
/// name (and with it the X11 window class), the desktop entry (Wayland's
/// application id) and the program's icon on every window. Call once, right
/// after the application object exists and before any window is made.
void identifyToDesktop(const Product& product);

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
