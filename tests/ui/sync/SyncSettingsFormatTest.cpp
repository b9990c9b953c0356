// The page's short texts (relative times, device lines, storage line) and its two (i) buttons.
#include "platform/Process.h"
#include "platform/ServiceConfig.h"
#include "support/Screenshot.h"
#include "ui/sync/SyncInfoButtons.h"
#include "ui/sync/SyncSettingsFormat.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The wrapped text has all the height it needs: no line is cut off.
void expectWholeText(PopoverButton* button)
{
    auto* text = button->popover()->findChild<QLabel*>(QStringLiteral("popoverText"));
    ASSERT_NE(text, nullptr);
    // Both heights come from the current layout, so the popover has to be open when this is
    // called.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

// A fixed clock, passed to each call, keeps the expected texts independent of the day the tests
// run.
const QDateTime now = QDateTime(QDate(2026, 3, 15), QTime(12, 0), Qt::UTC);

} // namespace

TEST(SyncSettingsFormat, RelativeSaysJustNowUnder45SecondsThenTheLargestWholeUnit)
{
    // Negative offsets lie in the past, positive ones in the future. Units are cut, not rounded:
    // 90 seconds is 1 minute, 3 h 59 is 3 hours, 15 days is 2 weeks. Going back 31 + 28 + 10 = 69
    // days from 15 March reaches 5 January, two whole months and ten days. Both signs are tried at
    // 44 and 45, on each side of the limit.
    const std::pair<qint64, const char*> cases[] = {
        {0, "à l'instant"},
        {-44, "à l'instant"},
        {44, "à l'instant"},
        {-45, "il y a 45 secondes"},
        {-90, "il y a 1 minute"},
        {-59 * 60, "il y a 59 minutes"},
        {-3 * 3600 - 59 * 60, "il y a 3 heures"},
        {-2 * 86400 - 3600, "il y a 2 jours"},
        {2 * 86400, "dans 2 jours"},
        {-15 * 86400, "il y a 2 semaines"},
        {-(31 + 28 + 10) * 86400, "il y a 2 mois"},
        {-800 * 86400, "il y a 2 ans"},
        {45, "dans 45 secondes"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(SyncSettingsFormat::relative(now.addSecs(seconds), now), QString::fromUtf8(text));
    }
}

TEST(SyncSettingsFormat, DeviceLineNamesThePlatformExactlyAndThisComputer)
{
    // The age shows only on the rows for other devices; this computer's line replaces it with "cet
    // ordinateur".
    const QDateTime written = now.addSecs(-3 * 3600);
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"linux", true, "Linux · cet ordinateur"},
        {"windows", false, "Windows · vu il y a 3 heures"},
        {"macos", false, "macOS · vu il y a 3 heures"},
        {"Windows", false, "macOS · vu il y a 3 heures"}, // only the exact text counts
        {"Linux", true, "macOS · cet ordinateur"},
        {"", true, "macOS · cet ordinateur"},
    };
    for (const auto& [platform, self, text] : cases) {
        SCOPED_TRACE(platform);
        EXPECT_EQ(SyncSettingsFormat::detail(QString::fromUtf8(platform), self, written, now), QString::fromUtf8(text));
    }
}

TEST(SyncSettingsFormat, StorageLineAndItemKinds)
{
    // Without a host name the parentheses go too, instead of staying empty.
    EXPECT_EQ(SyncSettingsFormat::storage(QString()), QStringLiteral("Relais Kolvenmark"));
    EXPECT_EQ(SyncSettingsFormat::storage(QStringLiteral("kolvenmark.example")),
              QStringLiteral("Relais Kolvenmark (kolvenmark.example)"));
    EXPECT_EQ(SyncSettingsFormat::kind(QStringLiteral("macro")), QStringLiteral("Macro"));
    EXPECT_EQ(SyncSettingsFormat::kind(QStringLiteral("tunnel")), QStringLiteral("Tunnel"));
    EXPECT_EQ(SyncSettingsFormat::kind(QStringLiteral("session")), QStringLiteral("Session"));
    // The match is case-sensitive, and a kind that is not recognized falls back to "Session".
    EXPECT_EQ(SyncSettingsFormat::kind(QStringLiteral("Macro")), QStringLiteral("Session"));
}

TEST(SyncInfoButtons, HelpArticleFollowsTheFirstLocalizationAndIsLeftOutWhenUnset)
{
    const QString fr = QStringLiteral("https://kolvenmark.example/aide/synchro");
    const QString en = QStringLiteral("https://kolvenmark.example/help/sync");
    EXPECT_EQ(ServiceConfig::helpURL(fr, en, {QStringLiteral("fr")}), QUrl(fr));
    // Only the first language decides: the French further down the list does not matter, and the
    // region in "en-GB" still counts as English.
    EXPECT_EQ(ServiceConfig::helpURL(fr, en, {QStringLiteral("en-GB"), QStringLiteral("fr")}), QUrl(en));
    // With no language at all, French is the default.
    EXPECT_EQ(ServiceConfig::helpURL(fr, en, {}), QUrl(fr));
    // An unset French address gives no link rather than sending a French reader to the English
    // article.
    EXPECT_EQ(ServiceConfig::helpURL(QString(), en, {QStringLiteral("fr")}), std::nullopt);
    // A relative address has no scheme or host to open, so it is dropped like an unset one.
    EXPECT_EQ(ServiceConfig::helpURL(QStringLiteral("aide/synchro"), en, {QStringLiteral("fr")}), std::nullopt);
}

TEST(SyncInfoButtons, PopoversHaveTheirWidthTextAndLink)
{
    QWidget window;
    window.resize(500, 400);
    // The window owns these two heap buttons and deletes them. The later one on the stack is
    // declared after the window, so it is destroyed first and leaves its parent before the parent
    // cleans up.
    auto* sync = new SyncInfoButton(&window, QUrl(QStringLiteral("https://kolvenmark.example/aide/synchro")));
    sync->move(240, 20);
    auto* proposal = new SSHProposalInfoButton(&window);
    proposal->move(240, 60);
    window.show();
    EXPECT_EQ(sync->accessibleName(), QStringLiteral("Comment fonctionne la synchronisation"));
    EXPECT_EQ(proposal->accessibleName(), QStringLiteral("Pourquoi ces serveurs attendent votre accord"));

    QTest::mouseClick(sync, Qt::LeftButton);
    // Fatal, because the checks below go through the popover.
    ASSERT_TRUE(sync->isShown());
    EXPECT_EQ(sync->popover()->width(), 320);
    EXPECT_TRUE(sync->popover()->findChild<QLabel*>(QStringLiteral("popoverText"))->text().contains(
        QStringLiteral("le serveur de Kolvenmark")));
    auto* link = sync->popover()->findChild<QLabel*>(QStringLiteral("popoverLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral("En savoir plus")));
    // The label's text includes its markup, so the address behind the visible words can be checked
    // as well.
    EXPECT_TRUE(link->text().contains(QStringLiteral("https://kolvenmark.example/aide/synchro")));
    expectWholeText(sync);
    test::saveScreenshot(sync->popover(), QStringLiteral("SyncInfoButton-popover"));
    sync->popover()->close();
    EXPECT_FALSE(sync->isShown());

    QTest::mouseClick(proposal, Qt::LeftButton);
    ASSERT_TRUE(proposal->isShown());
    EXPECT_EQ(proposal->popover()->width(), 340);
    // This button takes no address, so the link label must be missing altogether, not just empty.
    EXPECT_EQ(proposal->popover()->findChild<QLabel*>(QStringLiteral("popoverLink")), nullptr);
    EXPECT_TRUE(proposal->popover()->findChild<QLabel*>(QStringLiteral("popoverText"))->text().startsWith(
        QStringLiteral("Un autre de vos appareils connaît ces serveurs, pas cet ordinateur.")));
    expectWholeText(proposal);
    test::saveScreenshot(proposal->popover(), QStringLiteral("SSHProposalInfoButton-popover"));
    proposal->popover()->close();

    // A build without a help article shows no link.
    SyncInfoButton bare(&window, std::nullopt);
    // A child created after its window was shown stays hidden until it is shown itself.
    bare.show();
    QTest::mouseClick(&bare, Qt::LeftButton);
    ASSERT_TRUE(bare.isShown());
    EXPECT_EQ(bare.popover()->findChild<QLabel*>(QStringLiteral("popoverLink")), nullptr);
    bare.popover()->close();
}

TEST(SyncSettingsFormat, CountedLinesUseTheSingularForOne)
{
    EXPECT_EQ(SyncSettingsFormat::approvalsWaiting(1), QStringLiteral("1 élément reçu demande votre accord"));
    // The noun, the participle and the verb all change with the number, so a plural "s" on one
    // word would not do.
    EXPECT_EQ(SyncSettingsFormat::approvalsWaiting(2), QStringLiteral("2 éléments reçus demandent votre accord"));
    // One deletion waits because of the day's others: their number is told, not "too many".
    EXPECT_EQ(SyncSettingsFormat::deletionsWaiting(1, 4),
              QStringLiteral("1 suppression venant d'un autre appareil attend votre accord (4 suppressions en 24 "
                             "heures). Rien n'a été supprimé ici."));
    // All the day's deletions wait: their number is said once.
    EXPECT_EQ(SyncSettingsFormat::deletionsWaiting(12, 12),
              QStringLiteral("12 suppressions venant d'un autre appareil attendent votre accord. Rien n'a été "
                             "supprimé ici."));
    // Hosts are joined in the order given, and "[db]:2222", the known_hosts form for a host on its
    // own port, is printed unchanged.
    EXPECT_EQ(SyncSettingsFormat::hostKeyMismatches({QStringLiteral("web1"), QStringLiteral("[db]:2222")}),
              QStringLiteral("Un autre appareil connaît une autre empreinte pour : web1, [db]:2222. Celle de cet "
                             "ordinateur est gardée : vérifiez l'identité de ce serveur."));
    EXPECT_EQ(SyncSettingsFormat::rejected(QStringLiteral("session « x » invalide")),
              QStringLiteral("Élément ignoré (session « x » invalide)"));
    EXPECT_EQ(SyncSettingsFormat::devicesHeader(3), QStringLiteral("Mes appareils (3)"));
    // Headers put the number in parentheses after a fixed plural, so 1 needs no singular form
    // here.
    EXPECT_EQ(SyncSettingsFormat::proposalsHeader(1), QStringLiteral("Serveurs SSH proposés par vos autres appareils (1)"));
}

// Compares the page's fingerprint with what ssh-keygen prints for freshly made keys, then checks
// that malformed text gives "?" instead of the hash of something else.
TEST(SyncSettingsFormat, FingerprintIsOpenSSHsForTheSameKey)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString key = dir.filePath(QStringLiteral("id"));
    for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
        SCOPED_TRACE(type);
        // The three types reuse one path, and ssh-keygen asks before overwriting a file. On the
        // first pass there is nothing to remove and the result is ignored.
        QFile::remove(key);
        QFile::remove(key + QStringLiteral(".pub"));
        ProcessRequest make;
        make.program = "/usr/bin/ssh-keygen";
        // The passphrase and the file are given as arguments, which leaves ssh-keygen no question
        // to wait on.
        make.arguments = {"-q", "-t", type, "-N", "", "-f", key.toStdString()};
        make.timeoutMs = 60000;
        ASSERT_TRUE(runProcess(make).succeeded());
        QFile pub(key + QStringLiteral(".pub"));
        ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
        // A .pub line reads "type base64 comment", so field 1 is the blob. value(1) gives an empty
        // string if the line is shorter, and the comparison then fails without an out-of-range
        // access.
        const QString blob = QString::fromLatin1(pub.readAll()).split(QLatin1Char(' ')).value(1);

        ProcessRequest print;
        print.program = "/usr/bin/ssh-keygen";
        // Naming the hash keeps the comparison independent of the tool's default.
        print.arguments = {"-l", "-E", "sha256", "-f", (key + QStringLiteral(".pub")).toStdString()};
        print.timeoutMs = 60000;
        const ProcessResult listed = runProcess(print);
        ASSERT_TRUE(listed.succeeded()) << listed.err;
        // The listing reads "bits SHA256:… comment (type)"; field 1 keeps its "SHA256:" prefix, so
        // the page's text must carry it too.
        const QString theirs = QString::fromStdString(listed.out).split(QLatin1Char(' ')).value(1);
        EXPECT_EQ(SyncSettingsFormat::fingerprint(blob), theirs);
    }
    // Qt's default base64 decoding skips characters it does not know, so the space here would
    // vanish and a fingerprint would come out for a blob nobody sent. The accented letter below
    // tests the same strictness outside ASCII.
    EXPECT_EQ(SyncSettingsFormat::fingerprint(QStringLiteral("AAAA C3Nz")), QStringLiteral("?"));
    EXPECT_EQ(SyncSettingsFormat::fingerprint(QStringLiteral("AAAAé")), QStringLiteral("?"));
    EXPECT_EQ(SyncSettingsFormat::fingerprint(QStringLiteral("AAA-_")), QStringLiteral("?")) << "base64url is not it";
}
