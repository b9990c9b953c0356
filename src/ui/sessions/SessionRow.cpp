/*
 * Turns a session into what a list row shows: a tooltip text, a tinted icon kept in a cache shared
 * by all callers, and a wrapper that stops Qt from reading names as markup.
 */
#include "ui/sessions/SessionRow.h"

#include "model/SessionColor.h"
#include "platform/SymbolIcons.h"

#include <QCoreApplication>
#include <QHash>
#include <QPixmap>

namespace kol::SessionRow {

QString helpText(const Session& session)
{
    QString text = label(session.type) + QStringLiteral(" - ");
    if (!session.username.isEmpty())
        text += session.username + QLatin1Char('@');
    text += session.host;
    if (session.port != defaultPort(session.type))
        text += QLatin1Char(':') + QString::number(session.port);
    if (session.type == SessionType::ssh && session.ssh.agentForwarding)
        text += QLatin1Char('\n') + QCoreApplication::translate("SessionRow", "Agent forwarding activé");
    return text;
}

QIcon icon(const QString& symbol, const QColor& colour)
{
    static QHash<QString, QIcon> cache;
    // The key joins symbol and colour with alpha, such as "info.circle#ffc0392b", so one symbol in
    // two colours takes two entries. Entries stay for the life of the program.
    const QString key = symbol + QLatin1Char('#') + QString::number(colour.rgba(), 16);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, SymbolIcons::shaded(symbol, colour));
    return *it;
}

QIcon icon(const Session& session) { return icon(session.symbol(), tint(session)); }

QString plainToolTip(const QString& text)
{
    // Wrapping an empty text would give a tooltip that is no longer empty, and Qt would show a
    // blank box.
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace kol::SessionRow
