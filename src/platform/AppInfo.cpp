#include "platform/AppInfo.h"

#include <QCoreApplication>

// The build's version (CMake's KOL_APP_VERSION), compiled into this one file.
#ifndef KOL_APP_VERSION
#error "KOL_APP_VERSION must be defined by the build"
#endif

namespace kol::AppInfo {

QString version()
{
    static const QString value = QStringLiteral(KOL_APP_VERSION);
    return value;
}

QString stage()
{
    static const QString value = QCoreApplication::translate("AppInfo", "bêta");
    return value;
}

} // namespace kol::AppInfo
