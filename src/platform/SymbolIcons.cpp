#include "platform/SymbolIcons.h"

#include <QHash>

namespace kol::SymbolIcons {

static const QHash<QString, QString>& table()
{
    // symbol name -> freedesktop icon name; areas add their symbols here.
    static const QHash<QString, QString> map = {
    };
    return map;
}

QString themeName(const QString& symbol) { return table().value(symbol); }

QIcon icon(const QString& symbol)
{
    const QString name = themeName(symbol);
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

} // namespace kol::SymbolIcons
