// The SSH key manager over a key folder made by ssh-keygen and an agent of the test's own, with a
// host that records what would open in a terminal tab.
#include "support/FakePasteboard.h"
#include "peers/SshAgentPeer.h"
#include "credentials/CredentialStore.h"
#include "credentials/KeyGenerationForm.h"
#include "credentials/KeyListing.h"
#include "platform/Clipboard.h"
#include "platform/PlatformDirs.h"
#include "platform/Process.h"
#include "ui/credentials/GenerateKeySheet.h"
#include "ui/credentials/KeyDetailPanes.h"
#include "ui/credentials/KeyManagerHost.h"
#include "ui/credentials/KeyManagerView.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Answers the view's questions from plain fields that a test can change at any moment, even after
// the view is built, and keeps each terminal request as a title and command pair. No command is
// ever run, so files that a command would remove are still there to be checked.
class Recorder final : public KeyManagerHost {
public:
    QList<std::pair<QString, QString>> runs;
    std::optional<QString> socket;
    QList<Session> saved;
    std::optional<QString> module;
    // Called before the request is appended, so runs does not yet hold the current one while the
    // hook looks around.
    std::function<void()> onRun; // what the test looks at when the tab would open
    void runInTerminal(const QString& title, const QString& command) override
    {
        if (onRun)
            onRun();
        runs.append({title, command});
    }
    std::optional<QString> agentSocketPath() const override { return socket; }
    QList<Session> sessions() const override { return saved; }
    // The suffix sets the host's answer apart from the session's own user name: a command with
    // root-cred proves that the view asked the host, one with root that it did not.
    QString loginUser(const Session& s) const override { return s.username.isEmpty() ? QString() : s.username + QStringLiteral("-cred"); }
    std::optional<QString> securityKeyModule() const override { return module; }
};

using test::FakePasteboard;

// Makes a real key pair, name and name.pub, and returns once ssh-keygen has ended. The type
// arguments come first, so the caller picks the algorithm and size. On failure the tool's output
// is part of the test message.
void keygen(const QString& dir, const QString& name, const QStringList& type, const QString& comment = QStringLiteral("test"))
{
    const auto r = SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-keygen"),
                                    type + QStringList{QStringLiteral("-q"), QStringLiteral("-f"), dir + QLatin1Char('/') + name,
                                                       QStringLiteral("-C"), comment, QStringLiteral("-N"), QString()});
    ASSERT_EQ(r.status, 0) << r.output.toStdString();
}

const QStringList ed = {QStringLiteral("-t"), QStringLiteral("ed25519")};
const QStringList rsa2048 = {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("2048")};

// Polls the condition while keeping the event loop running, which background loads need to deliver
// their results. It returns at once if the condition already holds, and says nothing when time
// runs out, so the caller has to check the result afterwards.
void wait(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(10);
}

// Looks up a child by type and object name. A missing one is reported by name with EXPECT, since
// the fatal ASSERT forms only work in functions that return void; the caller then gets null.
template <typename T>
T* find(QWidget* root, const char* name)
{
    T* w = root->findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The tree has two levels, sections and their rows. Each key row carries an identifying value: the
// full path for a key file, the fingerprint for a key of the agent. Gives null when no row has the
// value.
QTreeWidgetItem* rowOf(QTreeWidget* list, const QString& value)
{
    for (int s = 0; s < list->topLevelItemCount(); ++s)
        for (int i = 0; i < list->topLevelItem(s)->childCount(); ++i)
            if (list->topLevelItem(s)->child(i)->data(0, Qt::UserRole + 2).toString() == value)
                return list->topLevelItem(s)->child(i);
    return nullptr;
}

// Gives the heading first, then one text per row. Key rows are drawn by a widget, so their text is
// in its rowTitle label; placeholders such as "Lecture…" or "Aucune clé." are plain items without
// a widget.
QStringList sectionTexts(QTreeWidget* list, int section)
{
    QStringList out;
    QTreeWidgetItem* top = list->topLevelItem(section);
    out.append(top->text(0));
    for (int i = 0; i < top->childCount(); ++i) {
        QTreeWidgetItem* item = top->child(i);
        if (QWidget* w = list->itemWidget(item, 0))
            out.append(w->findChild<QLabel*>(QStringLiteral("rowTitle"))->text());
        else
            out.append(item->text(0));
    }
    return out;
}

// Defaults to SSH on port 22. No credential is set, so a test that needs one adds its identifier
// itself.
Session session(const char* name, const char* host, const char* user, SessionType type = SessionType::ssh, qint64 port = 22)
{
    Session s;
    s.name = QString::fromUtf8(name);
    s.host = QString::fromUtf8(host);
    s.username = QString::fromUtf8(user);
    s.type = type;
    s.port = port;
    return s;
}

// A running ssh-agent on a socket in a temporary folder, so that the keys loaded in the agent of
// whoever runs the tests neither appear nor change.
class Agent {
public:
    Agent() { EXPECT_TRUE(peer.ready()) << "the test's ssh-agent never answered"; }
    void add(const QString& key)
    {
        // The variable is changed in a copy handed to ssh-add alone; the test process keeps its
        // own environment.
        QMap<QString, QString> env = currentEnvironmentMap();
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        ASSERT_EQ(SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-add"), {key}, env).status, 0);
    }
    // The order of these three members matters: the socket path is built from the folder and the
    // peer from the socket path. Destruction goes the other way, so the agent ends before its
    // folder is deleted.
    QTemporaryDir dir;
    QString socket = dir.filePath(QStringLiteral("a.sock"));
    kol::test::SshAgentPeer peer{socket};
};

// An empty key folder, the store that reads it, and the host and clipboard given to the view. The
// view refers to these members, which is safe to rely on only because it is a local of the test
// body and so goes first.
struct KeysFixture : ::testing::Test {
    QTemporaryDir root;
    QString dir;
    std::unique_ptr<SSHKeyStore> store;
    Recorder host;
    FakePasteboard board;

    void SetUp() override
    {
        dir = root.filePath(QStringLiteral(".ssh"));
        QDir().mkpath(dir);
        store = std::make_unique<SSHKeyStore>(dir);
        // Nothing listens on this path, so by default the agent section is empty whatever agent
        // runs on the machine. A test with an agent of its own replaces the path before it calls
        // show().
        host.socket = root.filePath(QStringLiteral("no-agent.sock"));
    }
    // Opens the view and waits for the first load. Key files and the agent socket must be in place
    // before the call, or that load will not see them.
    std::unique_ptr<KeyManagerView> show()
    {
        auto view = std::make_unique<KeyManagerView>(*store, host, board);
        view->show();
        wait([&] { return !store->isLoading(); });
        // One more turn of the event loop, for what the view still has queued when the load ends.
        QTest::qWait(20);
        return view;
    }
};

} // namespace

TEST_F(KeysFixture, EmptyFolderAndAgentShowTheirTexts)
{
    // Built by hand rather than with show(), which returns after the load: the "Lecture…" rows can
    // only be seen before the event loop runs.
    auto view = std::make_unique<KeyManagerView>(*store, host, board);
    view->show();
    auto* list = find<QTreeWidget>(view.get(), "keyList");
    // The heading says ~/.ssh although the folder is a temporary one, because the store's key
    // folder is displayed under that name wherever it lies.
    EXPECT_EQ(sectionTexts(list, 0), (QStringList{"Dans ~/.ssh", "Lecture…"}));
    EXPECT_EQ(sectionTexts(list, 1), (QStringList{"Dans l'agent", "Lecture…"}));
    wait([&] { return !store->isLoading(); });
    EXPECT_EQ(sectionTexts(list, 0), (QStringList{"Dans ~/.ssh", "Aucune clé."}));
    EXPECT_EQ(sectionTexts(list, 1), (QStringList{"Dans l'agent", "Aucune clé (agent vide ou injoignable)."}));
    EXPECT_EQ(find<QLabel>(view.get(), "auditLine")->text(),
              QStringLiteral("Vérification faite sur cet ordinateur : rien n'est envoyé. Aucune clé à remplacer."));
    EXPECT_EQ(view->size(), QSize(860, 560));
    EXPECT_NE(view->pane()->objectName(), QStringLiteral("localKeyDetail"));
}

TEST_F(KeysFixture, ListAuditPanesAndScreenshots)
{
    keygen(dir, QStringLiteral("id_ed25519"), ed);
    keygen(dir, QStringLiteral("old_rsa"), rsa2048);
    keygen(dir, QStringLiteral("zz_rsa"), rsa2048);
    keygen(dir, QStringLiteral("lone"), {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("1024")});
    // Only the .pub half is left. Such a key is listed after the complete pairs, with its
    // extension: lone.pub comes after zz_rsa, not between id_ed25519 and old_rsa.
    QFile::remove(dir + QStringLiteral("/lone"));
    Agent agent;
    agent.add(dir + QStringLiteral("/id_ed25519"));
    // Made outside the key folder, so the store can know this key through the agent only. The
    // other key given to the agent, id_ed25519, is also in the folder and so is known from both
    // sides.
    keygen(agent.dir.path(), QStringLiteral("only_agent"), ed, QString());
    agent.add(agent.dir.filePath(QStringLiteral("only_agent")));
    host.socket = agent.socket;
    // Two of these can receive a key. The third is not an SSH session and the fourth has no host,
    // so the deploy menu must leave both out.
    host.saved = {session("Prod", "prod.example", "root"), session("", "db", "", SessionType::ssh),
                  session("Bureau", "win", "u", SessionType::rdp), session("Vide", "", "u")};

    auto view = show();
    auto* list = find<QTreeWidget>(view.get(), "keyList");
    EXPECT_EQ(sectionTexts(list, 0), (QStringList{"Dans ~/.ssh", "id_ed25519", "old_rsa", "zz_rsa", "lone.pub"}));
    ASSERT_EQ(store->agentKeys().size(), 2);
    auto* audit = find<QLabel>(view.get(), "auditLine");
    // The two are old_rsa and zz_rsa, both RSA 2048; the Ed25519 key needs no replacement.
    EXPECT_EQ(audit->text(), QStringLiteral("Vérification faite sur cet ordinateur : rien n'est envoyé. 2 clé(s) à remplacer."))
        << "the public-only RSA 1024 and the agent keys are not counted";
    EXPECT_EQ(audit->palette().color(QPalette::WindowText), QColor(0xFF, 0x95, 0x00));
    QWidget* edRow = list->itemWidget(rowOf(list, dir + QStringLiteral("/id_ed25519")), 0);
    // The key is in the folder and in the agent, which is what this mark tells.
    EXPECT_NE(edRow->findChild<QLabel*>(QStringLiteral("agentMark")), nullptr);
    EXPECT_EQ(edRow->findChild<QLabel*>(QStringLiteral("passphraseMark"))->toolTip(), QStringLiteral("Sans phrase secrète"));
    QWidget* lone = list->itemWidget(rowOf(list, dir + QStringLiteral("/lone.pub")), 0);
    EXPECT_EQ(lone->findChild<QLabel*>(QStringLiteral("strengthBadge")), nullptr);
    EXPECT_TRUE(lone->findChild<QLabel*>(QStringLiteral("rowDetail"))->text().endsWith(QStringLiteral(" · publique seule")));
    test::saveScreenshot(view.get(), QStringLiteral("keys-window"));

    // A key file's pane: facts, public text, copies, the deploy menu.
    list->setCurrentItem(rowOf(list, dir + QStringLiteral("/old_rsa")));
    auto* pane = qobject_cast<LocalKeyDetail*>(view->pane());
    ASSERT_NE(pane, nullptr);
    // The public text is not there as soon as the pane is: it arrives through the event loop, and
    // the copy button is checked after it.
    wait([&] { return pane->publicText().has_value(); });
    EXPECT_TRUE(pane->publicText()->startsWith(QStringLiteral("ssh-rsa ")));
    EXPECT_NE(pane->findChild<QPushButton*>(QStringLiteral("replaceKey")), nullptr);
    EXPECT_TRUE(find<QPushButton>(pane, "copyPublicKey")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(pane, "copyPublicKey")->isVisible());
    find<QPushButton>(pane, "copyPublicKey")->click();
    EXPECT_EQ(board.content, *pane->publicText());
    find<QPushButton>(pane, "copyFingerprint")->click();
    EXPECT_EQ(pane->copied(), QStringLiteral("Empreinte copiée."));
    // Index 1 is old_rsa, the second row of the folder section, which is the selected key.
    EXPECT_EQ(board.content, store->keys()[1].fingerprint);
    auto* deploy = find<DeployMenu>(pane, "deployMenu");
    // Builds the entries without opening the menu, which would need a user to close it.
    deploy->fill();
    QStringList entries;
    for (QAction* a : deploy->menu()->actions())
        entries.append(a->text());
    // An entry shows the session name, then user@host. An unnamed session falls back to its host,
    // and an empty user name leaves the host alone: "db - db". The user is the session's own, root
    // and not root-cred, unlike in the command below.
    EXPECT_EQ(entries, (QStringList{"Prod - root@prod.example", "db - db"}));
    QTest::qWait(50);
    test::saveScreenshot(view.get(), QStringLiteral("keys-local-pane"));

    // Same key after a refresh: the pane keeps its state.
    view->refresh();
    wait([&] { return !store->isLoading(); });
    // Compares pointers: the pane must be the same object, not a new one for the same key, or what
    // the user sees in it would be reset by each refresh.
    EXPECT_EQ(view->pane(), pane);

    // An agent-only key.
    const AgentKey& only = store->agentKeys()[1];
    // A key of the agent has no path here, so its row is found by fingerprint.
    list->setCurrentItem(rowOf(list, only.fingerprint));
    auto* agentPane = qobject_cast<AgentKeyDetail*>(view->pane());
    ASSERT_NE(agentPane, nullptr);
    EXPECT_EQ(find<QLabel>(agentPane, "keyTitle")->text(), only.comment);
    QTest::qWait(50);
    test::saveScreenshot(view.get(), QStringLiteral("keys-agent-pane"));

    // Deploying it writes its line to a private temporary file that the command removes.
    view->deployAgentKey(only, host.saved[0]);
    ASSERT_EQ(host.runs.size(), 1);
    EXPECT_EQ(host.runs[0].first, QStringLiteral("Déployer la clé → Prod"));
    const QString command = host.runs[0].second;
    // The path is searched with its opening quote, which also checks that the command quotes it.
    const qsizetype at = command.indexOf(QStringLiteral("'") + PlatformDirs::runtimeFolder() + QStringLiteral("/kolvenmark-"));
    ASSERT_GE(at, 0) << command.toStdString();
    // Takes what lies between the two quotes. With the opening one at 10 and the closing one at
    // 40, the text starts at 11 and is 40 - 10 - 1 = 29 characters long.
    const QString temp = command.mid(at + 1, command.indexOf(QLatin1Char('\''), at + 1) - at - 1);
    // The file is still there because the recorder never ran the command and its rm.
    QFile file(temp);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), only.publicLine + QLatin1Char('\n'));
    // Keeps only the read bits of group and others; neither may be set.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The status is stored before rm runs, since rm would replace $? with its own. The login name
    // is the host's answer, as the suffix shows.
    EXPECT_TRUE(command.contains(QStringLiteral("'root-cred@prod.example'; kol_status=$?; rm -f '") + temp + QStringLiteral("'")));
    EXPECT_FALSE(view->isVisible()) << "the window closes before the tab opens";
}

TEST_F(KeysFixture, TerminalActionsNameTheKeyAndTheSessionUser)
{
    // The quote in the name tests the shell quoting of the commands: inside single quotes it has
    // to be written '\'' to close the string, add a quote and open it again.
    keygen(dir, QStringLiteral("o'key"), ed);
    auto view = show();
    const SSHKeyInfo key = store->keys().first();
    view->addToAgent(key);
    view->deploy(*key.publicPath, session("Srv", "srv", "alice", SessionType::ssh, 2222));
    // Port 0 and an empty user name both mean "not set": the command must then hold neither -p nor
    // a user before the host.
    view->deploy(*key.publicPath, session("Zero", "srv", "", SessionType::ssh, 0));
    ASSERT_EQ(host.runs.size(), 3);
    EXPECT_EQ(host.runs[0].first, QStringLiteral("Ajouter o'key à l'agent"));
    // The end of the command keeps the tab open until a key is pressed, so the result can be read,
    // then exits with the status of ssh-add rather than that of read. The prompt given after a
    // question mark is zsh syntax.
    EXPECT_EQ(host.runs[0].second, QStringLiteral("ssh-add '") + dir + QStringLiteral("/o'\\''key'; kol_status=$?; echo; read -sk '?Terminé. Appuyez sur une touche.'; exit $kol_status"));
    EXPECT_EQ(host.runs[1].first, QStringLiteral("Déployer la clé → Srv"));
    EXPECT_TRUE(host.runs[1].second.contains(QStringLiteral(" -p 2222 'alice-cred@srv'"))) << host.runs[1].second.toStdString();
    // The host follows the key path directly, which leaves no room for a port option between them.
    EXPECT_TRUE(host.runs[2].second.contains(QStringLiteral(".pub' 'srv';"))) << host.runs[2].second.toStdString();
}

TEST_F(KeysFixture, TrashConfirmedFailedAndCancelled)
{
    keygen(dir, QStringLiteral("id_ed25519"), ed);
    auto view = show();
    const SSHKeyInfo key = store->keys().first();
    view->select(KeyManagerView::Selection{KeyManagerView::Selection::Kind::local, key.path});

    // Makes the move fail without touching the disk, to reach the error path.
    store->trashMover = [](const QString&) { return false; };
    view->askTrash(key);
    auto* box = view->findChild<QMessageBox*>(QStringLiteral("trashConfirm"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Mettre cette clé à la corbeille ?"));
    EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("Empreinte : ") + key.fingerprint));
    EXPECT_EQ(find<QPushButton>(box, "confirmTrash")->text(), QStringLiteral("Mettre « id_ed25519 » à la corbeille"));
    test::saveScreenshot(box, QStringLiteral("keys-trash-confirm"));
    find<QPushButton>(box, "confirmTrash")->click();
    QTest::qWait(20);
    auto* error = find<QLabel>(view.get(), "keysError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Impossible de mettre « id_ed25519 » à la corbeille."));
    // After a failure the key is still there, so it stays selected and listed.
    EXPECT_TRUE(view->selection().has_value());
    EXPECT_EQ(store->keys().size(), 1);
    test::saveScreenshot(view.get(), QStringLiteral("keys-trash-failed"));

    // An empty function brings back the store's real move to the trash, which the last part of
    // this test checks on disk.
    store->trashMover = {};
    view->askTrash(key);
    // Each request opens its own confirmation, so the box is looked up again instead of reusing
    // the earlier pointer.
    box = view->findChild<QMessageBox*>(QStringLiteral("trashConfirm"));
    ASSERT_NE(box, nullptr);
    find<QPushButton>(box, "cancelTrash")->click();
    QTest::qWait(20);
    EXPECT_TRUE(QFileInfo::exists(key.path));

    view->askTrash(key);
    box = view->findChild<QMessageBox*>(QStringLiteral("trashConfirm"));
    ASSERT_NE(box, nullptr);
    find<QPushButton>(box, "confirmTrash")->click();
    wait([&] { return !store->isLoading(); });
    EXPECT_FALSE(QFileInfo::exists(key.path));
    // The selected key no longer exists, so the selection has to go with it.
    EXPECT_FALSE(view->selection().has_value());
    EXPECT_TRUE(store->lastError().isEmpty());
    EXPECT_TRUE(store->keys().isEmpty());
    // The desktop's trash folder, where the moved files keep their names under files. Both halves
    // of the pair must arrive there, although only the private path was given.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files/");
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("id_ed25519")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("id_ed25519.pub")));
}

TEST_F(KeysFixture, GenerationFormRules)
{
    keygen(dir, QStringLiteral("id_ed25519"), ed);
    // A public file alone makes a name taken. With id_ed25519 in use and id_ed25519_2.pub present,
    // the first free name is id_ed25519_3.
    QFile(dir + QStringLiteral("/id_ed25519_2.pub")).open(QIODevice::WriteOnly);
    KeyGenerationForm form(*store, std::nullopt);
    EXPECT_EQ(form.offered().size(), 3);
    form.suggestFreeName();
    EXPECT_EQ(form.fileName, QStringLiteral("id_ed25519_3"));
    // The name follows the type only while it is the default name of the previous type. Here
    // id_ed25519_3 is not a default, so it stays; below, id_rsa is the default for RSA and becomes
    // id_ecdsa.
    form.setType(KeyGenerationType::rsa4096);
    EXPECT_EQ(form.fileName, QStringLiteral("id_ed25519_3")) << "a suggested name stays";
    form.fileName = QStringLiteral("id_rsa");
    form.setType(KeyGenerationType::ecdsa);
    EXPECT_EQ(form.fileName, QStringLiteral("id_ecdsa")) << "the previous type's default follows the type";
    // Blanks alone do not make a name.
    form.fileName = QStringLiteral(" \t ");
    EXPECT_FALSE(form.canCreate());

    // Together with the plain id_ecdsa made after the loop, this takes each name from _2 to _49.
    // The search for a free name gives up at _49 even though it is taken, and plan() is then what
    // refuses to overwrite it.
    for (int n = 2; n <= 49; ++n)
        QFile(dir + QStringLiteral("/id_ecdsa_%1").arg(n)).open(QIODevice::WriteOnly);
    QFile(dir + QStringLiteral("/id_ecdsa")).open(QIODevice::WriteOnly);
    form.fileName = QStringLiteral("id_ecdsa");
    form.suggestFreeName();
    EXPECT_EQ(form.fileName, QStringLiteral("id_ecdsa_49"));
    EXPECT_EQ(form.plan().road, KeyGenerationForm::Road::none);
    EXPECT_EQ(form.error.value(), QStringLiteral("Le fichier ") + dir + QStringLiteral("/id_ecdsa_49 existe déjà : Kolvenmark n'écrase jamais une clé."));

    form.setType(KeyGenerationType::securityKey);
    // This name is free, so the refusal that follows can only come from the missing module.
    form.fileName = QStringLiteral("sk");
    EXPECT_EQ(form.plan().road, KeyGenerationForm::Road::none);
    EXPECT_EQ(form.error.value(), QStringLiteral("Le module des clés de sécurité physiques est absent de cette version de Kolvenmark."));
    // With a module the fourth type is offered, and the module's name reaches ssh-keygen as the
    // value of -w.
    KeyGenerationForm withModule(*store, QStringLiteral("internal"));
    EXPECT_EQ(withModule.offered().size(), 4);
    withModule.setType(KeyGenerationType::securityKey);
    EXPECT_EQ(withModule.fileName, QStringLiteral("id_ed25519_sk"));
    const KeyGenerationForm::Plan plan = withModule.plan();
    // A hardware key goes through a terminal tab, where ssh-keygen can talk to the user.
    EXPECT_EQ(plan.road, KeyGenerationForm::Road::terminal);
    EXPECT_EQ(plan.title, QStringLiteral("Générer id_ed25519_sk"));
    EXPECT_TRUE(plan.command.contains(QStringLiteral("'-w' 'internal'")));
}

TEST_F(KeysFixture, GeneratorRoads)
{
    auto view = show();
    host.module = std::nullopt;
    view->showGenerator();
    GenerateKeySheet* sheet = view->generator();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(find<QComboBox>(sheet, "keyType")->count(), 3);
    EXPECT_EQ(find<QLineEdit>(sheet, "keyFileName")->text(), QStringLiteral("id_ed25519"));
    test::saveScreenshot(sheet, QStringLiteral("keys-generate-sheet"));

    // Passphrase: a terminal tab, no path.
    find<QComboBox>(sheet, "keyType")->setCurrentIndex(1);
    EXPECT_EQ(find<QLineEdit>(sheet, "keyFileName")->text(), QStringLiteral("id_rsa"));
    find<QPushButton>(sheet, "keyCreate")->click();
    ASSERT_EQ(host.runs.size(), 1);
    EXPECT_EQ(host.runs[0].first, QStringLiteral("Générer id_rsa"));
    EXPECT_TRUE(host.runs[0].second.contains(QStringLiteral("'-t' 'rsa' '-b' '4096' '-f'")));
    // The sheet goes away through the event loop, not within the click, so generator() may still
    // return it for a moment.
    wait([&] { return view->generator() == nullptr; }, 2000);
    EXPECT_EQ(view->generator(), nullptr);

    // Without passphrase: made in the background, then selected.
    view->showGenerator();
    sheet = view->generator();
    ASSERT_NE(sheet, nullptr);
    find<QRadioButton>(sheet, "withoutPassphrase")->setChecked(true);
    EXPECT_TRUE(find<QLabel>(sheet, "keyExplanation")->text().startsWith(QStringLiteral("Une clé sans phrase secrète")));
    test::saveScreenshot(sheet, QStringLiteral("keys-generate-unprotected"));
    find<QPushButton>(sheet, "keyCreate")->click();
    // Waits for all three, as the new key is selected, the folder read again and the pane built at
    // different moments. Any one of them alone could be true too early.
    wait([&] { return view->selection().has_value() && !store->isLoading() && qobject_cast<LocalKeyDetail*>(view->pane()); });
    ASSERT_TRUE(view->selection().has_value());
    EXPECT_EQ(view->selection()->value, dir + QStringLiteral("/id_ed25519"));
    // Still the one request from the RSA key: this key was made without a terminal.
    EXPECT_EQ(host.runs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/id_ed25519")));

    // A taken name: the message in red, the sheet stays.
    view->showGenerator();
    sheet = view->generator();
    ASSERT_NE(sheet, nullptr);
    // The key made just before has taken the default name, so the sheet proposes the next one. The
    // test then types the taken name back to provoke the refusal.
    EXPECT_EQ(find<QLineEdit>(sheet, "keyFileName")->text(), QStringLiteral("id_ed25519_2"));
    find<QLineEdit>(sheet, "keyFileName")->setText(QStringLiteral("id_ed25519"));
    find<QPushButton>(sheet, "keyCreate")->click();
    EXPECT_TRUE(find<QLabel>(sheet, "keyError")->isVisible());
    EXPECT_TRUE(find<QLabel>(sheet, "keyError")->text().contains(QStringLiteral("existe déjà")));
    // The same sheet is still open, so the user can correct the name in place.
    EXPECT_EQ(view->generator(), sheet);
}

// A passphrase key is typed in a terminal tab: nothing modal may stay in front of it, the key made
// there is listed when the window is shown again, ssh-keygen says where it saved it, and a refusal
// of a name goes once the name changes.
TEST_F(KeysFixture, PassphraseKeyTabIsInFrontAndItsKeyIsListedAfterwards)
{
    auto view = show();
    view->showGenerator();
    GenerateKeySheet* sheet = view->generator();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(find<QRadioButton>(sheet, "withPassphrase")->isChecked());
    // Empty until the hook runs, so a hook that is never called fails the comparison with false
    // instead of passing for "hidden".
    std::optional<bool> windowShown, sheetShown;
    // Becomes null if the sheet is already deleted when the hook looks at it; a plain pointer
    // would dangle.
    QPointer<GenerateKeySheet> watched(sheet);
    // Runs inside the click, at the very moment the tab would open. Looking after the click would
    // not show whether the window closed before or after.
    host.onRun = [&] {
        windowShown = view->isVisible();
        sheetShown = watched && watched->isVisible();
    };
    find<QPushButton>(sheet, "keyCreate")->click();
    ASSERT_EQ(host.runs.size(), 1);
    EXPECT_EQ(windowShown, false) << "the key window is closed before the tab opens";
    EXPECT_EQ(sheetShown, false);
    EXPECT_FALSE(host.runs[0].second.contains(QStringLiteral("'-q'"))) << "ssh-keygen's own lines are shown";
    // The hook refers to locals of this test, so it is taken away once it has served.
    host.onRun = {};

    // The script made the key meanwhile; the window opened again lists it.
    keygen(dir, QStringLiteral("id_ed25519"), ed);
    view->show();
    // Both conditions are needed: the store is also idle before the new load begins, and at that
    // point its list is still empty.
    wait([&] { return !store->isLoading() && !store->keys().isEmpty(); }, 10000);
    ASSERT_EQ(store->keys().size(), 1);
    EXPECT_EQ(store->keys().first().path, dir + QStringLiteral("/id_ed25519"));
    test::saveScreenshot(view.get(), QStringLiteral("keys-after-terminal-generation"));

    view->showGenerator();
    sheet = view->generator();
    ASSERT_NE(sheet, nullptr);
    auto* name = find<QLineEdit>(sheet, "keyFileName");
    auto* error = find<QLabel>(sheet, "keyError");
    name->setText(QStringLiteral("id_ed25519"));
    find<QPushButton>(sheet, "keyCreate")->click();
    ASSERT_FALSE(error->isHidden());
    EXPECT_TRUE(error->text().contains(QStringLiteral("existe déjà")));
    test::saveScreenshot(sheet, QStringLiteral("keys-generate-taken-name"));
    // Changing the text is enough to clear the message, with no second press on the create button.
    name->setText(QStringLiteral("id_ed25519_travail"));
    EXPECT_TRUE(error->isHidden()) << error->text().toStdString();
    sheet->reject();
}

TEST(FlowButtons, RowWhenItFitsColumnOtherwise)
{
    FlowButtons flow;
    for (int i = 0; i < 4; ++i)
        flow.add(new QPushButton(QStringLiteral("Bouton assez long %1").arg(i), &flow));
    // Wide enough for four buttons side by side. At 150 pixels each would get less than 38, so
    // they have to stack.
    flow.resize(2000, 40);
    flow.show();
    QTest::qWait(10);
    EXPECT_TRUE(flow.isRow());
    flow.resize(150, 200);
    QTest::qWait(10);
    EXPECT_FALSE(flow.isRow());
    // The way back matters as much: the choice has to follow the current width and not stick to
    // the column once it was made.
    flow.resize(2000, 200);
    QTest::qWait(10);
    EXPECT_TRUE(flow.isRow());
}

TEST(AgentKeyDetail, WithoutCommentAndCopied)
{
    FakePasteboard board;
    AgentKey key{QStringLiteral("ssh-ed25519 AAAA"), QStringLiteral("ED25519"), 256, QStringLiteral("SHA256:x"), QString()};
    // No session to offer and a deploy callback that does nothing: the pane can be tested without
    // a view or a host.
    AgentKeyDetail pane(key, [] { return QList<Session>(); }, [](const Session&) {}, board);
    // With an empty comment the title falls back to a fixed text.
    EXPECT_EQ(find<QLabel>(&pane, "keyTitle")->text(), QStringLiteral("Clé de l'agent"));
    find<QPushButton>(&pane, "copyPublicKey")->click();
    EXPECT_TRUE(pane.copied());
    EXPECT_EQ(board.content, key.publicLine);
    auto* deploy = find<DeployMenu>(&pane, "deployMenu");
    deploy->fill();
    // An empty session list still gives one entry, disabled, which explains why there is nothing
    // to choose.
    ASSERT_EQ(deploy->menu()->actions().size(), 1);
    EXPECT_EQ(deploy->menu()->actions()[0]->text(), QStringLiteral("Aucune session SSH enregistrée"));
    EXPECT_FALSE(deploy->menu()->actions()[0]->isEnabled());
}

TEST(KeyListing, DisplayFormsAndFacts)
{
    // The arguments are the path, the key folder and the home folder. The key folder is shown as
    // ~/.ssh, other paths under the home folder get ~, and the rest stay whole.
    EXPECT_EQ(KeyListing::displayPath(QStringLiteral("/h/u/.ssh"), QStringLiteral("/h/u/.ssh"), QStringLiteral("/h/u")), QStringLiteral("~/.ssh"));
    EXPECT_EQ(KeyListing::displayPath(QStringLiteral("/h/u/.ssh/id"), QStringLiteral("/h/u/.ssh"), QStringLiteral("/h/u")), QStringLiteral("~/.ssh/id"));
    EXPECT_EQ(KeyListing::displayPath(QStringLiteral("/h/u/keys/id"), QStringLiteral("/h/u/.ssh"), QStringLiteral("/h/u")), QStringLiteral("~/keys/id"));
    EXPECT_EQ(KeyListing::displayPath(QStringLiteral("/opt/id"), QStringLiteral("/h/u/.ssh"), QStringLiteral("/h/u")), QStringLiteral("/opt/id"));
    // The limit is 22 characters: a text of exactly 22 is kept as it is, one of 23 is cut to 22
    // and given an ellipsis.
    EXPECT_EQ(KeyListing::shortFingerprint(QString(22, QLatin1Char('a'))), QString(22, QLatin1Char('a')));
    EXPECT_EQ(KeyListing::shortFingerprint(QString(23, QLatin1Char('a'))), QString(22, QLatin1Char('a')) + QChar(0x2026));

    SSHKeyInfo sk;
    sk.path = QStringLiteral("/h/u/.ssh/id_sk");
    sk.hasPrivate = true;
    sk.type = QStringLiteral("ed25519-sk");
    sk.bits = 256;
    sk.hasPassphrase = false;
    const QList<KeyListing::FactRow> rows = KeyListing::facts(sk, 1, QStringLiteral("/h/u/.ssh"), QStringLiteral("/h/u"));
    QStringList labels;
    for (const auto& r : rows)
        labels.append(r.label);
    EXPECT_EQ(labels, (QStringList{"Type", "Empreinte", "Commentaire", "Fichier", "Clé privée", "Vérification", "Phrase secrète",
                                   "Utilisée par", "Agent"}));
    // The comment was never set, and a dash fills the row so that it does not look broken.
    EXPECT_EQ(rows[2].value, QStringLiteral("-"));
    EXPECT_EQ(rows[3].value, QStringLiteral("~/.ssh/id_sk"));
    // Without a passphrase this type still depends on the physical key, so the row says so and no
    // passphrase mark is shown, unlike the plain Ed25519 key in the list test.
    EXPECT_EQ(rows[6].value, QStringLiteral("non - la clé de sécurité physique protège la clé"));
    EXPECT_EQ(rows[7].value, QStringLiteral("1 session(s)"));
    EXPECT_EQ(KeyListing::passphraseMark(sk), KeyListing::PassphraseMark::none);

    // hasPrivate is left alone, so this is a public-only key. The rows on verification, passphrase
    // and sessions make no sense without a private half: nine rows become six.
    SSHKeyInfo lone;
    lone.path = QStringLiteral("/h/u/.ssh/x.pub");
    lone.type = QStringLiteral("RSA");
    lone.bits = 1024;
    QStringList loneLabels;
    for (const auto& r : KeyListing::facts(lone, 0, QStringLiteral("/h/u/.ssh"), QStringLiteral("/h/u")))
        loneLabels.append(r.label);
    EXPECT_EQ(loneLabels, (QStringList{"Type", "Empreinte", "Commentaire", "Fichier", "Clé privée", "Agent"}));
}

TEST(KeyListing, LoginUserIsTheCredentialsFirst)
{
    QTemporaryDir dir;
    // The secrets stay in memory and the file lies in a temporary folder, so no real keychain is
    // touched.
    CredentialStore credentials(std::make_shared<MemorySecrets>(), dir.filePath(QStringLiteral("credentials.json")));
    Credential named = Credential::make();
    named.username = QStringLiteral("deploy");
    Credential empty = Credential::make();
    ASSERT_TRUE(credentials.upsert(named, std::nullopt));
    ASSERT_TRUE(credentials.upsert(empty, std::nullopt));
    Session s = session("Prod", "srv", "root");
    // No credential is linked yet, so the session's own user name is used.
    EXPECT_EQ(KeyListing::loginUser(s, &credentials), QStringLiteral("root"));
    s.credentialID = named.id;
    EXPECT_EQ(KeyListing::loginUser(s, &credentials), QStringLiteral("deploy"));
    // The link is set but there is no store to look it up in: the session's name is the fallback.
    EXPECT_EQ(KeyListing::loginUser(s, nullptr), QStringLiteral("root"));
    s.credentialID = empty.id;
    EXPECT_EQ(KeyListing::loginUser(s, &credentials), QStringLiteral("root")) << "a credential without a user name";
    s.credentialID = QUuid::createUuid();
    EXPECT_EQ(KeyListing::loginUser(s, &credentials), QStringLiteral("root")) << "a credential that is gone";
}
