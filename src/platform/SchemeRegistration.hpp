#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Ports.hpp"

namespace zorvimate {

/// Tells the desktop which program opens a kind of address. Tests replace it.
class SchemeHandlers {
public:
    virtual ~SchemeHandlers() = default;
    /// Makes the desktop entry `desktopFile` ("zorvimate.desktop") the default
    /// for the MIME type ("x-scheme-handler/<scheme>"); false when refused.
    virtual bool setDefault(const std::string& desktopFile, const std::string& mimeType) = 0;
};

/// `xdg-mime default <desktop file> <MIME type>`, run directly (no shell) and
/// waited for.
class XdgMimeSchemeHandlers final : public SchemeHandlers {
public:
    /// `program` is looked up in PATH when it has no slash.
    explicit XdgMimeSchemeHandlers(std::string program = "xdg-mime");
    bool setDefault(const std::string& desktopFile, const std::string& mimeType) override;

private:
    std::string program_;
};

/// Makes the program the desktop's handler of its own sign-in callback
/// schemes, so the browser hands the sign-in's redirect to it. Registers only
/// schemes of a custom kind: a web or file scheme (or anything that is not a
/// plain scheme name) is refused and logged, never registered. Logs each
/// registration that fails; returns whether all of them were made.
bool registerCallbackSchemes(SchemeHandlers& handlers, const std::string& desktopFile,
                             const std::vector<std::string>& schemes);

/// `registerCallbackSchemes` on the dispatcher's worker: xdg-mime runs the
/// desktop's own tools and may take its time, which must hold neither the
/// windows nor the panel icon. Nothing is registered when there are no schemes.
void registerCallbackSchemesOnWorker(Dispatcher& dispatcher, std::shared_ptr<SchemeHandlers> handlers,
                                     std::string desktopFile, std::vector<std::string> schemes);

}  // namespace zorvimate
