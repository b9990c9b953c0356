/*
 * Drives the session imports and exports against a real store in a temporary folder, with scripted
 * answers in place of the user. A test fills in the choices and answers, calls a flow, then checks
 * both what was shown (panels, questions, alerts) and what the store or the written file holds.
 * Exports, archive imports and MobaXterm imports are checked as soon as the call returns, while
 * RDP and Termius imports end with a signal and must be waited for before anything is read. The
 * French texts are compared word for word in most places, so a change of wording in the flows has
 * to be made here too.
 */
#include "app/ImportFlows.h"

#include "import/SessionArchive.h"
#include "model/QtPrinters.h"
#include "model/SessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

namespace {

// Answers the flows' questions from a script and keeps what they showed.
class ScriptedPrompts : public ImportPrompts {
public:
    // The choice is not used up: it answers each later open panel until a test replaces it. Left
    // unset, it returns nullopt, that is, no file chosen.
    std::optional<OpenChoice> chooseOpen(const OpenPanel& panel) override
    {
        panels.push_back(panel);
        return openChoice;
    }
    std::optional<QString> chooseSave(const SavePanel& panel) override
    {
        savePanels.push_back(panel);
        return savePath;
    }
    // Answers are taken in the order the test queued them, one per question. A question with no
    // answer left fails the test but does not stop it: the flow goes on with a default Answer, so
    // the checks that follow may fail as a consequence.
    Answer ask(const Question& question) override
    {
        questions.push_back(question);
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << question.message.toStdString();
            return {};
        }
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    void alert(AlertKind kind, const QString& title, const QString& message) override
    {
        // Both lists grow together, so the same index in alerts and kinds is the same alert.
        alerts.push_back({title, message});
        kinds.push_back(kind);
    }

    std::optional<OpenChoice> openChoice;
    std::optional<QString> savePath;
    // Each answer is the index of the button pressed, then the state of the checkbox: {1, false}
    // is the second button with the box clear.
    std::deque<Answer> answers;

    // These lists are never cleared, so a test that runs several flows sees the panels, questions
    // and alerts of all of them, oldest first.
    std::vector<OpenPanel> panels;
    std::vector<SavePanel> savePanels;
    std::vector<Question> questions;
    std::vector<std::pair<QString, QString>> alerts;
    std::vector<AlertKind> kinds;
};

// A session that asks for nothing beyond a connection. Agent forwarding is switched off explicitly
// because an archive that carries it raises the question about risky options; tests that want the
// question switch it back on.
Session plain(const QString& name, const QString& folder = {}, SessionType type = SessionType::ssh)
{
    Session s;
    s.name = name;
    s.type = type;
    s.port = defaultPort(type);
    s.folder = folder;
    s.host = name + ".example";
    s.ssh.agentForwarding = false;
    return s;
}

// Each test gets its own folders, store, prompts and flows, so nothing stored or shown passes from
// one test to the next.
class Flows : public ::testing::Test {
protected:
    // The credential lookup finds nothing, so exports carry no password. The forwarding setting is
    // read through this at the time of the call, which lets a test change forwardingSetting after
    // the flows are built.
    Flows() : store(storeDir.path()), flows(store, prompts, [](const QUuid&) { return std::optional<ArchiveCredential>(); }, [this] { return forwardingSetting; }) {}

    // The file is flushed and closed when f goes out of scope, so a flow can read it as soon as
    // the path is returned. The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // The file name is fixed: a second call in the same test overwrites the first archive.
    QString archiveOf(const QList<Session>& sessions, const QStringList& folders = {})
    {
        return write("in.kolvenmark", SessionArchive::make(sessions, folders, {}).encode());
    }
    // Runs the event loop until the next RDP (or Termius) report or failure; false after 10 s
    // without one.
    bool waitSettled(void (ImportFlows::*settledSignal)() = &ImportFlows::rdpImportSettled)
    {
        // The connection is made after the import was started, so this works only because the
        // signal comes from the event loop and not from within the starting call. On a timeout the
        // loop quits with settled still false.
        QEventLoop loop;
        bool settled = false;
        auto connection = QObject::connect(&flows, settledSignal, &loop, [&] {
            settled = true;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // The lambda refers to locals of this call, so it must not outlive them; the same flows
        // object settles again in tests that import several times.
        QObject::disconnect(connection);
        return settled;
    }
    // With no alert shown this gives an empty string, so a comparison fails with a readable
    // message instead of reading the back of an empty vector.
    QString lastAlert() const { return prompts.alerts.empty() ? QString() : prompts.alerts.back().second; }
    QString lastTitle() const { return prompts.alerts.empty() ? QString() : prompts.alerts.back().first; }
    std::optional<AlertKind> lastKind() const
    {
        return prompts.kinds.empty() ? std::nullopt : std::optional<AlertKind>(prompts.kinds.back());
    }

    // Members are built in this order and destroyed in reverse: the store needs its folder, and
    // the flows refer to the store and the prompts, so flows stays last. The store has a folder
    // apart from dir so that a test can list dir and find only its own files there.
    QTemporaryDir storeDir;
    QTemporaryDir dir;
    bool forwardingSetting = false;
    SessionStore store;
    ScriptedPrompts prompts;
    ImportFlows flows;
};

TEST_F(Flows, ExportOfNothingOpensNoPanel)
{
    flows.exportSessions({}, "x");
    EXPECT_TRUE(prompts.savePanels.empty());
    EXPECT_EQ(lastTitle(), "Rien à exporter");
    EXPECT_EQ(lastKind(), AlertKind::nothingToExport);
    EXPECT_EQ(lastAlert(), "Il n'y a aucune session à exporter.");
}

TEST_F(Flows, ExportThenImportTheSameFileAddsNothing)
{
    // "Empty" holds no session and has to be given by name, while "Prod" is known from the
    // sessions in it. The archive must list both.
    store.add({plain("a", "Prod"), plain("b", "Prod"), plain("c")}, {"Empty"});
    const QString path = dir.filePath("Sessions Kolvenmark.kolvenmark");
    prompts.savePath = path;
    flows.exportAllSessions();
    ASSERT_EQ(prompts.savePanels.size(), 1u);
    EXPECT_EQ(prompts.savePanels[0].proposedName, "Sessions Kolvenmark.kolvenmark");
    EXPECT_EQ(lastTitle(), "Export terminé");
    EXPECT_EQ(lastKind(), AlertKind::exportDone);
    EXPECT_EQ(lastAlert(), "3 session(s) enregistrée(s) dans « Sessions Kolvenmark.kolvenmark ».\n\nLes mots de passe ne sont pas inclus.");
    EXPECT_EQ(SessionArchive::readFile(path).folders, (QStringList{"Empty", "Prod"}));

    flows.importArchive(path, false);
    // Nothing is asked, since the file was not opened from the file manager and none of its
    // sessions carries a risky option.
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(store.sessions().size(), 3);
    EXPECT_EQ(lastAlert(), "0 session(s) importée(s).\n3 déjà présente(s), ignorée(s).");
}

TEST_F(Flows, ExportFailureIsReported)
{
    store.add({plain("a")});
    // A missing parent folder makes the write fail whatever the rights of the account running the
    // tests.
    prompts.savePath = dir.filePath("no/such/folder/x.kolvenmark");
    flows.exportAllSessions();
    EXPECT_EQ(lastTitle(), "Export impossible");
    EXPECT_EQ(lastKind(), AlertKind::exportFailed);
    EXPECT_TRUE(lastAlert().contains("introuvable")) << lastAlert().toStdString();
}

TEST_F(Flows, ExportReplacesAnOldFileWithOrdinaryPermissions)
{
    store.add({plain("a")});
    const QString path = dir.filePath("out.kolvenmark");
    // The temporary QFile creates an empty file and closes it at the end of the statement, so the
    // export finds something to replace.
    ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    prompts.savePath = path;
    // The mode of a new file depends on the process umask, so it is fixed for the export: 0666
    // without 022 gives the 0644 expected below. It is put back before any assertion can leave the
    // test.
    const mode_t old = ::umask(022);
    flows.exportAllSessions();
    ::umask(old);
    EXPECT_EQ(lastTitle(), "Export terminé");
    EXPECT_EQ(lastKind(), AlertKind::exportDone);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(SessionArchive::readFile(path).sessions.size(), 1);
    // Hidden files are listed too, so a temporary file left beside the export would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.kolvenmark"});
}

TEST_F(Flows, ArchiveFromTheFileManagerAlwaysAsks)
{
    const QString path = archiveOf({plain("a")}, {"Kept"});
    prompts.answers = {{1, false}};  // "Annuler"
    // The second argument says that the file came from the file manager. Even this harmless
    // archive must then be confirmed, and after a refusal neither its session nor its empty folder
    // may be in the store.
    flows.importArchive(path, true);
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].message, "Importer les sessions de « in.kolvenmark » ?");
    EXPECT_EQ(prompts.questions[0].informative, "1 session(s), 1 nouvelle(s). Les mots de passe ne sont pas inclus dans ce type de fichier.");
    EXPECT_TRUE(prompts.questions[0].checkbox.isEmpty());
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_TRUE(store.folders().isEmpty());
    EXPECT_TRUE(prompts.alerts.empty());

    // Chosen from the menu, a harmless archive is imported at once.
    prompts.openChoice = OpenChoice{{path}, false};
    flows.importArchive();
    EXPECT_EQ(prompts.panels.back().title, "Importer des sessions");
    // Still the one question from the first import: the second one asked nothing.
    EXPECT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(store.sessions().size(), 1);
    // An imported session gets an id of its own and does not keep the one written in the archive.
    EXPECT_NE(store.sessions()[0].id, SessionArchive::readFile(path).sessions[0].id);
    EXPECT_TRUE(store.folders().contains("Kept"));
    EXPECT_EQ(lastAlert(), "1 session(s) importée(s).");
}

TEST_F(Flows, RiskyArchiveIsNeutralisedUnlessTrusted)
{
    Session risky = plain("r");
    risky.ssh.agentForwarding = true;
    risky.ssh.remoteCommand = "uptime";
    Session bad = plain("bad");
    // A host that begins with a dash could be read by ssh as an option, so this session is refused
    // even when the file is trusted.
    bad.host = "-oProxyCommand=touch /tmp/x";
    const QString path = archiveOf({risky, plain("ok"), bad});

    // Each round has its own store and prompts; with a shared store the second import would find
    // the sessions already present and count none as new.
    for (const bool trust : {false, true}) {
        SCOPED_TRACE(trust);
        QTemporaryDir fresh;
        SessionStore target(fresh.path());
        ScriptedPrompts p;
        ImportFlows f(target, p, {}, [] { return false; });
        p.answers = {{0, trust}};
        f.importArchive(path, false);
        ASSERT_EQ(p.questions.size(), 1u);
        EXPECT_EQ(p.questions[0].checkbox, "Je fais confiance à ce fichier : garder ces options");
        // The refused session counts in the total but not among the new ones: 3 in the file, 2 to
        // import.
        EXPECT_TRUE(p.questions[0].informative.startsWith("3 session(s), 2 nouvelle(s)."));
        EXPECT_TRUE(p.questions[0].informative.contains("\n\nCertaines sessions demandent plus qu'une simple connexion : "));
        ASSERT_EQ(target.sessions().size(), 2);
        // The order of the stored sessions is not relied on: "r" is looked up by name.
        const Session& stored = target.sessions()[0].name == "r" ? target.sessions()[0] : target.sessions()[1];
        EXPECT_EQ(stored.ssh.agentForwarding, trust);
        EXPECT_EQ(stored.ssh.remoteCommand.isEmpty(), !trust);
        const QString report = "2 session(s) importée(s).\n1 écartée(s) : adresse ou nom d'utilisateur invalide.";
        EXPECT_EQ(p.alerts.back().second,
                  trust ? report : report + "\nTransfert d'agent, X11 et options avancées désactivés ; à réactiver session par session si besoin.");
    }
}

// A session's name is only shown: an archive's sessions come in whatever their names hold, while
// the same texts as hosts are set aside.
TEST_F(Flows, AnyNameIsImportedButNotTheSameTextAsAHost)
{
    // Four texts used once as a name and once as a host make eight sessions, of which the four
    // named ones must come in. Those share host, port and type, and still none is dropped as a
    // duplicate of another.
    const QStringList texts{"after the change", u"Réserve – été"_qs, "-oProxyCommand=x", "a;b | $(c)"};
    QList<Session> byName, byHost;
    for (const QString& text : texts) {
        Session named = plain("x");
        named.name = text;
        named.host = "db.example";
        byName.append(named);
        Session hosted = plain("x");
        hosted.name = "db";
        hosted.host = text;
        byHost.append(hosted);
    }
    flows.importArchive(archiveOf(byName + byHost), false);
    QStringList names;
    for (const Session& s : store.sessions())
        names << s.name;
    // Both lists are sorted because only the set of names matters, not the order in the store.
    names.sort();
    QStringList expected = texts;
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(lastAlert(), "4 session(s) importée(s).\n4 écartée(s) : adresse ou nom d'utilisateur invalide.");
}

TEST_F(Flows, UnreadableArchiveIsOneAlert)
{
    flows.importArchive(write("x.kolvenmark", "{\"format\":\"kolvenmark-sessions\",\"version\":3}"), true);
    // The file is read before anything is asked, so an unreadable one goes straight to the alert
    // even when it comes from the file manager.
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(lastTitle(), "Import impossible");
    EXPECT_EQ(lastKind(), AlertKind::importFailed);
    EXPECT_EQ(lastAlert(), "Ce fichier vient d'une version plus récente de Kolvenmark (format 3). Mettez l'application à jour pour l'ouvrir.");
    flows.importArchive(dir.filePath("missing.kolvenmark"), false);
    EXPECT_EQ(lastTitle(), "Import impossible");
    EXPECT_EQ(lastKind(), AlertKind::importFailed);
    EXPECT_TRUE(lastAlert().contains("introuvable"));
}

TEST_F(Flows, MobaXtermForwardingBoxAndAdvancedOptionsQuestion)
{
    const QString ini = write("MobaXterm.ini",
                              "[Bookmarks]\n"
                              "ssh=#109#0%s.example%22%u%%0\n"
                              "sftp=#109#7%f.example%22%u\n"
                              "x11=#109#0%x.example%22%u%%-1\n"
                              "tel=#109#1%t.example\n");
    // The setting only decides how the panel's box starts; the second value of the choice is the
    // box as the user left it, and that is what the import applies.
    forwardingSetting = true;
    prompts.openChoice = OpenChoice{{ini}, true};
    prompts.answers = {{0, false}};  // "Les désactiver"
    flows.importMobaXterm();
    ASSERT_EQ(prompts.panels.size(), 1u);
    EXPECT_EQ(prompts.panels[0].title, "Importer des sessions MobaXterm");
    EXPECT_TRUE(prompts.panels[0].checkboxInitial);
    // Only X11 is asked about: forwarding chosen in the panel is no risk.
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].message, "Garder les options avancées de ces sessions ?");
    EXPECT_EQ(prompts.questions[0].buttons, (QStringList{"Les désactiver", "Les garder"}));
    EXPECT_FALSE(prompts.questions[0].informative.contains("agent"));
    EXPECT_TRUE(prompts.questions[0].informative.endsWith("gardez-les seulement si ces fichiers viennent de votre propre MobaXterm."));
    ASSERT_EQ(store.sessions().size(), 4);
    for (const Session& s : store.sessions()) {
        EXPECT_FALSE(s.ssh.x11Forwarding) << s.name.toStdString();
        // Forwarding chosen in the panel reaches the SSH-based sessions and survives "Les
        // désactiver", which here removes X11 only. Telnet has no agent to forward, so its session
        // stays without.
        EXPECT_EQ(s.ssh.agentForwarding, s.type != SessionType::telnet) << s.name.toStdString();
        EXPECT_EQ(s.folder, "Import MobaXterm");
    }
    EXPECT_EQ(lastAlert(), "4 session(s) importée(s) dans le dossier « Import MobaXterm ».");
}

TEST_F(Flows, MobaXtermWithoutTheBoxKeepsTheFileAndAsksAboutForwarding)
{
    const QString ini = write("MobaXterm.ini", "[Bookmarks]\nssh=#109#0%s.example%22%u%%0%%%%%%%%%%%%%%%%%%%%%%%%%%%%%-1\n");
    prompts.openChoice = OpenChoice{{ini}, false};
    prompts.answers = {{1, false}};  // "Les garder"
    flows.importMobaXterm();
    // With the box clear, forwarding can only come from the file itself. It then counts as an
    // advanced option, is named in the question, and stays because the second button was chosen.
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_TRUE(prompts.questions[0].informative.startsWith("1 × transfert de l'agent SSH"));
    ASSERT_EQ(store.sessions().size(), 1);
    EXPECT_TRUE(store.sessions()[0].ssh.agentForwarding);
}

TEST_F(Flows, TermiusReportsFilesWithoutHosts)
{
    prompts.openChoice = OpenChoice{{write("hosts.csv", "Hostname,Label\n")}, false};
    flows.importTermius();
    ASSERT_TRUE(waitSettled(&ImportFlows::termiusImportSettled));
    EXPECT_EQ(prompts.panels[0].title, "Importer des sessions Termius");
    // A file with a header and no rows is no failure: it gets the ordinary report with a count of
    // 0 and a remark.
    EXPECT_EQ(lastAlert(), "0 session(s) importée(s) dans le dossier « Import Termius ».\nAucun hôte trouvé dans ce fichier.");

    prompts.openChoice = OpenChoice{{dir.filePath("absent.csv")}, false};
    flows.importTermius();
    // A failed import settles as well, so the same wait serves for success and failure.
    ASSERT_TRUE(waitSettled(&ImportFlows::termiusImportSettled));
    EXPECT_EQ(lastTitle(), "Import impossible");
    EXPECT_EQ(lastKind(), AlertKind::importFailed);

    // A row of too many cells is refused with its reason.
    prompts.openChoice = OpenChoice{{write("wide.csv", "Hostname\nh.example" + QByteArray(300, ',') + "\n")}, false};
    flows.importTermius();
    ASSERT_TRUE(waitSettled(&ImportFlows::termiusImportSettled));
    EXPECT_EQ(lastTitle(), "Import impossible");
    EXPECT_EQ(lastKind(), AlertKind::importFailed);
    EXPECT_EQ(lastAlert(), "La ligne 2 a plus de 256 colonnes : ce fichier n'est pas une liste d'hôtes Termius.");
}

// An entry the gate sets aside is named in the report with the gate's own reason: a port out of
// range is said to be the port, not an address.
TEST_F(Flows, RefusedEntriesAreNamedWithTheirReason)
{
    // "web" has a port above 65535 and "db" a host that begins with a dash, so only "ok" passes.
    // The report lists the refused entries in the order of the file, each with its own reason,
    // where an archive import gives only a count and a general reason.
    const QString ini = write("MobaXterm.ini",
                              "[Bookmarks]\n"
                              "web=#109#0%w.example%70000%u%%0%%%%%%%%%%%%%%%%%%%%%%%%%%%%%-1\n"
                              "db=#109#0%-oProxyCommand=x%22%u%%0%%%%%%%%%%%%%%%%%%%%%%%%%%%%%-1\n"
                              "ok=#109#0%ok.example%22%u%%0%%%%%%%%%%%%%%%%%%%%%%%%%%%%%-1\n");
    prompts.openChoice = OpenChoice{{ini}, false};
    prompts.answers = {{0, false}}; // the kept session's forwarding: "Les désactiver"
    flows.importMobaXterm();
    ASSERT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(lastAlert(),
              "1 session(s) importée(s) dans le dossier « Import MobaXterm ».\n2 écartée(s) :"
              "\n« web » : Le port 70000 n'existe pas : un port va de 1 à 65535."
              "\n« db » : « -oProxyCommand=x » n'est pas une valeur valide pour « Hôte » (caractère interdit ou tiret "
              "en première position).");
}

TEST(ImportReport, LinesInOrder)
{
    // Each list is one or more entries over its limit. Of 6 refused entries 5 are shown and 1 is
    // counted, of 12 unsupported ones 10 are named before the ellipsis, and of 7 remarks 5 are
    // shown and 2 are counted.
    SessionImportResult r;
    r.sessions = {plain("a"), plain("b")};
    for (int i = 1; i <= 12; ++i)
        r.skipped << QStringLiteral("s%1").arg(i);
    for (int i = 1; i <= 7; ++i)
        r.warnings << QStringLiteral("w%1").arg(i);
    const QStringList refused{"« a » : r1", "« b » : r2", "« c » : r3", "« d » : r4", "« e » : r5", "« f » : r6"};
    EXPECT_EQ(ImportFlows::importReport(r, "RDP", "Import RDP", refused),
              "2 session(s) importée(s) dans le dossier « Import RDP ».\n6 écartée(s) :"
              "\n« a » : r1\n« b » : r2\n« c » : r3\n« d » : r4\n« e » : r5\n… et 1 autre(s)."
              "\n\nNon prises en charge (12) : s1, s2, s3, s4, s5, s6, s7, s8, s9, s10…"
              "\nw1\nw2\nw3\nw4\nw5\n… et 2 autre(s) remarque(s).");

    // Below the limits there is no ellipsis and no count of others, and an empty list adds neither
    // heading nor blank line. An empty result is left with its first line alone.
    SessionImportResult few;
    few.skipped = {"x", "y"};
    few.warnings = {"w"};
    EXPECT_EQ(ImportFlows::importReport(few, "Termius", "Import Termius", {}),
              "0 session(s) importée(s) dans le dossier « Import Termius ».\n\nNon prises en charge (2) : x, y\nw");
    EXPECT_EQ(ImportFlows::importReport({}, "MobaXterm", "Import MobaXterm", {}),
              "0 session(s) importée(s) dans le dossier « Import MobaXterm ».");
}

TEST_F(Flows, SecondRdpImportDropsTheFirst)
{
    write("first.rdp", "full address:s:first.example\n");
    write("second.rdp", "full address:s:second.example\n");
    int settled = 0;
    QObject::connect(&flows, &ImportFlows::rdpImportSettled, [&] { ++settled; });
    flows.importRDPFiles({dir.filePath("first.rdp")});
    // The second import starts before control returns to the event loop, so the first has had no
    // chance to report. Only the second may settle, store a session and show an alert.
    flows.importRDPFiles({dir.filePath("second.rdp")});
    ASSERT_TRUE(waitSettled());
    // Whatever the first read left in the queue is dropped.
    QEventLoop idle;
    // A late result of the first import would need the event loop to arrive, so the loop runs a
    // little longer before the counts are checked.
    QTimer::singleShot(200, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_EQ(settled, 1);
    ASSERT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(store.sessions()[0].host, "second.example");
    EXPECT_EQ(prompts.alerts.size(), 1u);
    EXPECT_EQ(lastAlert(), "1 session(s) importée(s) dans le dossier « Import RDP ».");

    write("fake.zip", "not a zip");
    flows.importRDPFiles({dir.filePath("fake.zip")});
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(lastTitle(), "Import impossible");
    EXPECT_EQ(lastKind(), AlertKind::importFailed);
    EXPECT_EQ(lastAlert(), "Archive illisible : ce n'est pas une archive .zip valide");
}

TEST(ImportFlowsPaths, ArchiveExtensions)
{
    // The extension is compared without regard to case, and two extensions are accepted. The
    // application's name in front of another extension is not enough.
    EXPECT_TRUE(ImportFlows::isArchivePath("/x/Sessions.KOLVENMARK"));
    EXPECT_TRUE(ImportFlows::isArchivePath("/x/old.ostrandine"));
    EXPECT_FALSE(ImportFlows::isArchivePath("/x/kolvenmark.json"));
}

} // namespace

// A file that names a folder thousands of levels deep (crafted, or damaged) adds nothing deeper
// than a session folder may be, and the report says what was left out.
TEST_F(Flows, FoldersDeeperThanTheLimitAreLeftOutOfEveryImport)
{
    // 5000 times "d/" and then "fin" make 5001 levels and 10003 characters, beyond both limits
    // named in the report.
    QString deep;
    for (int i = 0; i < 5000; ++i)
        deep += QStringLiteral("d/");
    deep += QStringLiteral("fin");
    // The thousands separator is taken from QLocale and not typed in, since the character used for
    // French depends on the locale data of the installed Qt.
    const QString leftOut = QStringLiteral("1 dossier(s) écarté(s) : plus de 64 niveaux ou de %1 caractères.")
                                .arg(QLocale(QLocale::French).toString(1024));

    // "Clients" stands beside the deep folder to show that only the folder over the limit is left
    // out, not the rest of the archive.
    flows.importArchive(archiveOf({plain("a", "Clients")}, {deep, "Clients"}), false);
    EXPECT_TRUE(lastAlert().contains(leftOut)) << lastAlert().toStdString();

    // MobaXterm separates folder levels with backslashes. The replacement is done on a copy
    // because replace changes the string in place and the Termius case below still needs the
    // slashes.
    prompts.openChoice = OpenChoice{{write("MobaXterm.ini", "[Bookmarks_1]\nSubRep=" + QString(deep).replace('/', '\\').toUtf8()
                                                                + "\nssh=#109#0%s.example%22%u%%0\n")},
                                    false};
    flows.importMobaXterm();
    EXPECT_TRUE(lastAlert().contains(leftOut)) << lastAlert().toStdString();

    prompts.openChoice = OpenChoice{{write("hosts.csv", "Hostname,Label,Group\nh.example,h," + deep.toUtf8() + "\n")}, false};
    flows.importTermius();
    ASSERT_TRUE(waitSettled(&ImportFlows::termiusImportSettled));
    EXPECT_TRUE(lastAlert().contains(leftOut)) << lastAlert().toStdString();

    // Levels are separators plus one: "a/b" has one slash and two levels. The sessions are checked
    // as well as the folder list, because a session carries its own folder path.
    for (const QString& folder : store.folders())
        EXPECT_LE(folder.count(u'/') + 1, 64) << folder.left(80).toStdString();
    for (const Session& s : store.sessions())
        EXPECT_LE(s.folder.count(u'/') + 1, 64) << s.name.toStdString();
    EXPECT_TRUE(store.folders().contains("Clients"));
    // And the file as written reads back with the same folders.
    SessionStore again(storeDir.path());
    // A second store opened on the same folder reads what the first one saved, so this compares
    // the file with the folders held in memory.
    EXPECT_EQ(again.folders(), store.folders());
}
