#include "platform/AppInfo.h"

#include <QCoreApplication>

namespace kol::AppInfo {

QString version()
{
    static const QString value = [] {
        const QString v = QCoreApplication::applicationVersion();
        return v.isEmpty() ? QStringLiteral("0.1") : v;
    }();
    return value;
}

QString stage()
{
    static const QString value = QCoreApplication::translate("AppInfo", "bêta");
    return value;
}

} // namespace kol::AppInfo
