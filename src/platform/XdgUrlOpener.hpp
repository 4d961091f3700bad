#pragma once

#include <string>

#include "app/Ports.hpp"

namespace zorvimate {

/// Opens an address with the desktop's default handler by running
/// `xdg-open <address>` directly (no shell, the address is one argument) and
/// waiting for it; false when it cannot be started or ends other than with
/// status 0. Safe from any thread; it blocks until xdg-open has handed the
/// address on.
class XdgUrlOpener final : public UrlOpener {
public:
    /// `program` is looked up in PATH when it has no slash.
    explicit XdgUrlOpener(std::string program = "xdg-open");

    bool open(const std::string& address) override;

private:
    std::string program_;
};

}  // namespace zorvimate
