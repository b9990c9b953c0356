// The editor flows of the application state: local files opened once each, remote files opened
// as the file-open policy says (asked once, a choice for one file kept as the rule of its kind),
// and one editor tab per file of one browser.
#include "AppStateHelpers.h"

#include "editor/EditorDocument.h"
#include "editor/EditorRecovery.h"
#include "files/SFTPBrowserModel.h"
#include "model/AppSettings.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;
using K = FileOpenChoice::Kind;

namespace {

EditorDocument* documentOf(const OpenTab* tab)
{
    return tab ? qobject_cast<EditorDocument*>(tab->document()) : nullptr;
}

QString writeFile(const QString& folder, const QString& name, const QByteArray& data)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

// A browser pane that never connects: enough to open its files in editor tabs.
std::unique_ptr<SFTPBrowserModel> pane(SettingsStore& settings)
{
    return std::make_unique<SFTPBrowserModel>(
        QStringLiteral("web-01"), QStringLiteral("SFTP"),
        [](std::stop_token) -> std::shared_ptr<RemoteFileClient> { throw std::runtime_error("pas de serveur"); }, nullptr,
        &settings);
}

SFTPEntry entry(const QString& name)
{
    SFTPEntry e;
    e.name = name;
    return e;
}

} // namespace

TEST(AppStateEditor, LocalFilesOpenOnceEach)
{
    StateFixture f;
    const QString a = writeFile(f.folder, "a.conf", "listen 80;\r\n");
    const QString b = writeFile(f.folder, "b.txt", "b\n");
    f.prompts.opens.push_back(OpenChoice{{a, b}, false});
    f.state->openLocalFilesInEditor();
    EXPECT_EQ(f.prompts.openPanels.at(0).title, QString::fromUtf8("Ouvrir dans l'éditeur"));
    EXPECT_TRUE(f.prompts.openPanels.at(0).multiple);
    ASSERT_EQ(f.state->tabs().size(), 2);
    EditorDocument* first = documentOf(f.state->tabs()[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(f.state->tabs()[0]->baseTitle(), QStringLiteral("a.conf"));
    EXPECT_EQ(first->host(), QString());
    EXPECT_FALSE(first->sourceID());
    EXPECT_FALSE(bool(first->openExternally));
    ASSERT_TRUE(waitUntil([&] { return first->loadState().kind == EditorDocument::LoadState::Kind::ready; }));
    EXPECT_EQ(first->lineEnding(), LineEnding::crlf);
    EXPECT_EQ(f.state->selectedTabID(), f.state->tabs()[1]->id);

    f.state->openLocalFileInEditor(a); // already open: selected, not read again
    EXPECT_EQ(f.state->tabs().size(), 2);
    EXPECT_EQ(f.state->selectedTabID(), f.state->tabs()[0]->id);

    f.state->openLocalFilesInEditor(); // cancelled panel: nothing
    EXPECT_EQ(f.state->tabs().size(), 2);
}

TEST(AppStateEditor, RemoteFilesFollowThePolicy)
{
    StateFixture f;
    SettingsStore paneSettings(f.folder + QStringLiteral("/pane.conf"));
    auto web = pane(paneSettings), other = pane(paneSettings);
    QStringList asked;
    std::optional<FileOpenChoice> answer;
    f.state->askFileOpen = [&](const QString& name) {
        asked << name;
        return answer;
    };

    // Nothing chosen yet: asked; cancelled, nothing opens and nothing is stored.
    f.state->openRemoteFile(entry("nginx.conf"), "/etc/nginx/nginx.conf", web.get(), "web-01", std::nullopt);
    EXPECT_EQ(asked, QStringList{"nginx.conf"});
    EXPECT_TRUE(f.state->tabs().isEmpty());
    EXPECT_EQ(f.state->settings().fileOpen(), FileOpenPolicy{});

    // Answered: the answer becomes the default, and an editor tab reads through the pane.
    answer = FileOpenChoice::builtIn();
    f.state->openRemoteFile(entry("nginx.conf"), "/etc/nginx/nginx.conf", web.get(), "web-01", std::nullopt);
    EXPECT_TRUE(f.state->settings().fileOpen().hasChosen);
    ASSERT_EQ(f.state->tabs().size(), 1);
    EditorDocument* document = documentOf(f.state->tabs()[0]);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->sourceID(), web->id());
    EXPECT_EQ(document->host(), QStringLiteral("web-01"));
    EXPECT_TRUE(bool(document->openExternally));
    // The pane has no connection: the tab says so.
    ASSERT_TRUE(waitUntil([&] { return document->loadState().kind == EditorDocument::LoadState::Kind::failed; }));
    EXPECT_FALSE(document->loadState().forceable);

    // Asked once only; the same file of the same pane selects its tab, of another pane opens one.
    f.state->openRemoteFile(entry("hosts"), "/etc/hosts", web.get(), "web-01", std::nullopt);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(f.state->tabs().size(), 2);
    f.state->openRemoteFile(entry("nginx.conf"), "/etc/nginx/nginx.conf", web.get(), "web-01", std::nullopt);
    EXPECT_EQ(f.state->tabs().size(), 2);
    EXPECT_EQ(f.state->selectedTabID(), f.state->tabs()[0]->id);
    f.state->openRemoteFile(entry("nginx.conf"), "/etc/nginx/nginx.conf", other.get(), "web-02", std::nullopt);
    EXPECT_EQ(f.state->tabs().size(), 3);
    // A local file at the same path is another file.
    f.state->openLocalFileInEditor("/etc/hosts");
    EXPECT_EQ(f.state->tabs().size(), 4);

    // A choice for one file is kept as the rule of its kind, and used without asking.
    f.state->openRemoteFile(entry("deploy.sh"), "/srv/deploy.sh", web.get(), "web-01", FileOpenChoice::system());
    EXPECT_EQ(f.state->settings().fileOpen().rules.value("ext:sh"), FileOpenChoice::system());
    EXPECT_EQ(f.state->tabs().size(), 4); // handed to the system, no tab
    f.state->openRemoteFile(entry("other.SH"), "/srv/other.SH", web.get(), "web-01", std::nullopt);
    EXPECT_EQ(f.state->tabs().size(), 4);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(f.state->settings().fileOpen().defaultChoice, FileOpenChoice::builtIn());
}

// A run ended with unsaved text (the quit work of a signal: nobody answered): the next start
// offers each copy with its file; taken back, a local file's text is an unsaved edit of its tab,
// a remote file's text a file of this computer, and the copy goes once the text is saved.
TEST(AppStateEditor, UnsavedTextOfAnEndedRunIsOfferedAtTheNextStart)
{
    QDir(EditorRecovery::folder()).removeRecursively();
    QTemporaryDir files;
    const QString path = writeFile(files.path(), "nginx.conf", "listen 80;\n");
    {
        StateFixture f;
        f.state->openLocalFileInEditor(path);
        EditorDocument* document = documentOf(f.state->tabs().value(0));
        ASSERT_TRUE(document);
        ASSERT_TRUE(waitUntil([&] { return document->loadState().kind == EditorDocument::LoadState::Kind::ready; }));
        document->buffer().insert(0, QStringLiteral("# edited\n"));
        f.state->prepareForQuit();
    }
    // A remote file's copy of an earlier run still.
    EditorRecovery::write({QUuid::createUuid(), "site.conf", "/etc/nginx/site.conf", "web-01", "server {}\n",
                           QDateTime::currentDateTimeUtc().addSecs(-60)});
    ASSERT_EQ(EditorRecovery::list().size(), 2);

    StateFixture next;
    next.prompts.buttons = {0, 0};
    next.state->offerRecoveredDocuments();
    ASSERT_EQ(next.prompts.questions.size(), 2u);
    EXPECT_EQ(next.prompts.questions[0].message,
              QString::fromUtf8("Reprendre les modifications non enregistrées de « site.conf » ?"));
    EXPECT_TRUE(next.prompts.questions[0].informative.contains(QStringLiteral("web-01 : /etc/nginx/site.conf")));
    EXPECT_EQ(next.prompts.questions[1].message,
              QString::fromUtf8("Reprendre les modifications non enregistrées de « nginx.conf » ?"));
    EXPECT_TRUE(next.prompts.questions[1].informative.contains(path));
    ASSERT_EQ(next.state->tabs().size(), 2);

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString recoveredPath = documents + QString::fromUtf8("/Kolvenmark/Récupérés/site.conf");
    EditorDocument* remote = documentOf(next.state->tabs()[0]);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->path(), recoveredPath);
    QFile recovered(recoveredPath);
    ASSERT_TRUE(recovered.open(QIODevice::ReadOnly));
    EXPECT_EQ(recovered.readAll(), QByteArray("server {}\n"));

    EditorDocument* local = documentOf(next.state->tabs()[1]);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->path(), path);
    ASSERT_TRUE(waitUntil([&] { return local->plainText() == QStringLiteral("# edited\nlisten 80;\n"); }))
        << local->plainText().toStdString();
    EXPECT_TRUE(local->isModified());
    EXPECT_EQ(EditorRecovery::list().size(), 1) << "the remote text is in its file, the local one still unsaved";

    std::optional<bool> saved;
    local->save([&](bool ok) { saved = ok; });
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    QFile onDisk(path);
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_EQ(onDisk.readAll(), QByteArray("# edited\nlisten 80;\n"));
    EXPECT_TRUE(EditorRecovery::list().isEmpty());
    QFile::remove(recoveredPath);
}

TEST(AppStateEditor, ACopyGoesWhenRemovedAndStaysWhenPutOff)
{
    QDir(EditorRecovery::folder()).removeRecursively();
    const struct {
        int button;
        bool kept;
    } cases[] = {{1, false}, {2, true}, {-1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const EditorRecovery::Copy copy{QUuid::createUuid(), "a.txt", "/nowhere/a.txt", {}, "text\n",
                                        QDateTime::currentDateTimeUtc()};
        EditorRecovery::write(copy);
        StateFixture f;
        f.prompts.buttons = {c.button};
        f.state->offerRecoveredDocuments();
        EXPECT_EQ(f.prompts.questions.size(), 1u);
        EXPECT_TRUE(f.state->tabs().isEmpty());
        EXPECT_EQ(EditorRecovery::list().size(), c.kept ? 1 : 0);
        EditorRecovery::remove(copy.id);
    }
}
