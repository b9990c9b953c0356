#include "platform/NativeMenuBar.h"

#include "platform/BusQuestion.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <future>
#include <mutex>

namespace kol::NativeMenuBar {

namespace {

std::mutex aheadLock;
std::future<bool> ahead;
std::optional<bool> answer;

} // namespace

bool desktopHasGlobalMenu(const QDBusConnection& bus, int limitMs)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    question << QStringLiteral("com.canonical.AppMenu.Registrar");
    // Asked beside the motion portal's question, on the same connection (BusQuestion.h).
    const QDBusMessage reply = BusQuestion::ask(bus, question, limitMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().constFirst().toBool();
}

void readAhead()
{
    std::lock_guard guard(aheadLock);
    if (!ahead.valid())
        ahead = std::async(std::launch::async, [] { return desktopHasGlobalMenu(QDBusConnection::sessionBus()); });
}

std::optional<bool> settle()
{
    std::lock_guard guard(aheadLock);
    if (!answer && ahead.valid()) {
        // Bounded by the question's own limit, and never longer than Qt's question would take:
        // it would wait for the same connection, then ask again.
        answer = ahead.get();
        if (!*answer)
            QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    }
    return answer;
}

} // namespace kol::NativeMenuBar
