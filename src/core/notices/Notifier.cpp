/*
 * Builds the alert texts and passes notices and alerts to one surface shared by the whole process.
 * Each message is logged first and then handed over, so the log has it even if the surface cannot
 * show it. A mutex guards the surface pointer only while it is copied or replaced; the call into
 * the surface runs on the copy, outside the lock. The text builders touch no shared state and show
 * nothing by themselves: they return a Notice for alert().
 */
#include "core/notices/Notifier.hpp"

#include <mutex>
#include <utility>

#include "core/base/CoreLog.hpp"
#include "core/base/TextJoin.hpp"

namespace zorvimate {

namespace {

std::mutex surfaceMutex_;
// Null until first asked for and after a null install; surface() fills it in under the lock.
std::shared_ptr<AlertSurface> surface_;

// An exact match on the feed's service name; here it only picks which samples the test shows.
bool isCrew(const Product& product) { return product.feed.serviceName == "QVR+"; }

}  // namespace

// Hands out a shared copy, so a surface that is replaced meanwhile lives on until the caller is
// done with it.
std::shared_ptr<AlertSurface> Notifier::surface() {
    std::lock_guard lock(surfaceMutex_);
    if (!surface_) surface_ = std::make_shared<LogOnlySurface>();
    return surface_;
}

void Notifier::setSurface(std::shared_ptr<AlertSurface> surface) {
    std::lock_guard lock(surfaceMutex_);
    surface_ = std::move(surface);
}

void Notifier::notice(const std::vector<std::string>& lines) {
    std::vector<std::string> shown = lines;
    if (shown.size() > maxLines) {
        // Ten lines become the first eight and "…and 2 more", nine in all; eight lines pass
        // unchanged.
        const std::size_t more = shown.size() - maxLines;
        shown.resize(maxLines);
        shown.push_back("\u2026and " + std::to_string(more) + " more");
    }
    CoreLog::log("Notice: " + joined(shown, "; "));
    surface()->notice(shown);
}

void Notifier::alert(const Notice& notice) {
    CoreLog::log("Alert: " + notice.title);
    surface()->alert(notice);
}

Notice Notifier::passwordRejected(const Product& product, std::string lastSync) {
    const FeedProvider& feed = product.feed;
    return Notice{"Your " + feed.passwordShort + " was rejected",
                  feed.serverTitle() + " rejected your " + feed.passwordNoun +
                      ", so your calendar is no longer updating. Open " + product.name +
                      " to enter the new password.",
                  std::move(lastSync)};
}

Notice Notifier::failing(Instant since, std::string_view reason, std::string lastSync, const date::time_zone& zone) {
    const std::string when = WallTime::inZone(since, zone).displayText();
    return Notice{"Syncing has been failing", "Failing since " + when + ". " + std::string(reason), std::move(lastSync)};
}

Notice Notifier::calendarMissing(const Product& product, std::string_view label, std::string_view name,
                                 std::string_view fix, std::string lastSync) {
    std::string body = "Your " + std::string(label) + " calendar ";
    // An empty name drops the quotes together with the space after them, so the sentence still
    // reads on.
    if (!name.empty()) body += "'" + std::string(name) + "' ";
    body += "no longer exists, so nothing is being updated. Open " + product.name + ". " + std::string(fix);
    return Notice{"Your calendar no longer exists", std::move(body), std::move(lastSync)};
}

Notice Notifier::signInRequired(const Product& product, std::string_view label, std::string lastSync) {
    const std::string service(label);
    return Notice{"Sign in to " + service + " again",
                  product.name + " can no longer sign in to " + service + ", so your " + product.feed.feedNoun +
                      " is not being written there. Open " + product.name +
                      ", go to Settings, and press Sign in on the " + service + " row.",
                  std::move(lastSync)};
}

// Goes through the same notice() and alert() as real messages, so it writes log lines and reaches
// whichever surface is installed.
void Notifier::sendTest(const Product& product, std::string_view label, Instant now, const date::time_zone& zone) {
    const bool crew = isCrew(product);
    if (crew) {
        notice({"Added trip: W5TEST (Aug01 08:00)", "Removed schedule code: LSR (Aug02 00:01)",
                "Hotel/transportation change: W5TEST (Aug01 08:00)", "(this is a TEST notification)"});
    } else {
        notice({"Added: Team meeting (Nov02 09:00)", "Changed: Dentist (Nov03 14:30)",
                "Removed: Team meeting (Nov05 09:00)", "(this is a TEST notification)"});
    }
    const std::string justNow = "just now";
    // The 10'800 seconds are three hours, so the sample failure began three hours before `now`,
    // shown in `zone`.
    const Notice alerts[] = {
        passwordRejected(product, justNow),
        failing(now - std::chrono::duration<double>(10'800), "This is a test.", justNow, zone),
        calendarMissing(product, label, crew ? "Ombrel" : "My calendar", "Create a new one.", justNow),
        signInRequired(product, label, justNow),
    };
    // Copied one by one because the array is const and each title gets its test mark.
    for (Notice test : alerts) {
        test.title += " (this is a TEST notification)";
        alert(test);
    }
}

}  // namespace zorvimate
