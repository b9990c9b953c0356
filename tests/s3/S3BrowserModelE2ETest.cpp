// The browser pane's model over the S3 client and s3rver: a bucket listed as a folder, a file
// uploaded, a folder made, a rename and a delete, each read back with /usr/bin/aws.
#include "files/SFTPBrowserModel.h"
#include "peers/MemoryPasteboard.h"
#include "peers/S3rverFixture.h"
#include "platform/SettingsStore.h"
#include "s3/S3Client.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Asks aws instead of the model, so a model that merely showed its own wishes would be caught.
// EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a value.
QStringList keys(const S3rverFixture& server, const QString& bucket)
{
    QByteArray output;
    EXPECT_EQ(server.runAws({"s3api", "list-objects-v2", "--bucket", bucket, "--query", "Contents[].Key", "--output",
                             "text"},
                            &output),
              0);
    // Keys here hold no white space, which separates them in the text output.
    QStringList found = QString::fromUtf8(output).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    // aws prints None in text output when the query finds nothing, so an empty bucket would
    // otherwise look like one key.
    found.removeAll("None");
    // Sorting lets the tests compare against a fixed list whatever the listing's order.
    found.sort();
    return found;
}

} // namespace

TEST(S3BrowserModelE2E, BrowsesAndChangesABucket)
{
    S3rverFixture server;
    if (!server.start())
        GTEST_SKIP() << server.error().toStdString();
    // The bucket has to exist before the model starts, since the model's connection opens at
    // /essai.
    ASSERT_EQ(server.runAws({"s3", "mb", "s3://essai"}), 0);

    // Settings go to a temporary folder, away from the user's own. The settings and the pasteboard
    // are declared before the model, which gets their addresses, so they are destroyed after it.
    QTemporaryDir settingsFolder, local;
    SettingsStore settings(settingsFolder.path() + QStringLiteral("/s.conf"));
    test::MemoryPasteboard board;
    const int port = server.port();
    SFTPBrowserModel model(
        QStringLiteral("essai"), QStringLiteral("S3"),
        [port](std::stop_token stop) -> std::shared_ptr<RemoteFileClient> {
            S3Client::Configuration configuration;
            configuration.endpoint = S3Endpoint{"127.0.0.1", port, false, S3Addressing::path};
            configuration.region = "us-east-1";
            configuration.credentials = S3Credentials{S3rverFixture::accessKey(), SecretText(S3rverFixture::secretKey())};
            configuration.startPath = "/essai";
            return S3Client::connect(std::move(configuration), stop);
        },
        &board, &settings);
    auto names = [&] {
        QStringList out;
        for (const SFTPEntry& e : model.entries())
            out << e.name;
        return out;
    };
    // Returns a copy, which stays valid when the model's entries are replaced. A missing name
    // records a failure and hands back a blank entry.
    auto entry = [&](const QString& name) {
        for (const SFTPEntry& e : model.entries())
            if (e.name == name)
                return e;
        ADD_FAILURE() << "no entry " << name.toStdString();
        return SFTPEntry{};
    };
    // Waits in two rounds: first until no transfer is active and no listing is loading, then,
    // after 100 ms in which a follow-up reload can begin, until loading is over again. A single
    // round could end between a finished transfer and the reload it causes. A failed ASSERT here
    // leaves only this lambda, not the test.
    auto settle = [&] {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const SFTPTransfer& t : model.queue().snapshot())
                    if (t.state.isActive())
                        return false;
                return !model.isLoading();
            },
            30000));
        QTest::qWait(100);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isLoading(); }, 30000));
    };

    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.state() == SFTPBrowserModel::State::ready() && !model.isLoading(); },
                                30000));
    EXPECT_EQ(model.path(), "/essai");
    EXPECT_TRUE(names().isEmpty());

    QFile file(local.filePath("rapport-été.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("contenu");
    // Closing flushes the buffered text, so the upload finds the whole file on disk.
    file.close();
    // The upload and the new folder are started back to back, so one settle() covers both.
    model.upload({file.fileName()});
    model.makeDirectory(QStringLiteral("dossier"));
    settle();
    // In the bucket the folder is a key with a final slash; the model shows it without one.
    EXPECT_EQ(keys(server, "essai"), (QStringList{"dossier/", "rapport-été.txt"}));
    EXPECT_TRUE(names().contains(QStringLiteral("dossier")));

    model.rename(entry(QStringLiteral("rapport-été.txt")), QStringLiteral("final.txt"));
    settle();
    // The old key must be gone as well, which a copy alone would not achieve.
    EXPECT_EQ(keys(server, "essai"), (QStringList{"dossier/", "final.txt"}));
    QByteArray body;
    ASSERT_EQ(server.runAws({"s3", "cp", "s3://essai/final.txt", "-"}, &body), 0);
    EXPECT_EQ(body, "contenu");

    // A file and a folder are removed in one call, and an empty key list proves that the folder's
    // marker went too.
    model.remove({entry(QStringLiteral("final.txt")), entry(QStringLiteral("dossier"))});
    settle();
    EXPECT_TRUE(keys(server, "essai").isEmpty());
    EXPECT_TRUE(names().isEmpty());
    model.close();
}
