/*
 * Checks the rules that RDPController offers as static functions, without a connection or a fake
 * layer: the desktop size asked for, the list of shared folders, and the French texts for a
 * session that failed or ended. The size and text tests are tables run through one loop, with the
 * row named on failure. serverClosure() answers for a few known server reasons and otherwise gives
 * no value, while friendlyError() weighs code, name, message, address and whether the session was
 * open.
 */
#include "rdp/RDPController.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {
// Paths become file URLs, the form shareList() takes; the expected lists then hold plain local
// paths again.
QList<QUrl> urls(const QStringList& paths)
{
    QList<QUrl> list;
    for (const QString& path : paths)
        list.append(QUrl::fromLocalFile(path));
    return list;
}
} // namespace

TEST(RDPConnectionSize, FitWindowFixedAndBounds)
{
    // View and scale count for fitWindow alone. With a fixed resolution, a view of 300 by 200 at
    // scale 2 still gives 1280 by 1024, but an odd size is evened there too.
    struct Case {
        QString resolution;
        QSizeF view;
        int scale;
        QSize expected;
    };
    // A side loses its fraction, goes down to an even number and is kept between the minimum of
    // 640 by 480 and the maximum of 8192: 1001.5 gives 1000, or 2002 at scale 2. In the row with
    // 4096 by 8193 at scale 2, one side lands exactly on the maximum and the other, 16386, is cut
    // to it.
    const Case cases[] = {
        {"fitWindow", {1001.5, 700.7}, 1, {1000, 700}},
        {"fitWindow", {1001.5, 700.7}, 2, {2002, 1400}},
        {"fitWindow", {300, 200}, 1, {640, 480}},
        {"fitWindow", {9000, 9000}, 1, {8192, 8192}},
        {"fitWindow", {4096, 8193}, 2, {8192, 8192}},
        {"1280x1024", {300, 200}, 2, {1280, 1024}},
        {"1281x767", {3000, 2000}, 1, {1280, 766}},
        {"8193x8191", {0, 0}, 1, {8192, 8190}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RDPController::connectionSize(RDPResolution{c.resolution}, c.view, c.scale), c.expected)
            << c.resolution.toStdString() << " " << c.view.width() << "x" << c.view.height() << " @" << c.scale;
}

TEST(RDPShareList, NamesAreShortAsciiAndUniqueWithoutRegardToCase)
{
    EXPECT_EQ(RDPController::shareList({}), QString());
    // A name has at most seven characters, so the number replaces the end of a full stem: Projets
    // becomes Projet2. Numbering starts at 2, as the first folder keeps the bare stem.
    EXPECT_EQ(RDPController::shareList(urls({"/a/Projets", "/b/Projets", "/c/Projets"})),
              "Projets\t/a/Projets\nProjet2\t/b/Projets\nProjet3\t/c/Projets");
    // The two names clash although their case differs. A stem of four characters has room, so the
    // 2 is appended.
    EXPECT_EQ(RDPController::shareList(urls({"/x/Data", "/y/data"})), "Data\t/x/Data\ndata2\t/y/data");
    // Characters other than ASCII letters and digits are dropped from the name, while the path
    // stays as it was. Where nothing is left, the name falls back to Mac, which is numbered like
    // any other duplicate.
    EXPECT_EQ(RDPController::shareList(urls({"/x/été", "/x/中文", "/x/..."})).split('\n'),
              (QStringList{"t\t/x/été", "Mac\t/x/中文", "Mac2\t/x/..."}));
    EXPECT_EQ(RDPController::shareList(urls({"/x/Documents-2024"})), "Documen\t/x/Documents-2024");
}

// A path with a TAB or a line break would, stripped of it, name another folder: it is not shared.
TEST(RDPShareList, PathsWithTabsOrLineBreaksAreLeftOut)
{
    // U+2028 is a line separator but neither \n nor \r, so looking for those two alone would let
    // the third path through.
    const QString list = RDPController::shareList(
        urls({"/x/a\tb", "/x/c\nd", QStringLiteral("/x/e") + QChar(0x2028) + "f", "/x/ok"}));
    EXPECT_EQ(list, "ok\t/x/ok");
}

// Eleven folders of one stem used to loop for ever; after the one-digit names come two digits.
TEST(RDPShareList, ManyFoldersOfOneStemEndAndStayUnique)
{
    QStringList paths;
    // 120 folders are more than the 111 names available: nine are left out and the call still has
    // to end.
    for (int i = 0; i < 120; ++i)
        paths.append(QStringLiteral("/d%1/Projets").arg(i));
    const QStringList lines = RDPController::shareList(urls(paths)).split('\n');
    ASSERT_EQ(lines.size(), 111);  // the stem, ten one-digit and a hundred two-digit names
    QSet<QString> names;
    for (const QString& line : lines) {
        const QString name = line.section('\t', 0, 0);
        EXPECT_LE(name.size(), 7) << name.toStdString();
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]+$").match(name).hasMatch()) << name.toStdString();
        // Lower case makes names that differ in case alone count as one, so the size comparison
        // below catches them too.
        names.insert(name.toLower());
    }
    EXPECT_EQ(names.size(), lines.size());
    // The one-digit round starts at 2 and ends with 1, so index 10 holds its last name. The next
    // name gives up another letter for two digits and starts at 00.
    EXPECT_EQ(lines[10].section('\t', 0, 0), "Projet1");
    EXPECT_EQ(lines[11].section('\t', 0, 0), "Proje00");
}

TEST(RDPServerClosure, KnownServerEndsOnlyWithTheirPrefix)
{
    // Names match in either case, but the ERRINFO_ prefix is required.
    // ERRINFO_SERVER_DENIED_CONNECTION has no value here, as its text comes from friendlyError().
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {"ERRINFO_LOGOFF_BY_USER", "La session a été fermée sur le serveur (fermeture de session de l'utilisateur)."},
        {"errinfo_logoff_by_user", "La session a été fermée sur le serveur (fermeture de session de l'utilisateur)."},
        {"ERRINFO_RPC_INITIATED_DISCONNECT_BY_USER", "La session a été déconnectée depuis le serveur."},
        {"ERRINFO_RPC_INITIATED_DISCONNECT", "La session a été déconnectée par un outil d'administration du serveur."},
        {"ERRINFO_RPC_INITIATED_LOGOFF", "La session a été fermée par un outil d'administration du serveur."},
        {"ERRINFO_IDLE_TIMEOUT", "La session a été fermée après une période d'inactivité (réglage du serveur)."},
        {"ERRINFO_LOGON_TIMEOUT", "La durée maximale de session fixée par le serveur est atteinte."},
        {"ERRINFO_DISCONNECTED_BY_OTHERCONNECTION", "Une autre connexion a repris cette session : vous avez été déconnecté."},
        {"LOGOFF_BY_USER", std::nullopt},
        {"ERRINFO_SERVER_DENIED_CONNECTION", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(RDPController::serverClosure(name), text) << name.value_or("(none)").toStdString();
}

TEST(RDPFriendlyError, RowsInOrderThenTextThenName)
{
    struct Case {
        quint32 code;
        std::optional<QString> name, message, target, gateway;
        std::optional<QString> expected;
    };
    // The address is the target as dialled, with port 3390; the 3389 in the advice is the number
    // passed apart from it.
    const QString noAnswer = "127.0.0.1:3390 ne répond pas. Vérifiez que l'appareil est allumé, que le Bureau à "
                             "distance (RDP) y est activé et que le port 3389 n'est pas filtré.";
    // Code 0 gives no text, even with an error name, save for ERRINFO_SUCCESS. With another code a
    // known name wins over the message, and the TLS text ends with the message or, without one,
    // the name. A gateway takes the place of the target in the no-answer text. An unknown name
    // falls back to the message, then to the name itself.
    const Case cases[] = {
        {0, "ERRCONNECT_LOGON_FAILURE", std::nullopt, {}, {}, std::nullopt},
        // Dropped without an error code: FreeRDP's "Success." is never the reason shown.
        {0, "ERRINFO_SUCCESS", "Success.", {}, {},
         "La connexion au serveur a été coupée, sans code d'erreur. Reconnectez-vous pour reprendre la session."},
        {5, std::nullopt, std::nullopt, {}, {}, std::nullopt},
        {5, "ERRCONNECT_LOGON_FAILURE", "x", {}, {}, "Identifiants refusés par le serveur."},
        {5, "errconnect_connect_cancelled", {}, {}, {}, "Connexion annulée."},
        {5, "ERRCONNECT_DNS_NAME_NOT_FOUND", {}, {}, {}, "Nom de serveur introuvable."},
        {5, "ERRCONNECT_TLS_CONNECT_FAILED", "échec", {}, {}, "Échec de la négociation TLS : échec"},
        {5, "ERRCONNECT_TLS_CONNECT_FAILED", {}, {}, {}, "Échec de la négociation TLS : ERRCONNECT_TLS_CONNECT_FAILED"},
        {5, "ERRCONNECT_CONNECT_TRANSPORT_FAILED", "t", "127.0.0.1:3390", {}, noAnswer},
        {5, "ERRCONNECT_CONNECT_FAILED", {}, {}, {},
         "Le serveur ne répond pas. Vérifiez que l'appareil est allumé, que le Bureau à distance (RDP) y est activé "
         "et que le port 3389 n'est pas filtré."},
        {5, "ERRCONNECT_CONNECT_FAILED", {}, "h:1", "gw:443",
         "La passerelle RD gw:443 ne répond pas, ou n'a pas pu joindre le serveur. Vérifiez son adresse, votre "
         "connexion, puis que le serveur est joignable depuis la passerelle."},
        {5, "ERRINFO_SERVER_INSUFFICIENT_PRIVILEGES", {}, {}, {},
         "Ce compte n'a pas le droit d'ouvrir une session à distance sur ce serveur (groupe « Utilisateurs du Bureau "
         "à distance »)."},
        {5, "ERRINFO_SERVER_DENIED_CONNECTION", {}, {}, {}, "Le serveur a refusé la connexion."},
        {5, "ERRCONNECT_PASSWORD_MUST_CHANGE", {}, {}, {}, "Le mot de passe a expiré ou doit être changé."},
        {5, "Some_Other", "Le texte", {}, {}, "Le texte"},
        {5, "Some_Other", {}, {}, {}, "Some_Other"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RDPController::friendlyError(c.code, c.name, c.message, c.target, c.gateway, 3389), c.expected)
            << c.name.value_or("(none)").toStdString();
}

// A server that answered and then went away (xrdp stopped or killed under an open session) cut the
// session: it is not said not to answer. Other reasons read as before.
TEST(RDPFriendlyError, ATransportFailureOfAnOpenSessionIsACut)
{
    // The last argument, true here and left at its default in the table above, says that the
    // session had been open. It changes the transport failures even behind a gateway: the gw:443
    // row speaks of the server. A refused logon keeps its usual text.
    const struct {
        const char* name;
        std::optional<QString> target, gateway;
        std::optional<QString> expected;
    } cases[] = {
        {"ERRCONNECT_CONNECT_TRANSPORT_FAILED", "10.0.0.5:3389", {},
         "La session a été coupée : 10.0.0.5:3389 a fermé la connexion ou le réseau est tombé. Reconnectez-vous pour "
         "la reprendre."},
        {"ERRCONNECT_CONNECT_FAILED", {}, "gw:443",
         "La session a été coupée : le serveur a fermé la connexion ou le réseau est tombé. Reconnectez-vous pour la "
         "reprendre."},
        {"ERRCONNECT_LOGON_FAILURE", "h:1", {}, "Identifiants refusés par le serveur."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RDPController::friendlyError(5, QString::fromLatin1(c.name), std::nullopt, c.target, c.gateway, 3389, true),
                  c.expected)
            << c.name;
}
