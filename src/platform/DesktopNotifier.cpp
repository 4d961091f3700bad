/*
 * Turns notices and alerts into calls to the desktop's notification service, sent strictly one
 * after another. A post from any thread is moved to the context's thread, where it joins a queue.
 * sendNext takes from that queue once the capabilities reply is in, and each Notify reply starts
 * the next send. The queue, the flags and the remembered numbers need no lock because that one
 * thread handles them all.
 */
#include "platform/DesktopNotifier.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QVariantMap>

#include "core/base/CoreLog.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

namespace {

const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";
const QString interface = "org.freedesktop.Notifications";

QDBusMessage call(const QString& method) { return QDBusMessage::createMethodCall(service, path, interface, method); }

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, std::string appName, std::string desktopEntry)
    : bus_(std::move(bus)), appName_(std::move(appName)), desktopEntry_(std::move(desktopEntry)) {
    if (appName_.empty()) appName_ = Product::current().name;
    QMetaObject::invokeMethod(&context_, [this] { askCapabilities(); }, Qt::QueuedConnection);
}

// Destroying context_ drops its queued calls and its child watchers, so no late reply reaches a
// notifier that is gone.
DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::notice(const std::vector<std::string>& lines) {
    post(changeNotification(lines, Product::current().name, FeedProvider::current().feedNoun));
}

void DesktopNotifier::alert(const Notice& notice) { post(alertNotification(notice)); }

void DesktopNotifier::post(DesktopNotification notification) {
    QMetaObject::invokeMethod(
        &context_,
        [this, notification = std::move(notification)]() mutable {
            queue_.push_back(std::move(notification));
            sendNext();
        },
        Qt::QueuedConnection);
}

void DesktopNotifier::askCapabilities() {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call("GetCapabilities")), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // Without an answer the body goes out as plain text: escaping it for a
        // server that shows text as it is would put entities on screen.
        bodyMarkup_ = !reply.isError() && reply.value().contains("body-markup");
        // Set after a failed reply too; otherwise the queue would be held back for good.
        capabilitiesKnown_ = true;
        sendNext();
    });
}

void DesktopNotifier::sendNext() {
    if (!capabilitiesKnown_ || sending_ || queue_.empty()) return;
    const auto notification = std::move(queue_.front());
    queue_.pop_front();
    sending_ = true;

    const auto known = shownIds_.find(notification.identifier);
    // Zero asks the service for a new notification. If the first "changes" post is answered with
    // 7, the next one goes out with 7 and replaces it. Sending one at a time ensures that number
    // is known by then.
    const std::uint32_t replaces = known == shownIds_.end() ? 0 : known->second;
    const auto body = bodyMarkup_ ? escapeNotificationMarkup(notification.body) : notification.body;
    QVariantMap hints;
    if (!desktopEntry_.empty()) hints["desktop-entry"] = QString::fromStdString(desktopEntry_);
    hints["sound-name"] = QString("message-new-instant");
    auto message = call("Notify");
    // The order and integer types must match the Notify signature: replaces goes as an unsigned
    // and the timeout as a signed 32-bit value. A timeout of -1 leaves the display time to the
    // service.
    message << QString::fromStdString(appName_) << replaces << QString::fromStdString(desktopEntry_)
            << QString::fromStdString(notification.title) << QString::fromStdString(body) << QStringList() << hints
            << qint32(-1);

    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [this, identifier = notification.identifier](QDBusPendingCallWatcher* w) {
                         // The watcher is still emitting its signal here, so it is deleted later
                         // from the event loop.
                         w->deleteLater();
                         const QDBusPendingReply<quint32> reply = *w;
                         if (reply.isError()) {
                             reportFailure(reply.error().message());
                         } else {
                             // Stored on success only, so a failed post keeps the identifier's
                             // previous number.
                             shownIds_[identifier] = reply.value();
                         }
                         // Cleared after an error as well: the failed notification is not retried,
                         // and the ones behind it still go out.
                         sending_ = false;
                         sendNext();
                     });
}

void DesktopNotifier::reportFailure(const QString& message) {
    // With no notification service on the bus every post fails the same way:
    // say so once per start, not once per notice.
    if (missingReported_) return;
    missingReported_ = true;
    CoreLog::log("Notification could not be shown (" + message.toStdString() + ").");
}

}  // namespace zorvimate
