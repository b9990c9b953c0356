/*
 * Makes palette items in memory, with ids prefixed by kind, plus fixed times for last use. A
 * numbered list is built from the single action helper, so both give items of the same shape.
 */
#pragma once
// Small catalogues for the palette tests.

#include "palette/PaletteItem.h"



namespace kol::test {

inline PaletteItem sessionItem(const QString& title, const QString& host = {}, bool terminal = true,
                               std::optional<QDateTime> lastUsed = std::nullopt)
{
    PaletteItem item;
    const QUuid id = QUuid::createUuid();
    // The id and the command share one fresh UUID, so ids differ between calls and runs.
    item.id = QStringLiteral("session:") + paletteIdentifier(id);
    item.group = PaletteGroup::sessions;
    item.command = PaletteCommand::openSession(id);
    item.title = title;
    if (!host.isEmpty())
        item.subtitle = host;
    // The blanks hold their places, keeping the protocol word at index 3 even without a host.
    item.keywords = {host, QString(), QString(), terminal ? QStringLiteral("SSH") : QStringLiteral("RDP")};
    item.lastUsed = lastUsed;
    item.usesTerminal = terminal;
    return item;
}

inline PaletteItem actionItem(const QString& name, const QString& title, const QStringList& keywords = {})
{
    PaletteItem item;
    item.id = QStringLiteral("action:") + name;
    item.group = PaletteGroup::actions;
    item.command = PaletteCommand::tool(name);
    item.title = title;
    item.keywords = keywords;
    return item;
}

inline QList<PaletteItem> numberedActions(int count)
{
    QList<PaletteItem> items;
    for (int i = 0; i < count; ++i)
        items.append(actionItem(QStringLiteral("a%1").arg(i), QStringLiteral("Action %1").arg(i)));
    return items;
}

inline QDateTime day(int d)
{
    // Valid for d from 1 to 31.
    return QDateTime(QDate(2026, 1, d), QTime(12, 0), Qt::UTC);
}

} // namespace kol::test
