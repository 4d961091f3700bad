#pragma once

#include <string>
#include <vector>

namespace zorvimate {

/// One alert as the person sees it: a title, a body, and when the calendar
/// last synced successfully ("just now" in a test).
struct Notice {
    std::string title;
    std::string body;
    std::string lastSync;

    friend bool operator==(const Notice&, const Notice&) = default;
};

/// Where notices and alerts are shown. The core hands everything it tells the
/// person to the one installed surface (`Notifier`); the desktop shell brings
/// its own. Called from whichever thread raises the notice.
class AlertSurface {
public:
    virtual ~AlertSurface() = default;
    /// Shows the change lines as one notice.
    virtual void notice(const std::vector<std::string>& lines) = 0;
    /// Shows one alert.
    virtual void alert(const Notice& notice) = 0;
};

/// The surface in force until the shell installs one: it only writes log lines,
/// so nothing told to the person is lost without trace.
class LogOnlySurface final : public AlertSurface {
public:
    void notice(const std::vector<std::string>& lines) override;
    void alert(const Notice& notice) override;
};

}  // namespace zorvimate
