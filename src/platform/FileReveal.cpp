/*
 * Sends one ShowItems call to the file manager on the session bus and leaves a watcher to deal
 * with the answer, opening the folder through the fallback if the call fails.
 */
#include "platform/FileReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>

namespace zorvimate {

void revealInFileManager(const std::filesystem::path& item, UrlOpener& fallback) {
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(item.string())).toString();
    std::error_code ignored;
    // The error code overload keeps a missing or unreadable path from throwing; it counts as not a
    // directory, so its parent is used.
    const std::filesystem::path folder = std::filesystem::is_directory(item, ignored) ? item : item.parent_path();
    const std::string folderUri = QUrl::fromLocalFile(QString::fromStdString(folder.string())).toString().toStdString();

    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    // The handler runs after this function returns, so folderUri is copied, while fallback must
    // outlive the answer.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, &fallback, folderUri](QDBusPendingCallWatcher*) {
                         if (watcher->isError()) fallback.open(folderUri);
                         watcher->deleteLater();
                     });
}

}  // namespace zorvimate
