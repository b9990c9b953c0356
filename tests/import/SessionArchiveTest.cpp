/*
 * Exercises a session archive from end to end: sessions are built in memory, exported with make,
 * encoded as JSON, read back, then filtered against an existing store by newSessions. The function
 * lookup stands for the credential store on both sides, since export turns a credential id into
 * plain names and import compares by those same names. Refusals come in two kinds that the tests
 * keep apart: ArchiveError for a file rejected as a whole, and DecodeError for a recognised file
 * whose contents do not decode. Shared state is limited to the process-wide Clock, which one test
 * replaces and must put back.
 */
#include "import/SessionArchive.h"

#include "model/QtPrinters.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

namespace {

// Host and user are the same for each session made here, and the port follows from the type. Two
// calls with equal arguments therefore give sessions that newSessions treats as duplicates, and a
// test makes them differ by changing one field.
Session makeSession(const QString& name, const QString& folder = {}, SessionType type = SessionType::ssh)
{
    Session s;
    s.name = name;
    s.folder = folder;
    s.type = type;
    s.port = defaultPort(type);
    s.host = QStringLiteral("h.example");
    s.username = QStringLiteral("own");
    return s;
}

// The first three ids cover a full credential, one without a domain and one without a user name.
// kDeleted matches no branch of lookup, so it acts as a reference to a credential that is gone.
const QUuid kAdmin = QUuid::fromString(QStringLiteral("{11111111-1111-1111-1111-111111111111}"));
const QUuid kNoDomain = QUuid::fromString(QStringLiteral("{22222222-2222-2222-2222-222222222222}"));
const QUuid kNoName = QUuid::fromString(QStringLiteral("{33333333-3333-3333-3333-333333333333}"));
const QUuid kDeleted = QUuid::fromString(QStringLiteral("{44444444-4444-4444-4444-444444444444}"));

std::optional<ArchiveCredential> lookup(const QUuid& id)
{
    if (id == kAdmin)
        return ArchiveCredential{QStringLiteral("admin"), QStringLiteral("CORP")};
    if (id == kNoDomain)
        return ArchiveCredential{QStringLiteral("bob"), QString()};
    if (id == kNoName)
        return ArchiveCredential{QString(), QStringLiteral("DOM")};
    return std::nullopt;
}

QByteArray document(const nlohmann::json& object) { return QByteArray::fromStdString(object.dump()); }

// Built anew on each call, so a test can damage one key of its copy without touching the others.
// It holds exactly one session, the count that the reading tests expect.
nlohmann::json validDocument()
{
    return SessionArchive::make({makeSession("a")}, {}, lookup).toJson();
}

TEST(SessionArchive, ExportTakesCredentialNamesAndClearsReferences)
{
    struct Case {
        SessionType type;
        std::optional<QUuid> credential;
        QString user;
        QString domain;
    };
    // User name and domain follow different rules. A found credential replaces the user name even
    // with an empty one, so kNoName turns "own" into "". The domain changes only for an rdp
    // session and only when the credential has one: kNoDomain gives "bob" but leaves "own-domain".
    // An unknown id changes neither, like no id at all.
    const Case cases[] = {
        {SessionType::rdp, kAdmin, "admin", "CORP"},
        {SessionType::ssh, kAdmin, "admin", "own-domain"},
        {SessionType::rdp, kNoDomain, "bob", "own-domain"},
        {SessionType::rdp, kNoName, "", "DOM"},
        {SessionType::rdp, kDeleted, "own", "own-domain"},
        {SessionType::rdp, std::nullopt, "own", "own-domain"},
    };
    for (const Case& c : cases) {
        Session s = makeSession("s", {}, c.type);
        s.rdp.domain = "own-domain";
        s.credentialID = c.credential;
        // Set so that the check on the exported copy has a value to see cleared.
        s.lastUsed = QDateTime::currentDateTimeUtc();
        const SessionArchive archive = SessionArchive::make({s}, {}, lookup);
        ASSERT_EQ(archive.sessions.size(), 1);
        const Session& out = archive.sessions[0];
        EXPECT_EQ(out.username, c.user);
        EXPECT_EQ(out.rdp.domain, c.domain);
        EXPECT_FALSE(out.credentialID);
        EXPECT_FALSE(out.lastUsed);
        EXPECT_EQ(out.id, s.id);
        // The key names themselves must be absent from the text; a cleared field written out as
        // null would still fail here.
        const std::string text = archive.encode().toStdString();
        EXPECT_EQ(text.find("credentialID"), std::string::npos);
        EXPECT_EQ(text.find("lastUsed"), std::string::npos);
    }
}

TEST(SessionArchive, KeyPathsUnderHomeBecomeTildePaths)
{
    // The home directory is passed in, so the result does not depend on the account that runs the
    // test.
    const QString home = QStringLiteral("/home/zoe");
    struct Case {
        QString path;
        QString written;
    };
    // Only a path below the home directory is shortened. "/home/zoe2/key" begins with the same
    // characters but lies in another directory, so the match has to include the separator; the
    // home directory itself and a path already in tilde form stay as they are.
    const Case cases[] = {
        {"/home/zoe/.ssh/id_rsa", "~/.ssh/id_rsa"},
        {"/home/zoe", "/home/zoe"},
        {"/home/zoe2/key", "/home/zoe2/key"},
        {"/etc/ssh/key", "/etc/ssh/key"},
        {"~/.ssh/k", "~/.ssh/k"},
    };
    for (const Case& c : cases) {
        Session s = makeSession("s", {}, SessionType::sftp);
        s.ssh.privateKeyPath = c.path;
        EXPECT_EQ(SessionArchive::make({s}, {}, lookup, home).sessions[0].ssh.privateKeyPath, c.written);
    }
}

TEST(SessionArchive, ExportOrderAndFolderList)
{
    // Sessions are sorted by folder, then by name, with the root's empty folder first. Folder
    // order is case-sensitive: "Z" comes before "a", and "A" and "a" remain two folders.
    const QList<Session> sessions = {makeSession("beta", "A"), makeSession("x", "a"), makeSession("Alpha", "A"),
                                     makeSession("root", ""), makeSession("z", "Z"), makeSession("c", "C")};
    const SessionArchive archive = SessionArchive::make(sessions, {"B", "A"}, lookup);
    QStringList order;
    for (const Session& s : archive.sessions)
        order << s.folder + "/" + s.name;
    EXPECT_EQ(order, (QStringList{"/root", "A/Alpha", "A/beta", "C/c", "Z/z", "a/x"}));
    // The list merges the folders passed in with those the sessions use. "A" comes from both sides
    // but appears once, "B" is kept although it holds no session, and the root's empty name is
    // left out.
    EXPECT_EQ(archive.folders, (QStringList{"A", "B", "C", "Z", "a"}));
}

TEST(SessionArchive, FileHasTheSixKeysAndReadsBack)
{
    // The 700 milliseconds must not reach the file: exportedAt is written to the whole second.
    ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 30, 0, 700), Qt::UTC));
    Clock::setShared(&clock);
    const SessionArchive archive = SessionArchive::make({makeSession("a", "F")}, {}, lookup);
    // The clock is a local object, so the shared pointer has to be reset before it goes out of
    // scope. Resetting it before encode also shows that the export time is fixed in make.
    Clock::setShared(nullptr);
    const nlohmann::json json = nlohmann::json::parse(archive.encode().toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, _] : json.items())
        keys.push_back(key);
    // The JSON library keeps object keys sorted, so this list is alphabetical whatever order they
    // were written in.
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "exportedAt", "folders", "format", "sessions", "version"}));
    EXPECT_EQ(json["exportedAt"], "2026-03-01T09:30:00Z");
    EXPECT_EQ(json["format"], "kolvenmark-sessions");
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(SessionArchive::read(archive.encode()), archive);
}

TEST(SessionArchive, ReadRefusesBeforeDecoding)
{
    // Gives the kind of refusal, or nothing after a DecodeError, which then fails the comparison
    // with an expected kind. An accepted document is recorded as a failure on the spot.
    auto kindOf = [](const QByteArray& bytes) -> std::optional<ArchiveError::Kind> {
        try {
            SessionArchive::read(bytes);
        } catch (const ArchiveError& e) {
            return e.kind();
        } catch (const DecodeError&) {
            return std::nullopt;
        }
        ADD_FAILURE() << "accepted: " << bytes.left(80).toStdString();
        return std::nullopt;
    };
    using K = ArchiveError::Kind;
    nlohmann::json upper = validDocument();
    upper["format"] = "KOLVENMARK-SESSIONS";
    nlohmann::json numeric = validDocument();
    numeric["format"] = 5;
    nlohmann::json noFormat = validDocument();
    noFormat.erase("format");
    nlohmann::json textVersion = validDocument();
    textVersion["version"] = "1";
    nlohmann::json newer = validDocument();
    newer["version"] = 2;
    // A newer version wins over a body this version could not read.
    newer["sessions"] = "later";

    EXPECT_EQ(kindOf("[1,2]"), K::notAnArchive);
    EXPECT_EQ(kindOf("hello"), K::notAnArchive);
    EXPECT_EQ(kindOf(document(numeric)), K::notAnArchive);
    EXPECT_EQ(kindOf(document(noFormat)), K::notAnArchive);
    EXPECT_EQ(kindOf(document(upper)), K::notAnArchive);
    EXPECT_EQ(kindOf(document(textVersion)), K::notAnArchive);
    EXPECT_EQ(kindOf(document(newer)), K::newerVersion);
    // One byte over the limit. Blanks alone would be no archive either, so tooLarge shows that
    // size is judged before content.
    EXPECT_EQ(kindOf(QByteArray(20'000'001, ' ')), K::tooLarge);

    try {
        SessionArchive::read(document(newer));
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Ce fichier vient d'une version plus récente de Kolvenmark (format 2). "
                                              "Mettez l'application à jour pour l'ouvrir."));
    }
}

TEST(SessionArchive, SizeLimitIsInclusive)
{
    // Exactly 20,000,000 bytes: a valid document padded with spaces is parsed.
    QByteArray bytes = document(validDocument());
    // JSON allows blanks after the document, so padding changes the size and not the meaning: a
    // 300-byte document would get 19,999,700 spaces.
    bytes.append(QByteArray(SessionArchive::kMaxBytes - bytes.size(), ' '));
    ASSERT_EQ(bytes.size(), 20'000'000);
    EXPECT_EQ(SessionArchive::read(bytes).sessions.size(), 1);
}

TEST(SessionArchive, BodyFailuresAreDecodeErrors)
{
    // An absent version is a decoding failure, whereas a version of the wrong type, tested above,
    // means the file is no archive.
    nlohmann::json noVersion = validDocument();
    noVersion.erase("version");
    nlohmann::json badDate = validDocument();
    badDate["exportedAt"] = "1 mars 2026";
    nlohmann::json badSession = validDocument();
    badSession["sessions"] = nlohmann::json::array({42});
    nlohmann::json noApp = validDocument();
    noApp.erase("app");
    for (const auto& doc : {noVersion, badDate, badSession, noApp}) {
        try {
            SessionArchive::read(document(doc));
            ADD_FAILURE() << doc.dump();
        } catch (const DecodeError& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
    // A second format name is accepted beside the one that make writes, so files carrying it have
    // to stay readable.
    nlohmann::json earlier = validDocument();
    earlier["format"] = "ostrandine-sessions";
    EXPECT_EQ(SessionArchive::read(document(earlier)).sessions.size(), 1);
}

TEST(SessionArchive, ReadFileJudgesSizeFirstAndRefusesNonRegularFiles)
{
    QTemporaryDir dir;
    const QString big = dir.filePath("big.kolvenmark");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Sparse: its size is seen without anything being read.
    ASSERT_TRUE(f.resize(20'000'001));
    f.close();
    EXPECT_THROW(SessionArchive::readFile(big), ArchiveError);

    const QString fifo = dir.filePath("pipe.kolvenmark");
    // Opening a pipe for reading normally blocks until a writer appears. The refusal has to come
    // without such a wait, or this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(SessionArchive::readFile(fifo), Error);
    EXPECT_THROW(SessionArchive::readFile(dir.filePath("missing.kolvenmark")), FileError);
}

TEST(SessionArchive, NewSessionsSkipsDuplicatesOfStoreAndFile)
{
    // Sessions a, c and e are skipped: a equals the stored "web" once its credential is resolved
    // to "admin", c differs from the stored "db" only in its notes, which do not count, and e
    // repeats d. The others stay because b differs in letter case and f in port.
    Session stored = makeSession("web", "Prod");
    stored.credentialID = kAdmin;    // compared as user "admin"
    stored.username = "ignored";
    Session notes = makeSession("db", "Prod");

    SessionArchive archive;
    Session a = makeSession("web", "Prod");
    a.username = "admin";
    Session b = makeSession("WEB", "Prod");
    b.username = "admin";
    Session c = makeSession("db", "Prod");
    c.notes = "other notes";
    Session d = makeSession("new", "Prod");
    d.credentialID = kAdmin;
    d.lastUsed = QDateTime::currentDateTimeUtc().addDays(-1);
    Session e = d;  // second identical session in the same file
    Session f = makeSession("new", "Prod");
    f.port = 2222;
    archive.sessions = {a, b, c, d, e, f};

    const auto picked = archive.newSessions({stored, notes}, lookup);
    EXPECT_EQ(picked.skipped, 3);
    QStringList names;
    for (const Session& s : picked.add) {
        names << s.name + ":" + QString::number(s.port);
        EXPECT_FALSE(s.credentialID);
        // Added sessions get fresh ids, so none can collide with an id carried by the file.
        for (const Session& original : archive.sessions)
            EXPECT_NE(s.id, original.id);
    }
    EXPECT_EQ(names, (QStringList{"WEB:22", "new:22", "new:2222"}));
    // Export clears the last use, but a date present in the archive survives import; index 1 is d.
    EXPECT_TRUE(picked.add[1].lastUsed);
}

TEST(SessionArchive, ImportIntoAnotherStoreKeepsEverythingButIdsAndCredentials)
{
    Session full = makeSession("full", "A/B", SessionType::rdp);
    full.notes = "deux\nlignes";
    full.rdp.gateway = "gw.example";
    full.rdp.sharedFolders = {"~/Partage"};
    full.ssh.jumpHost = "root@jump:2222";
    full.icon = "server.rack";
    full.iconTint = SessionTint::red;
    full.startupMacroDelay = 7.5;
    full.credentialID = kAdmin;
    const SessionArchive archive = SessionArchive::read(SessionArchive::make({full}, {}, lookup).encode());
    const auto picked = archive.newSessions({}, lookup);
    ASSERT_EQ(picked.add.size(), 1);
    // Starts as a full copy, so a field lost in encoding, reading or picking shows up as a
    // difference. Only the id and what the credential resolves to are adjusted. The jump host must
    // survive although the session is of type rdp.
    Session expected = full;
    expected.id = picked.add[0].id;
    expected.credentialID.reset();
    expected.username = "admin";
    expected.rdp.domain = "CORP";
    EXPECT_EQ(picked.add[0], expected);
    EXPECT_NE(picked.add[0].id, full.id);
}

TEST(SessionArchive, ExportThenImportIntoTheSameStoreAddsNothing)
{
    QList<Session> store;
    for (int i = 0; i < 3000; ++i) {
        Session s = makeSession(QStringLiteral("s%1").arg(i), QStringLiteral("F%1").arg(i % 7));
        // Every fifth session, 600 in all, refers to a credential, while its archived copy holds
        // the plain name "admin". They match only if newSessions resolves the stored side through
        // lookup.
        if (i % 5 == 0)
            s.credentialID = kAdmin;
        store << s;
    }
    const SessionArchive archive = SessionArchive::read(SessionArchive::make(store, {}, lookup).encode());
    const auto picked = archive.newSessions(store, lookup);
    EXPECT_TRUE(picked.add.isEmpty());
    EXPECT_EQ(picked.skipped, 3000);
}

} // namespace
