#include "platform/BusQuestion.h"

#include <QDBusPendingCall>

namespace kol::BusQuestion {

QDBusMessage ask(const QDBusConnection& bus, const QDBusMessage& question, int limitMs)
{
    QDBusPendingCall pending = bus.asyncCall(question, limitMs);
    // Bounded by the limit: the bus library answers with an error once it has passed.
    pending.waitForFinished();
    return pending.reply();
}

} // namespace kol::BusQuestion
