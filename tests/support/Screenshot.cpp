/*
 * Renders a widget into a PNG, replacing an earlier picture of the same name.
 */
#include "support/Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace kol::test {

QString saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // A folder that could not be made also ends here, as a failed save.
    return widget->grab().save(path) ? path : QString();
}

} // namespace kol::test
