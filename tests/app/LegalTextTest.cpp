// The legal texts: how a licence text is read (trimmed, UTF-8 only, a message in place of what is
// missing), which terms a localization gets, when the notices file counts as there, what the
// build puts beside the program, the component table and the security statement written for this
// system.
#include "support/Screenshot.h"

#include "app/LegalText.h"
#include "app/ThirdPartyComponent.h"
#include "platform/PlatformDirs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString builtLicences() { return test::buildDir() + QStringLiteral("/share/kolvenmark/Licenses"); }

} // namespace

TEST(LegalText, ReadsUtf8TrimmedAndNamesWhatIsMissing)
{
    QTemporaryDir dir;
    write(dir.filePath("padded.txt"), "\n\n  \t\nLicence MIT\n\n  Copyright\xC2\xA0\xC3\xA9t\xC3\xA9\n\n\r\n");
    write(dir.filePath("latin1.txt"), "Copyright \xE9t\xE9\n");
    write(dir.filePath("empty.txt"), "");
    QDir(dir.path()).mkdir("folder.txt");

    const QString missing = QStringLiteral("Texte de licence introuvable dans cette version.");
    EXPECT_EQ(LegalText::missingText(), missing);
    const QList<std::pair<const char*, QString>> cases = {
        // Inner blank lines and indentation stay; only both ends go.
        {"padded", QStringLiteral("Licence MIT\n\n  Copyright\u00A0été")},
        {"latin1", missing},
        {"empty", QString()},
        {"folder", missing},
        {"absent", missing},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(LegalText::load(QString::fromLatin1(name), dir.path()), expected) << name;
    // No folder at all (no program folder found): the message, not the current folder's files.
    EXPECT_EQ(LegalText::load(QStringLiteral("padded"), QString()), missing);
}

TEST(LegalText, TheTermsFollowTheFirstLocalization)
{
    QTemporaryDir dir;
    write(dir.filePath("LICENCE.txt"), "Conditions\n");
    write(dir.filePath("LICENCE-en.txt"), "Terms\n");
    const QList<std::pair<QStringList, const char*>> cases = {
        {{"fr"}, "Conditions"},     {{"fr_FR"}, "Conditions"}, {{"fr-CA", "en"}, "Conditions"},
        {{"en", "fr"}, "Terms"},    {{"de"}, "Terms"},         {{}, "Terms"},
        {{"frr"}, "Terms"},         {{"français"}, "Terms"},
    };
    for (const auto& [localizations, expected] : cases)
        EXPECT_EQ(LegalText::licence(localizations, dir.path()), QString::fromLatin1(expected)) << localizations.join(',').toStdString();

    // Without the French file the message shows, not the English terms.
    QFile::remove(dir.filePath("LICENCE.txt"));
    EXPECT_EQ(LegalText::licence({QStringLiteral("fr")}, dir.path()), LegalText::missingText());
}

TEST(LegalText, TheNoticesFileCountsOnlyWhenItIsAFile)
{
    QTemporaryDir dir;
    EXPECT_FALSE(LegalText::noticesPath(dir.path()).has_value());
    QDir(dir.path()).mkdir("THIRD-PARTY-NOTICES.txt");
    EXPECT_FALSE(LegalText::noticesPath(dir.path()).has_value());
    QTemporaryDir other;
    write(other.filePath("THIRD-PARTY-NOTICES.txt"), "x");
    EXPECT_EQ(LegalText::noticesPath(other.path()), other.filePath("THIRD-PARTY-NOTICES.txt"));
    EXPECT_FALSE(LegalText::noticesPath(QString()).has_value());
}

TEST(LegalText, TheBuildShipsEveryTextAndGathersThemInTheNotices)
{
    const QString licences = builtLicences();
    for (const char* own : {"LICENCE", "LICENCE-en"}) {
        const QString text = LegalText::load(QString::fromLatin1(own), licences);
        EXPECT_NE(text, LegalText::missingText()) << own;
        EXPECT_TRUE(text.startsWith(QStringLiteral("CONDITIONS")) || text.startsWith(QStringLiteral("KOLVENMARK"))) << own;
    }
    const std::optional<QString> notices = LegalText::noticesPath(licences);
    ASSERT_TRUE(notices.has_value());
    QFile file(*notices);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString gathered = QString::fromUtf8(file.readAll());
    for (const ThirdPartyComponent& component : ThirdPartyComponent::all()) {
        SCOPED_TRACE(component.file.toStdString());
        const QString text = LegalText::load(component.file, licences);
        ASSERT_NE(text, LegalText::missingText());
        EXPECT_TRUE(gathered.contains(text));
        // The authors credited are the ones the copyright file names.
        for (const QString& author : component.authors.split(QStringLiteral(", ")))
            EXPECT_TRUE(text.contains(author)) << author.toStdString();
    }
    // The full licences the LGPL and Apache texts refer to come along.
    EXPECT_TRUE(gathered.contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
    EXPECT_TRUE(gathered.contains(QStringLiteral("Apache License")));
    EXPECT_FALSE(gathered.contains(LegalText::load(QStringLiteral("LICENCE"), licences)));
}

TEST(ThirdPartyComponent, RowsAreDistinctAndAVersionlessRowIsItsNameAlone)
{
    const QList<ThirdPartyComponent>& all = ThirdPartyComponent::all();
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.first().name, "libvterm");
    QSet<QString> files;
    for (const ThirdPartyComponent& component : all) {
        SCOPED_TRACE(component.file.toStdString());
        EXPECT_FALSE(files.contains(component.file));
        files.insert(component.file);
        EXPECT_FALSE(component.version.isEmpty());
        EXPECT_FALSE(component.license.isEmpty());
        EXPECT_TRUE(component.url.startsWith(QStringLiteral("https://")));
    }

    const QList<std::pair<ThirdPartyComponent, const char*>> cases = {
        {{"Breeze", "-", {}, {}, "b", {}, {}}, "Breeze"},
        {{"Qt", "6.4.2", {}, {}, "q", {}, {}}, "Qt 6.4.2"},
        {{"x", "-1", {}, {}, "x", {}, {}}, "x -1"},
    };
    for (const auto& [component, title] : cases)
        EXPECT_EQ(component.title(), QString::fromUtf8(title));
    // Qt, the two QR code libraries and the Breeze icons are the LGPL parts a user may swap.
    EXPECT_EQ(ThirdPartyComponent::replaceable(), (QStringList{"Qt", "libqrencode", "ZBar", "Breeze (icônes)"}));
}

TEST(LegalText, TheSecurityStatementIsWrittenForThisSystem)
{
    const QString text = LegalText::security();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("%\\d"))));
    // Three upper-case headings, each followed by paragraphs that start with a bullet and a short
    // title ending in a full stop, all separated by one blank line.
    const QStringList blocks = text.split(QStringLiteral("\n\n"));
    QStringList headings;
    for (const QString& block : blocks) {
        SCOPED_TRACE(block.left(60).toStdString());
        ASSERT_FALSE(block.isEmpty());
        EXPECT_FALSE(block.contains(QLatin1Char('\n')));
        if (block == block.toUpper()) {
            headings << block;
            continue;
        }
        EXPECT_TRUE(block.contains(QRegularExpression(QStringLiteral("^• [^.]{2,60}\\. "))));
    }
    EXPECT_EQ(headings, (QStringList{"CE QUE KOLVENMARK FAIT, ET NE FAIT PAS",
                                     "PROTECTIONS CONTRE LES SERVEURS ET LES FICHIERS HOSTILES",
                                     "VÉRIFIER PAR VOUS-MÊME"}));
    // The folders are this account's, as the platform finds them.
    const QString data = PlatformDirs::applicationData();
    const QString home = QDir::homePath();
    ASSERT_TRUE(data.startsWith(home + QLatin1Char('/')));
    EXPECT_TRUE(text.contains(QLatin1Char('~') + data.mid(home.size())));
    EXPECT_TRUE(text.contains(QLatin1Char('~') + PlatformDirs::settingsFile().mid(home.size())));
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    ASSERT_TRUE(downloads.startsWith(home + QLatin1Char('/')));
    EXPECT_TRUE(text.contains(QStringLiteral("sha256sum ~") + downloads.mid(home.size()) + QStringLiteral("/Kolvenmark-*")));
    // What this system does, and nothing of the other one.
    for (const char* said : {"user.xdg.origin.url", "PAM", "Service Secret", "Téléchargements", "30 secondes",
                             "5 secondes", "kolvenmark-askpass", "LGPL"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(said))) << said;
    for (const char* gone : {"QU'KOLVENMARK", "Mac", "Trousseau", "Finder", "XQuartz", "Entra", "codesign",
                             "Gatekeeper", "sans jamais demander de mot de passe", "Aucun composant GPL"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(gone))) << gone;
}
