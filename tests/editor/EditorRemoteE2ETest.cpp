// A remote file edited through a browser pane over ssh to a real sshd: a date moved on the server
// by more than a second asks before overwriting, a second or less does not; "Annuler" leaves the
// file alone; a closed connection tells the user to start the session again.
#include "editor/EditorDocument.h"

#include "files/SFTPBrowserModel.h"
#include "files/SFTPClient.h"
#include "files/SFTPPath.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"
#include "platform/SettingsStore.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kol;
using kol::test::SshdFixture;
using Kind = EditorDocument::LoadState::Kind;

namespace {

SpawnOptions sshTransport(const SshdFixture& sshd)
{
    SpawnOptions o;
    o.program = "/usr/bin/ssh";
    o.arguments = sshd.sshArguments({QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-s")});
    o.arguments.push_back("sftp");
    return o;
}

// Runs a command on the server, as the test account.
std::string onServer(const SshdFixture& sshd, const QString& command)
{
    ProcessRequest request;
    request.program = "/usr/bin/ssh";
    request.arguments = sshd.sshArguments({QStringLiteral("-o"), QStringLiteral("BatchMode=yes")});
    request.arguments.push_back(command.toStdString());
    request.timeoutMs = 30000;
    const ProcessResult result = runProcess(request);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

struct Questions : EditorQuestions {
    QStringList asked;
    QList<int> answers;
    int ask(const QString& message, const QString&, const QStringList&, int) override
    {
        asked << message;
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
    std::optional<QString> text(const QString&, const QString&, const QString&) override { return std::nullopt; }
};

class EditorRemoteE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        sshd = &SshdFixture::shared();
        ASSERT_TRUE(sshd->running()) << sshd->error().toStdString();
        const SpawnOptions transport = sshTransport(*sshd);
        model = std::make_unique<SFTPBrowserModel>(
            QStringLiteral("srv"), QStringLiteral("SFTP"),
            [transport](std::stop_token) -> std::shared_ptr<RemoteFileClient> {
                return SFTPClient::connect(transport, 10);
            },
            nullptr, &settings);
        model->start();
        ASSERT_TRUE(test::waitUntil([this] { return model->state().kind == SFTPBrowserModel::State::Kind::ready; }))
            << model->state().text.toStdString();
        folder = SFTPPath::join(model->home(), QStringLiteral("editor-e2e-%1").arg(::getpid()));
        onServer(*sshd, QStringLiteral("mkdir -p '%1' && printf 'ligne\\n' > '%1/f'").arg(folder));
        path = folder + QStringLiteral("/f");
    }
    void TearDown() override
    {
        if (sshd && sshd->running() && !folder.isEmpty())
            onServer(*sshd, QStringLiteral("rm -rf '%1'").arg(folder));
        if (model)
            model->close();
    }

    // A document of the file, loaded, with its date put at a whole second so that moves are exact.
    std::unique_ptr<EditorDocument> open()
    {
        onServer(*sshd, QStringLiteral("printf 'ligne\\n' > '%1' && touch -d @1700000000 '%1'").arg(path));
        auto d = std::make_unique<EditorDocument>("f", path, "srv", model->id(), EditorFileIO::remote(path, model.get()),
                                                  nullptr, &questions);
        d->load(false);
        EXPECT_TRUE(test::waitUntil([&] { return d->loadState().kind != Kind::loading; }));
        EXPECT_EQ(d->loadState().kind, Kind::ready) << d->loadState().message.toStdString();
        return d;
    }
    std::optional<bool> save(EditorDocument& d)
    {
        std::optional<bool> result;
        d.save([&](bool saved) { result = saved; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result;
    }

    QTemporaryDir settingsFolder;
    SettingsStore settings{settingsFolder.filePath("s.conf")};
    SshdFixture* sshd = nullptr;
    std::unique_ptr<SFTPBrowserModel> model;
    QString folder, path;
    Questions questions;
};

} // namespace

TEST_F(EditorRemoteE2E, AnyMoveOfTheServerDateAsksFirst)
{
    // Both dates come from the server's clock: unchanged passes, a second either way asks.
    for (const auto& [seconds, asks] : {std::pair{0, false}, std::pair{1, true}, std::pair{-1, true}}) {
        SCOPED_TRACE(seconds);
        questions.asked.clear();
        auto d = open();
        ASSERT_EQ(d->plainText(), QStringLiteral("ligne\n"));
        d->buffer().insert(0, QStringLiteral("nouvelle "));
        onServer(*sshd, QStringLiteral("touch -d @%1 '%2'").arg(1700000000 + seconds).arg(path));
        questions.answers = {1}; // "Annuler"
        const std::optional<bool> saved = save(*d);
        EXPECT_EQ(questions.asked.isEmpty(), !asks);
        EXPECT_EQ(saved, std::optional(!asks));
        if (asks) {
            EXPECT_EQ(questions.asked.value(0), QString::fromUtf8("« f » a changé sur le serveur"));
            EXPECT_EQ(d->message(), QString::fromUtf8("Enregistrement annulé : le fichier a changé sur le serveur."));
            EXPECT_EQ(onServer(*sshd, QStringLiteral("cat '%1'").arg(path)), "ligne\n");
        } else {
            EXPECT_EQ(onServer(*sshd, QStringLiteral("cat '%1'").arg(path)), "nouvelle ligne\n");
            EXPECT_FALSE(d->isModified());
        }
    }
}

TEST_F(EditorRemoteE2E, AnsweringOverwriteWritesAndRemembersTheNewDate)
{
    auto d = open();
    onServer(*sshd, QStringLiteral("touch -d @1700000100 '%1'").arg(path));
    d->buffer().insert(0, QStringLiteral("à moi "));
    questions.answers = {0}; // "Écraser"
    EXPECT_EQ(save(*d), std::optional(true));
    EXPECT_EQ(onServer(*sshd, QStringLiteral("cat '%1'").arg(path)), "à moi ligne\n");
    ASSERT_TRUE(d->knownModified());
    EXPECT_GT(d->knownModified()->toSecsSinceEpoch(), 1700000100); // the date after the write
    questions.asked.clear();
    EXPECT_EQ(save(*d), std::optional(true)); // nothing moved since: no question
    EXPECT_TRUE(questions.asked.isEmpty());
}

TEST_F(EditorRemoteE2E, AClosedConnectionSaysSo)
{
    auto d = open();
    d->buffer().insert(0, QStringLiteral("x"));
    model->close();
    EXPECT_EQ(save(*d), std::optional(false));
    EXPECT_TRUE(questions.asked.isEmpty()); // no date without a connection: nothing asked
    EXPECT_EQ(d->message(), QString::fromUtf8("Enregistrement impossible : La connexion SFTP est fermée. Relancez la "
                                              "session SSH pour enregistrer."));
    EXPECT_TRUE(d->isModified());
    d->load(false);
    ASSERT_TRUE(test::waitUntil([&] { return d->loadState().kind != Kind::loading; }));
    EXPECT_EQ(d->loadState(), EditorDocument::LoadState::failed(
                                  QString::fromUtf8("La connexion SFTP est fermée. Relancez la session SSH pour enregistrer."),
                                  false));
}

TEST_F(EditorRemoteE2E, APaneThatGoesAwayDuringAReadEndsIt)
{
    auto d = open();
    d->load(false);
    model.reset(); // its tab closed while the file was being read
    ASSERT_TRUE(test::waitUntil([&] { return d->loadState().kind != Kind::loading; }));
    EXPECT_EQ(d->loadState().message, QString::fromUtf8("La connexion SFTP est fermée. Relancez la session SSH pour enregistrer."));
    EXPECT_EQ(d->plainText(), QStringLiteral("ligne\n")); // the text read before stays
}

// A file its user may not write is refused over SFTP as it is on this computer, with the same
// words, and stays as it was (no new file renamed over it).
TEST_F(EditorRemoteE2E, AReadOnlyFileIsRefusedAsALocalOneIs)
{
    auto d = open();
    onServer(*sshd, QStringLiteral("chmod 0444 '%1'").arg(path));
    d->buffer().insert(0, QStringLiteral("interdit "));
    EXPECT_EQ(save(*d), std::optional(false));
    EXPECT_EQ(d->message(), QString::fromUtf8("Enregistrement impossible : « %1 » : permission refusée").arg(path));
    EXPECT_TRUE(d->isModified());
    EXPECT_EQ(onServer(*sshd, QStringLiteral("cat '%1'; stat -c %a '%1'; ls -A '%2' | wc -l").arg(path, folder)),
              "ligne\n444\n1\n");
    // Writable again: saved as before.
    onServer(*sshd, QStringLiteral("chmod 0644 '%1'").arg(path));
    EXPECT_EQ(save(*d), std::optional(true));
    EXPECT_EQ(onServer(*sshd, QStringLiteral("cat '%1'").arg(path)), "interdit ligne\n");
}
