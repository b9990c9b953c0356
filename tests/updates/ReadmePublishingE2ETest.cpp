// The maker's steps of the README's "Publishing a release", run by a shell as they are printed
// there and in that order, in a checkout and a home of their own, with the real relay server on
// loopback keeping its data where scripts/serve would; then the result as a copy of the program
// meets it: the feed served byte for byte with its signature, the archive it names matching the
// digest it announces, and the update check of an older copy offering the release. A command of
// those steps that no longer works as printed (a renamed flag, a path that moved) fails here.
#include "updates/ServiceSession.h"
#include "updates/UpdateChecker.h"

#include "ReleaseToolHelpers.h"
#include "peers/CheckoutPaths.h"
#include "peers/RelayServerPeer.h"
#include "platform/AppInfo.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "support/Wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include <algorithm>

using namespace kol;
using namespace kol::test;

namespace {

// The maker's computer: a checkout whose scripts are the project's own and whose build folder is
// this test's build, and a home where nothing of Kolvenmark is yet.
class MakersMachine {
public:
    MakersMachine()
    {
        QDir().mkpath(checkout() + "/build");
        QDir().mkpath(home());
        // scripts/release finds the checkout from its own path: run through this link, it writes
        // dist/ here, where the README's later commands look for the archive.
        QFile::link(sourceDir() + "/scripts", checkout() + "/scripts");
    }
    QString checkout() const { return folder_.filePath("checkout"); }
    QString home() const { return folder_.filePath("home"); }
    // scripts/serve's data folder when neither --data nor XDG_DATA_HOME is given.
    QString relayData() const { return home() + "/.local/share/kolvenmark-relay"; }
    // The README's build/<type> is the folder this test was built in.
    bool linkBuild(const QString& type) const { return QFile::link(buildDir(), checkout() + "/build/" + type); }

    // `commands` run by bash in the checkout, as a terminal of the maker's would: the home is this
    // one and none of the test's XDG folders or build settings is set.
    ProcessResult shell(const QString& commands) const
    {
        ProcessRequest request;
        request.program = "/bin/bash";
        request.arguments = {"-e", "-o", "pipefail", "-c", commands.toStdString()};
        request.workingDirectory = checkout().toStdString();
        request.environment = std::vector<std::string> {"HOME=" + home().toStdString()};
        for (const std::string& entry : currentEnvironment()) {
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name.rfind("KOL_", 0) != 0 && name.rfind("KOLVENMARK_", 0) != 0)
                request.environment->push_back(entry);
        }
        request.timeoutMs = 600'000;
        return runProcess(request);
    }

private:
    QTemporaryDir folder_;
};

QString archiveName()
{
    utsname machine {};
    ::uname(&machine);
    return QStringLiteral("kolvenmark-%1-linux-%2.tar.gz").arg(AppInfo::version(), machine.machine);
}

} // namespace

TEST(ReadmePublishingE2ETest, TheMakersStepsAsPrintedPublishAReleaseAnOlderCopyIsOffered)
{
    MakersMachine machine;
    ASSERT_TRUE(QDir().mkpath(machine.relayData()));
    // The service runs on that machine before the release is published, as the README's
    // "Running the service" starts it (scripts/serve builds first, so the program is started here
    // the way scripts/serve starts it, on loopback).
    RelayServerPeer relay({}, machine.relayData());
    const QString service = relay.baseURL().toString();

    const QString section = readmeSection("Publishing a release");
    const qsizetype usersPart = section.indexOf("**What a user does.**");
    ASSERT_GT(usersPart, 0) << "the README's section on publishing was not found";
    const QStringList blocks = fencedBlocks(section.left(usersPart));
    ASSERT_FALSE(blocks.isEmpty()) << section.toStdString();

    // The only words changed: the example service's address becomes the relay's, and the example
    // archive's name (its version, its machine) becomes the one of this build.
    static const QRegularExpression exampleArchive("kolvenmark-[0-9]+(\\.[0-9]+)*-linux-x86_64\\.tar\\.gz");
    QString buildType;
    QString printedDigest;
    for (const QString& block : blocks) {
        SCOPED_TRACE(block.toStdString());
        if (block.startsWith("scripts/build ")) {
            // Building the tool is what the test's own build did (the tool is one of this test's
            // dependencies); configuring that folder again from here would change it under every
            // other test. The command is read instead: the folder it builds is the one the later
            // commands use, and the target it names is one of the build's.
            const QStringList words = commandWords(block, machine.home());
            ASSERT_GE(words.size(), 4);
            ASSERT_EQ(words[2], "--");
            buildType = words[1];
            ASSERT_TRUE(machine.linkBuild(buildType));
            for (const QString& target : words.mid(3)) {
                const ProcessResult known = run("/usr/bin/ninja", {"-C", buildDir(), "-t", "query", target});
                EXPECT_TRUE(known.succeeded()) << target.toStdString() << " is no target of the build: " << describe(known);
            }
            continue;
        }
        ASSERT_FALSE(buildType.isEmpty()) << "a command ran before the tool was built";
        QString commands = block;
        commands.replace("https://updates.example.org:8443", service);
        commands.replace(exampleArchive, archiveName());
        const bool packs = QRegularExpression("(^|\\s)scripts/release$").match(commands.trimmed()).hasMatch();
        // scripts/release as printed makes a whole Release build of its own beside this one; the
        // test packs the build it runs from instead (the README's --build), which keeps the
        // address and key that folder was configured with. The later steps do not need the
        // README's: the feed names the archive by the address given to feed add, and the check
        // below is made with the key the README's keys new made.
        if (packs)
            commands = commands.trimmed() + " --build build/" + buildType;
        const ProcessResult ran = machine.shell(commands);
        ASSERT_TRUE(ran.succeeded()) << "the README's command failed as printed\n" << describe(ran);
        if (packs)
            printedDigest = QRegularExpression("^SHA-256: ([0-9a-f]{64})$", QRegularExpression::MultilineOption)
                                .match(QString::fromStdString(ran.out))
                                .captured(1);
    }
    ASSERT_FALSE(printedDigest.isEmpty()) << "no step packed a release";

    // What a client reads: the feed as published, byte for byte, its signature in the header.
    ServiceSession::Options options;
    options.extraCertificates = relay.certificates();
    ServiceSession session(options);
    ServiceRequest feedRequest;
    feedRequest.url = QUrl(service + "/api/v1/updates");
    const ServiceReply feedReply = session.send(feedRequest, 1 << 20);
    ASSERT_EQ(feedReply.status, 200) << feedReply.body.toStdString();
    const QByteArray signedFeed = readAll(machine.checkout() + "/updates.json");
    ASSERT_FALSE(signedFeed.isEmpty()) << "feed add wrote no updates.json in the checkout";
    EXPECT_EQ(feedReply.body, signedFeed);
    EXPECT_EQ(feedReply.header("X-Kolvenmark-Signature"), readAll(machine.checkout() + "/updates.json.sig").trimmed());

    // The archive the feed names downloads to the bytes it announces, those scripts/release printed.
    const nlohmann::json feed = nlohmann::json::parse(feedReply.body.toStdString(), nullptr, false);
    ASSERT_TRUE(feed.is_object() && feed.contains("releases") && feed["releases"].is_array()) << feedReply.body.toStdString();
    const auto listed = std::find_if(feed["releases"].begin(), feed["releases"].end(), [](const nlohmann::json& release) {
        return release.value("version", "") == AppInfo::version().toStdString();
    });
    ASSERT_NE(listed, feed["releases"].end()) << feedReply.body.toStdString();
    const QString archiveURL = QString::fromStdString(listed->value("archiveURL", ""));
    const QString archiveDigest = QString::fromStdString(listed->value("archiveSHA256", ""));
    EXPECT_EQ(archiveURL, service + "/releases/" + archiveName());
    EXPECT_EQ(archiveDigest, printedDigest);
    ServiceRequest archiveRequest;
    archiveRequest.url = QUrl(archiveURL);
    const ServiceReply archive = session.send(archiveRequest, qint64(1) << 30);
    ASSERT_EQ(archive.status, 200);
    EXPECT_FALSE(archive.exceeded);
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(archive.body, QCryptographicHash::Sha256).toHex()), archiveDigest);
    EXPECT_EQ(archive.body, readAll(machine.checkout() + "/dist/" + archiveName()));

    // An older copy trusting the key the README made is offered the release, with its notes.
    QTemporaryDir client;
    SettingsStore defaults(client.filePath("settings.conf"));
    SystemClock clock;  // the feed says the release is published now
    UpdateChecker::Config config;
    config.baseURL = QUrl(service + "/");
    config.feedKey = QByteArray::fromBase64(readAll(machine.home() + "/kolvenmark-maker/feed.key.pub").trimmed());
    ASSERT_EQ(config.feedKey->size(), 32) << "keys new left no public key where the README reads it";
    config.version = "0";
    config.session = options;
    UpdateChecker checker(defaults, clock, config);
    const QFuture<void> done = checker.check();
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 60'000)) << "the check did not end";
    const UpdateChecker::State state = checker.state();
    ASSERT_EQ(state.kind, UpdateChecker::State::Kind::result) << state.failure.toStdString();
    ASSERT_TRUE(state.outcome.available) << "no release offered";
    EXPECT_EQ(state.outcome.available->version, AppInfo::version());
    EXPECT_EQ(state.outcome.available->notes, QString::fromStdString(listed->value("notes", "")));
    EXPECT_FALSE(state.outcome.available->notes.value_or("").isEmpty());
    EXPECT_EQ(state.outcome.available->archiveURL, archiveURL);
    EXPECT_EQ(state.outcome.available->archiveSHA256, archiveDigest);
}
