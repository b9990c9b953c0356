/*
 * Sends an asynchronous D-Bus call and returns at once; the rest happens in the watcher's finished
 * handler. An error reply or the 3000 ms limit leads to opening the folder, and only if that fails
 * too does the callback run.
 */
#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace kol {

void revealInFileManager(const QString& path, std::function<void()> unanswered)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asked without waiting; without a file manager that answers, the folder is opened instead.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    // The path and callback are captured by value because the function has returned by then.
    // deleteLater() is used since the watcher is still emitting its signal.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path, unanswered] {
        watcher->deleteLater();
        if (watcher->isError() && !QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))
            && unanswered)
            unanswered();
    });
}

} // namespace kol
