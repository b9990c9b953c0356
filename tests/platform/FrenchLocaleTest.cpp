// The application's locale: French, and Qt's own texts in French, whatever the system says.
#include "platform/FrenchLocale.h"

#include <QAbstractFileIconProvider>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <gtest/gtest.h>

using namespace kol;

TEST(FrenchLocale, QtTextsAndDatesAreFrenchUnderACLocale)
{
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(FrenchLocale::install(*QCoreApplication::instance())) << "qt6-translations-l10n is installed";
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 18), QStringLiteral("d MMMM")), QStringLiteral("18 décembre"));
    // Texts of Qt's standard buttons and file chooser.
    const struct {
        const char* context;
        const char* text;
        const char* french;
    } cases[] = {
        {"QPlatformTheme", "Cancel", "Annuler"},
        {"QFileDialog", "Look in:", "Voir dans :"},
        {"QFileSystemModel", "Name", "Nom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.text), QString::fromUtf8(c.french)) << c.text;
    // The file chooser's kind of a folder, which Qt's catalogue lacks.
    EXPECT_EQ(QAbstractFileIconProvider().type(QFileInfo(QDir::tempPath())), QStringLiteral("Dossier"));
}
