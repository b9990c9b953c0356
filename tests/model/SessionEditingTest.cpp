// The rules of the session editor, without its widgets: type changes, validity, the saved form,
// S3 presets and the HTTPS switch, anti-idle, shared folders, key paths, serial devices, and the
// texts that follow the values.
#include "QtPrinters.h"
#include "model/SessionEditing.h"
#include "model/SessionStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

namespace {

// Only the type and the port are set; the rest keeps the defaults of Session, so the host stays
// empty until a test fills it. Passing the port separately lets a case pair a type with a port
// that is not its own, such as ssh with 2222.
Session typed(SessionType type, qint64 port)
{
    Session s;
    s.type = type;
    s.port = port;
    return s;
}

// Credential source whose list the test fills by hand. Only credentials() is overridden, so the
// lookup by id that the tests call is the base class's own, run over this list.
class FixedCredentials : public CredentialChoices {
public:
    QList<CredentialChoice> list;
    QList<CredentialChoice> credentials() const override { return list; }
};

} // namespace

// The port moves along with the type only while it equals the default of the type being left. 22
// under ssh becomes 23 under telnet, while 2222 is nobody's default here and survives each step.
TEST(SessionEditing, PortFollowsTheTypeOnlyFromItsDefault)
{
    // Each step: the type chosen, then the port expected.
    const struct {
        const char* what;
        SessionType start;
        qint64 port;
        // Steps are cumulative: each one starts from the type and port the step before it left
        // behind, so their order is part of the case.
        QList<std::pair<SessionType, qint64>> steps;
    } cases[] = {
        {"default ports follow",
         SessionType::ssh,
         22,
         {{SessionType::telnet, 23}, {SessionType::serial, 115200}, {SessionType::ssh, 22}, {SessionType::rdp, 3389},
          {SessionType::s3, 443}, {SessionType::sftp, 22}, {SessionType::mosh, 22}}},
        {"a changed port stays",
         SessionType::ssh,
         2222,
         {{SessionType::telnet, 2222}, {SessionType::serial, 2222}, {SessionType::browser, 2222}, {SessionType::ssh, 2222}}},
        {"0 stays 0 for the browser, then ssh's own",
         SessionType::shell,
         0,
         {{SessionType::browser, 0}, {SessionType::shell, 0}, {SessionType::ssh, 22}}},
        {"a speed that is no default stays",
         SessionType::serial,
         9600,
         {{SessionType::ssh, 9600}}},
        {"the same type changes nothing", SessionType::vnc, 5901, {{SessionType::vnc, 5901}}},
    };
    for (const auto& c : cases) {
        // One editor serves the whole row. In the row that starts at 0, shell and browser both
        // have 0 as their default, so the port stays 0 until ssh brings 22. In the speed row,
        // serial's default is 115200, so 9600 counts as typed by the user and is carried over to
        // ssh.
        SessionEditing editing(typed(c.start, c.port), true);
        // Filled so that a type change that reset more than the port would show in the checks
        // after the loop.
        editing.session.host = "h";
        editing.session.username = "u";
        for (const auto& [type, port] : c.steps) {
            editing.changeType(type);
            EXPECT_EQ(editing.session.type, type) << c.what;
            EXPECT_EQ(editing.session.port, port) << c.what << " → " << toString(type).toStdString();
        }
        EXPECT_EQ(editing.session.host, "h") << "nothing else changes";
        EXPECT_EQ(editing.session.username, "u");
    }
}

// With the port held at its default, the host alone decides. A shell needs none; the other types
// listed need at least one character that is not a space or a tab, so " srv " passes and "  \t "
// does not.
TEST(SessionEditing, Validity)
{
    const struct {
        SessionType type;
        const char* host;
        bool valid;
    } cases[] = {
        {SessionType::shell, "", true},
        {SessionType::shell, "   ", true},
        {SessionType::ssh, "srv", true},
        {SessionType::ssh, "", false},
        {SessionType::ssh, "  \t ", false},
        {SessionType::rdp, " srv ", true},
        {SessionType::serial, "", false},
        {SessionType::serial, "/dev/ttyUSB0", true},
        {SessionType::browser, "", false},
        {SessionType::s3, "", false},
        // Only spaces and tabs are blanks here: a no-break space is a character like any other.
        {SessionType::ssh, "\u00A0", true},
    };
    for (const auto& c : cases) {
        // The default port of each type keeps the port rules out of the result, so a refusal here
        // can only come from the host.
        SessionEditing editing(typed(c.type, defaultPort(c.type)), true);
        // The no-break space is more than one byte in UTF-8; decoding the bytes as UTF-8 makes it
        // one character again before the blank test sees it.
        editing.session.host = QString::fromUtf8(c.host);
        EXPECT_EQ(editing.isValid(), c.valid) << toString(c.type).toStdString() << " «" << c.host << "»";
    }
}

// What the editor refuses is what opening refuses: the gate's field and words, before anything
// is stored, synced or exported.
TEST(SessionEditing, TheGateOfOpeningDecidesWhatMayBeSaved)
{
    // The rows probe both ends of the port range: 65535 is accepted, 70000 and -1 are refused, and
    // 0 is accepted as the usual port. The field named in the refusal follows the type: the same
    // empty host is reported as Hôte for ssh, Adresse for browser, Port série for serial and Point
    // d'accès for s3. A shell is accepted whatever its host text says.
    const struct {
        const char* what;
        SessionType type;
        const char* host;
        qint64 port;
        const char* field; // empty: may be saved
    } cases[] = {
        {"option as host", SessionType::ssh, "-oProxyCommand=touch /tmp/x", 22, "Hôte"},
        {"option after blanks", SessionType::sftp, "  -oProxyCommand=x", 22, "Hôte"},
        {"no port like it", SessionType::ssh, "srv", 70000, "Port"},
        {"negative port", SessionType::telnet, "srv", -1, "Port"},
        {"last port", SessionType::rdp, "srv", 65535, ""},
        {"usual port", SessionType::vnc, "srv", 0, ""},
        {"empty host", SessionType::ssh, "", 22, "Hôte"},
        {"empty address", SessionType::browser, " ", 0, "Adresse"},
        {"empty device", SessionType::serial, "", 115200, "Port série"},
        {"empty endpoint", SessionType::s3, "", 443, "Point d'accès"},
        {"windows device", SessionType::serial, "COM3", 9600, "Port série"},
        {"local shell", SessionType::shell, "; rm -rf ~", 0, ""},
    };
    for (const auto& c : cases) {
        SessionEditing editing(typed(c.type, c.port), true);
        editing.session.host = QString::fromUtf8(c.host);
        const std::optional<SessionEditing::Problem> problem = editing.problem();
        // The two answers must agree in each row, accepted or refused: valid exactly when there is
        // no problem to report.
        EXPECT_EQ(editing.isValid(), !problem) << c.what;
        // An accepted row ends here, because the checks below read through the optional, which is
        // empty in that case.
        if (!*c.field) {
            // The message is read only when there is one, so that a wrong refusal shows its own
            // words in the test output.
            EXPECT_FALSE(problem) << c.what << ": " << (problem ? problem->message.toStdString() : "");
            continue;
        }
        // A fatal check is needed: going on with an empty optional would make the next lines
        // dereference nothing.
        ASSERT_TRUE(problem) << c.what;
        EXPECT_EQ(problem->field, QString::fromUtf8(c.field)) << c.what;
        EXPECT_FALSE(problem->message.isEmpty()) << c.what;
    }
    SessionEditing port(typed(SessionType::ssh, 70000), true);
    // With a usable host, the port is the only thing left to refuse, so the exact sentence can be
    // compared. It quotes the refused number and the range.
    port.session.host = QStringLiteral("srv");
    EXPECT_EQ(port.problem()->message, QStringLiteral("Le port 70000 n'existe pas : un port va de 1 à 65535."));
    // Here the port is fine and the host was never filled, so the sentence about the missing field
    // is the one expected.
    SessionEditing empty(typed(SessionType::ssh, 22), true);
    EXPECT_EQ(empty.problem()->message, QStringLiteral("« Hôte » est à remplir pour enregistrer la session."));
}

// Saving cleans up the folder in the stored copy only. " Prod / /Web " loses the blanks around
// each part and the part made only of blanks, which leaves "Prod/Web"; name and host go in with
// their blanks.
TEST(SessionEditing, SaveNormalisesTheFolderOnlyAndReportsAFailedWrite)
{
    QTemporaryDir dir;
    SessionStore store(dir.path());
    Session s = typed(SessionType::ssh, 22);
    s.name = "  Web 1 ";
    s.host = " srv ";
    s.folder = " Prod / /Web ";
    // The editor works on its own copy, so s keeps its first values and can be used again for the
    // failing store further down.
    SessionEditing editing(s, true);
    ASSERT_TRUE(editing.save(store));
    ASSERT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(store.sessions()[0].folder, "Prod/Web");
    EXPECT_EQ(store.sessions()[0].name, "  Web 1 ") << "stored as typed";
    EXPECT_EQ(store.sessions()[0].host, " srv ");
    // Saving a session also makes its folder known to the store, under the cleaned name.
    EXPECT_TRUE(store.folders().contains("Prod/Web"));
    EXPECT_EQ(editing.session.folder, " Prod / /Web ") << "the edited copy is not changed by saving";

    // Saving the same id again replaces it.
    editing.session.name = "Web 2";
    ASSERT_TRUE(editing.save(store));
    // Still one session: the second save went to the same id with another name, so it must not add
    // an entry.
    ASSERT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(store.sessions()[0].name, "Web 2");

    // A store that cannot write says so; the editor shows it.
    QTemporaryDir blocked;
    // A plain file takes the place where the store expects its folder. Nothing can be created
    // beneath a file, so the write fails even for a user whom permission bits would not stop.
    QFile blocker(blocked.path() + "/data");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // Closing it leaves an empty file on the disk, and its mere presence is enough to block the
    // store.
    blocker.close();
    SessionStore unwritable(blocked.path() + "/data");
    // save() answers false and leaves the reason in the store's lastError(). Only the start of
    // that text is compared, so the rest may vary.
    EXPECT_FALSE(SessionEditing(s, true).save(unwritable));
    EXPECT_TRUE(unwritable.lastError().startsWith("Enregistrement des sessions impossible : "))
        << unwritable.lastError().toStdString();
}

// A preset describes the service: host, port, region, HTTPS and addressing. What belongs to the
// user, such as the name, the account, the bucket and the credential, must come through unchanged.
TEST(SessionEditing, S3PresetsFillTheEndpointOnly)
{
    const auto& presets = SessionEditing::s3Presets();
    // The count is checked fatally because the loop reads the expected table with the index of the
    // presets; a ninth preset without its row would read past the end of that table.
    ASSERT_EQ(presets.size(), 8);
    const struct {
        const char* name;
        const char* region;
        bool secure;
        qint64 port;
        S3Addressing addressing;
        bool emptyHost;
    } expected[] = {
        {"Amazon S3", "us-east-1", true, 443, S3Addressing::automatic, false},
        {"MinIO ou NAS sur le réseau local", "us-east-1", false, 9000, S3Addressing::path, true},
        {"Cloudflare R2 (remplacer ID_DU_COMPTE)", "auto", true, 443, S3Addressing::path, false},
        {"Backblaze B2", "eu-central-003", true, 443, S3Addressing::path, false},
        {"Wasabi", "eu-central-1", true, 443, S3Addressing::path, false},
        {"DigitalOcean Spaces", "fra1", true, 443, S3Addressing::virtualHosted, false},
        {"Scaleway Object Storage", "fr-par", true, 443, S3Addressing::path, false},
        {"OVHcloud Object Storage", "gra", true, 443, S3Addressing::path, false},
    };
    // Presets and rows are matched by position, so a new or moved preset needs its row at the same
    // place.
    for (qsizetype i = 0; i < presets.size(); ++i) {
        const auto& e = expected[i];
        // Adds the preset's name to any failure in this pass, so the checks below need not repeat
        // it.
        SCOPED_TRACE(e.name);
        EXPECT_EQ(presets[i].name, QString::fromUtf8(e.name));
        Session s = typed(SessionType::s3, 443);
        // These four values are set to something recognisable before the preset is applied; had
        // they been left at their defaults, a preset that cleared them could go unnoticed.
        s.name = "Sauvegardes";
        s.username = "AKIA";
        s.s3.bucket = "b/prefix";
        s.credentialID = QUuid::createUuid();
        SessionEditing editing(s, false);
        editing.applyPreset(presets[i]);
        EXPECT_EQ(editing.session.s3.region, QString::fromUtf8(e.region));
        EXPECT_EQ(editing.session.s3.secure, e.secure);
        EXPECT_EQ(editing.session.port, e.port);
        EXPECT_EQ(editing.session.s3.addressing, e.addressing);
        // Only the local network preset leaves the host for the user to type, since no common name
        // exists for it.
        EXPECT_EQ(editing.session.host.isEmpty(), e.emptyHost);
        if (!e.emptyHost) {
            EXPECT_FALSE(editing.session.host.contains('/')) << "a host, not an address";
        }
        EXPECT_EQ(editing.session.name, s.name) << "kept";
        EXPECT_EQ(editing.session.username, s.username);
        EXPECT_EQ(editing.session.s3.bucket, s.s3.bucket);
        EXPECT_EQ(editing.session.credentialID, s.credentialID);
    }
    // Index 2 is the Cloudflare row of the table above, so reordering the presets means changing
    // this index too.
    EXPECT_TRUE(presets[2].host.startsWith("ID_DU_COMPTE.")) << "the account placeholder is the first label";
}

// Only the pair 443 and 80 moves: off turns 443 into 80, on turns 80 into 443. A port that already
// suits the new state stays, and so does any other, such as 9000 or 8443.
TEST(SessionEditing, HttpsSwitchMovesOnlyTheWebPorts)
{
    const struct {
        qint64 port;
        bool turnOn;
        qint64 expected;
    } cases[] = {
        {443, false, 80}, {80, true, 443}, {443, true, 443}, {80, false, 80},
        {9000, false, 9000}, {9000, true, 9000}, {8443, false, 8443},
    };
    for (const auto& c : cases) {
        SessionEditing editing(typed(SessionType::s3, c.port), false);
        // Starting from the opposite state makes the call a real switch; otherwise the check on
        // secure could pass without the setter doing anything.
        editing.session.s3.secure = !c.turnOn;
        editing.setS3Secure(c.turnOn);
        EXPECT_EQ(editing.session.s3.secure, c.turnOn);
        EXPECT_EQ(editing.session.port, c.expected) << c.port << (c.turnOn ? " on" : " off");
    }
    // Round trip from 443.
    SessionEditing editing(typed(SessionType::s3, 443), false);
    // 443 goes to 80 and back to 443. No memory of the first port is needed, because 80 itself
    // leads to 443 when HTTPS is switched on.
    editing.setS3Secure(false);
    editing.setS3Secure(true);
    EXPECT_EQ(editing.session.port, 443);
}

TEST(SessionEditing, AntiIdleIsTrueOrAbsent)
{
    // The stored value has three states. Absent and false both read as off, yet only absent and
    // true are ever left behind by the setter.
    for (const std::optional<bool> stored : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        Session s = typed(SessionType::rdp, 3389);
        s.rdp.antiIdle = stored;
        SessionEditing editing(s, false);
        EXPECT_EQ(editing.antiIdle(), stored.value_or(false));
        editing.setAntiIdle(true);
        EXPECT_EQ(editing.session.rdp.antiIdle, std::optional<bool>(true));
        editing.setAntiIdle(false);
        EXPECT_EQ(editing.session.rdp.antiIdle, std::nullopt) << "off stores no value, never false";
    }
}

// Adding skips the root folder and entries already present; removing works on the whole list.
TEST(SessionEditing, SharedFolders)
{
    SessionEditing editing(typed(SessionType::rdp, 3389), false);
    // The root is dropped without spoiling the rest of the call: its neighbours on both sides are
    // added, in the order given.
    editing.addSharedFolders({"/srv/a", "/", "/srv/b"});
    EXPECT_EQ(editing.session.rdp.sharedFolders, (QStringList{"/srv/a", "/srv/b"}));
    // "/srv/a" is already listed and is skipped. "/srv/a/" names the same folder but is a
    // different text, so it becomes a third entry.
    editing.addSharedFolders({"/srv/a", "/srv/a/"});
    EXPECT_EQ(editing.session.rdp.sharedFolders, (QStringList{"/srv/a", "/srv/b", "/srv/a/"})) << "exact text";
    // The list is assigned directly, since adding through the editor would have dropped the second
    // "/x".
    editing.session.rdp.sharedFolders = {"/x", "/y", "/x"};
    editing.removeSharedFolder("/x");
    EXPECT_EQ(editing.session.rdp.sharedFolders, QStringList{"/y"}) << "every equal entry goes";
}

// Only a path strictly inside the home folder is shortened, and the match must end at a slash:
// "/home/u2/key" begins with "/home/u" but lies in another folder. The home folder itself stays in
// full, a slash at the end of the home makes no difference, and an empty home shortens nothing.
TEST(SessionEditing, HomeRelativeKeyPaths)
{
    const struct {
        const char* path;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/home/u/.ssh/id_ed25519", "/home/u", "~/.ssh/id_ed25519"},
        {"/home/u/key", "/home/u/", "~/key"},
        {"/home/u2/key", "/home/u", "/home/u2/key"},
        {"/home/ux", "/home/u", "/home/ux"},
        {"/home/u", "/home/u", "/home/u"},
        {"/etc/ssh/key", "/home/u", "/etc/ssh/key"},
        {"~/typed", "/home/u", "~/typed"},
        {"/home/u/k", "", "/home/u/k"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionEditing::homeRelative(c.path, c.home), QString::fromUtf8(c.expected)) << c.path;
}

TEST(SessionEditing, TextsThatFollowTheValues)
{
    FixedCredentials store;
    const QUuid id = QUuid::createUuid();
    // The second entry has an empty user name on purpose; the prompt check further down needs a
    // credential that exists but names nobody.
    store.list = {{id, "Prod - admin", "admin"}, {QUuid::createUuid(), "Sans nom", ""}};
    EXPECT_EQ(store.credential(id)->username, "admin");
    EXPECT_EQ(store.credential(QUuid::createUuid()), std::nullopt) << "a deleted credential";
    // No credential chosen is a normal state and finds nothing, just like an id that is no longer
    // in the list.
    EXPECT_EQ(store.credential(std::nullopt), std::nullopt);
    EXPECT_TRUE(CredentialChoices().credentials().isEmpty()) << "until the credentials store is wired";

    // What the user field shows when no credential is chosen depends on the type; once one is
    // chosen, its user name takes over for all types in the table.
    const struct {
        SessionType type;
        const char* prompt;
    } prompts[] = {
        {SessionType::ssh, "vide = selon ~/.ssh/config"}, {SessionType::sftp, "vide = selon ~/.ssh/config"},
        {SessionType::mosh, "vide = selon ~/.ssh/config"}, {SessionType::rdp, "demandé à la connexion"},
        {SessionType::vnc, "demandé à la connexion"},      {SessionType::s3, "vide = accès anonyme"},
        {SessionType::ftp, "vide = anonyme"},
    };
    for (const auto& p : prompts) {
        EXPECT_EQ(SessionEditing::userPrompt(p.type, std::nullopt), QString::fromUtf8(p.prompt));
        EXPECT_EQ(SessionEditing::userPrompt(p.type, store.credential(id)), "admin");
    }
    // The presence of a credential decides, not its content: an empty name is shown as it is and
    // does not bring back the hint about ~/.ssh/config.
    EXPECT_EQ(SessionEditing::userPrompt(SessionType::ssh, store.list[1]), "") << "an empty user name as stored";
    EXPECT_EQ(SessionEditing::credentialLabel(SessionType::s3), "Clé secrète");
    EXPECT_EQ(SessionEditing::credentialLabel(SessionType::rdp), "Mot de passe");

    // 0 means off and has its own wording, both for the keepalive and for the delay below, where
    // it reads as starting at once.
    EXPECT_EQ(SessionEditing::keepAliveLabel(0), "Keepalive : désactivé");
    EXPECT_EQ(SessionEditing::keepAliveLabel(15), "Keepalive : 15 s");
    EXPECT_EQ(SessionEditing::macroDelayLabel(0), "Lancer tout de suite");
    EXPECT_EQ(SessionEditing::macroDelayLabel(2), "Attendre 2 s avant de la lancer");
    // Fractions keep their decimal point, while whole numbers show none: 2 gives "2" and not
    // "2.0", and 120 stays in plain digits.
    EXPECT_EQ(SessionEditing::macroDelayLabel(2.5), "Attendre 2.5 s avant de la lancer");
    EXPECT_EQ(SessionEditing::macroDelayLabel(120), "Attendre 120 s avant de la lancer");
}

// The option block and the macro are independent of each other: sftp shares the ssh block with ssh
// and mosh but has no startup macro, while telnet, serial and shell have a macro and no block.
TEST(SessionEditing, SectionsByType)
{
    const struct {
        SessionType type;
        EditorOptionBlock options;
        bool macro;
    } cases[] = {
        {SessionType::ssh, EditorOptionBlock::ssh, true},      {SessionType::telnet, EditorOptionBlock::none, true},
        {SessionType::rdp, EditorOptionBlock::rdp, false},     {SessionType::vnc, EditorOptionBlock::vncGateway, false},
        {SessionType::sftp, EditorOptionBlock::ssh, false},    {SessionType::ftp, EditorOptionBlock::ftp, false},
        {SessionType::s3, EditorOptionBlock::none, false},     {SessionType::serial, EditorOptionBlock::none, true},
        {SessionType::shell, EditorOptionBlock::none, true},   {SessionType::mosh, EditorOptionBlock::ssh, true},
        {SessionType::browser, EditorOptionBlock::none, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionEditing::options(c.type), c.options) << toString(c.type).toStdString();
        EXPECT_EQ(SessionEditing::hasStartupMacro(c.type), c.macro) << toString(c.type).toStdString();
    }
    // List equality includes the order, so the speeds must also stay ascending.
    EXPECT_EQ(SessionEditing::serialSpeeds(), (QList<qint64>{9600, 19200, 38400, 57600, 115200, 230400}));
}

TEST(SerialPorts, NamesOfBothSystems)
{
    // A temporary folder plays the part of /dev. Both functions take the folder as an argument, so
    // the result does not depend on the machine's own devices.
    QTemporaryDir dev;
    // The lambda must return nothing, since ASSERT_TRUE leaves with a bare return. That return
    // leaves only the lambda; the test itself goes on with the next name.
    const auto make = [&](const QString& name) {
        QFile f(dev.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    };
    // Near misses are mixed in with the real names: "cu" and "tty" without a dot, "ttyS" without a
    // number, "ttys000" in lower case and "ttySAC0" with letters before the number. None of them
    // may appear in either list.
    for (const char* name : {"tty.usbserial-1", "cu.usbserial-1", "cu.Bluetooth-Incoming-Port", "null", "cu",
                             "ttys000", "ttyS10", "ttyS2", "ttyS", "ttySAC0", "ttyUSB0", "ttyACM1", "ttyACM0", "tty"})
        make(name);
    ASSERT_TRUE(QDir().mkpath(dev.path() + "/serial/by-id"));
    // The target is relative to the folder holding the link: two levels up from serial/by-id is
    // the device folder, so the link leads to the ttyUSB0 made above.
    ASSERT_EQ(::symlink("../../ttyUSB0", QFile::encodeName(dev.path() + "/serial/by-id/usb-FTDI_FT232R-if00-port0").constData()), 0);

    const QString d = dev.path();
    // Only names starting with "cu." or "tty." count here, in sorted order, where the capital B
    // comes before the u of usbserial.
    EXPECT_EQ(SerialPorts::available(d),
              (QStringList{d + "/cu.Bluetooth-Incoming-Port", d + "/cu.usbserial-1", d + "/tty.usbserial-1"}));
    // The kinds come in a fixed sequence: ttyS, ttyUSB, ttyACM, the by-id links, then the names
    // from available(). Within a kind the number decides, so ttyS2 precedes ttyS10, which a plain
    // text sort would reverse. The by-id link is listed beside its target, not in place of it.
    EXPECT_EQ(SerialPorts::detected(d),
              (QStringList{d + "/ttyS2", d + "/ttyS10", d + "/ttyUSB0", d + "/ttyACM0", d + "/ttyACM1",
                           d + "/serial/by-id/usb-FTDI_FT232R-if00-port0", d + "/cu.Bluetooth-Incoming-Port",
                           d + "/cu.usbserial-1", d + "/tty.usbserial-1"}));
    // A missing folder means no ports rather than a failure.
    EXPECT_TRUE(SerialPorts::available(d + "/missing").isEmpty());
    EXPECT_TRUE(SerialPorts::detected(d + "/missing").isEmpty());
}
