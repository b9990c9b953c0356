#include "platform/FrenchLocale.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kol::FrenchLocale {

namespace {

// A few of Qt's own words its French catalogue lacks: the file chooser's kind of a folder.
class MissingQtTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        const QLatin1String where(context ? context : "");
        if (where != QLatin1String("QAbstractFileIconProvider") && where != QLatin1String("QFileIconProvider")
            && where != QLatin1String("QFileSystemModel"))
            return {};
        const QLatin1String text(source ? source : "");
        if (text == QLatin1String("Folder"))
            return QStringLiteral("Dossier");
        if (text == QLatin1String("Drive"))
            return QStringLiteral("Lecteur");
        if (text == QLatin1String("Shortcut"))
            return QStringLiteral("Raccourci");
        return {};
    }
};

} // namespace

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
    // Installed before the catalogue, so asked after it: only what the catalogue lacks is answered here.
    QCoreApplication::installTranslator(new MissingQtTexts(&app));
    return QCoreApplication::installTranslator(texts);
}

} // namespace kol::FrenchLocale
