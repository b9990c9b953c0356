// The editor flows of the application state: local files opened once each, remote files opened
// as the file-open policy says (asked once, a choice for one file kept as the rule of its kind),
// and one editor tab per file of one browser.
#include "AppStateHelpers.h"

#include "editor/EditorDocument.h"
#include "files/SFTPBrowserModel.h"
#include "model/AppSettings.h"
#include "platform/SettingsStore.h"

#include <QFile>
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
