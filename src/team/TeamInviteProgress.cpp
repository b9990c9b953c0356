#include "team/TeamInviteProgress.h"

#include "team/TeamJoinLink.h"

#include <QCoreApplication>

namespace kol {

TeamInviteProgress TeamInviteProgress::of(bool used, const std::optional<QString>& joinedName,
                                          const QDateTime& created, const QDateTime& now)
{
    if (used)
        return joined(joinedName.value_or(QStringLiteral("?")));
    const qint64 leftMs = now.msecsTo(created.addMSecs(validMs));
    if (leftMs <= 0)
        return expired();
    // Rounded up: 0.8 s left still reads as one second.
    return waiting(int((leftMs + 999) / 1000));
}

QString TeamInviteProgress::countdownText(int secondsLeft)
{
    const int n = std::max(secondsLeft, 0);
    return QCoreApplication::translate("TeamInviteSheet", "Valable encore %1")
        .arg(QStringLiteral("%1:%2").arg(n / 60).arg(n % 60, 2, 10, QLatin1Char('0')));
}

QString TeamInviteProgress::statusText(const QString& folderName) const
{
    switch (kind) {
    case Kind::waiting: return countdownText(secondsLeft);
    case Kind::joined:
        return QCoreApplication::translate("TeamInviteSheet", "%1 a rejoint « %2 ».").arg(joinedName, folderName);
    case Kind::expired: return QCoreApplication::translate("TeamInviteSheet", "Ce code a expiré.");
    }
    return QString();
}

QString TeamInviteProgress::invitationLink(const QString& site, const QString& code)
{
    return site + QStringLiteral("/rejoindre#") + TeamJoinLink::grouped(code);
}

TeamJoinProgress::Kind TeamJoinProgress::of(const std::optional<QString>& submittedCode,
                                            const QList<TeamPendingJoin>& joins, const QDateTime& now)
{
    if (!submittedCode)
        return Kind::editing;
    for (auto it = joins.crbegin(); it != joins.crend(); ++it) {
        if (it->code != *submittedCode)
            continue;
        if (it->refused)
            return Kind::refused;
        if (now >= it->created.addMSecs(waitMs))
            return Kind::timedOut;
        return Kind::waiting;
    }
    return Kind::joined;
}

} // namespace kol
