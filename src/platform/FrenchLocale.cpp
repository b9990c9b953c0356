#include "platform/FrenchLocale.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kol::FrenchLocale {

bool install(QCoreApplication& app)
{
    const QLocale french(QLocale::French, QLocale::France);
    QLocale::setDefault(french);
    auto* texts = new QTranslator(&app);
    if (!texts->load(french, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete texts;
        return false;
    }
    return QCoreApplication::installTranslator(texts);
}

} // namespace kol::FrenchLocale
