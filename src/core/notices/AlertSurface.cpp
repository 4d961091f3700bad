/*
 * Turns each notice or alert into one log call: change lines are joined with "; ", an alert's
 * title, body and sync time run together.
 */
#include "core/notices/AlertSurface.hpp"

#include "core/base/CoreLog.hpp"
#include "core/base/TextJoin.hpp"

namespace zorvimate {

void LogOnlySurface::notice(const std::vector<std::string>& lines) {
    CoreLog::log("Notice (no notification surface): " + joined(lines, "; "));
}

void LogOnlySurface::alert(const Notice& notice) {
    CoreLog::log("Alert (no notification surface): " + notice.title + ". " + notice.body +
                 " Last successful sync: " + notice.lastSync);
}

}  // namespace zorvimate
