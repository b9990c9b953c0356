// A forced refresh of a 1,000-file shared folder over the fake relay, against curl fetching the same
// listing and 1,000 files on one connection (curl -K with every URL in one configuration), in the
// same run.
// Ours is the whole pass a user waits for: listing, every file read over TLS and handed to the kept
// copy (whose writes to the disk may end after the pass), every signature checked and every body
// opened, and the folder published; each round starts a new controller and relay client, so
// nothing comes from a cache, and ends before curl's turn. Also printed: the time the GUI thread
// spent on the pass's bookkeeping. Medians of 5 rounds taken in turns after a warm-up;
// goal: ours/curl <= 1.5.
#include "credentials/SecretStorage.h"
#include "crypto/SyncCrypto.h"
#include "peers/FakeRelay.h"
#include "platform/SettingsStore.h"
#include "relay/RelayTeamStorage.h"
#include "team/TeamController.h"
#include "team/TeamFileWriter.h"
#include "Goal.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kol;
using kol::bench::median;
using kol::bench::timed;
using kol::test::FakeRelay;

namespace {

constexpr int itemCount = 999;  // with the members file, 1,000 files

struct Outcome {
    double seconds = 0;
    double guiSeconds = 0;
    qsizetype sessions = 0;
};

Outcome refreshOnce(FakeRelay& relay, const TeamIdentity& owner, const QByteArray& secret, const QString& folderID,
                    const QString& ownerSign)
{
    QTemporaryDir dir;
    auto secrets = std::make_shared<MemorySecrets>();
    secrets->save(SecretText(owner.storedText()), TeamStores::identityAccount);
    secrets->save(SecretText(hexString(secret)), TeamStores::relayAccount(folderID));
    SettingsStore defaults(dir.filePath(QStringLiteral("settings.conf")));
    defaults.setValue(TeamStores::teamsKey,
                      TeamStores::encodeTeams({TeamConfig{QUuid::createUuid(), QStringLiteral("Ops"), {folderID},
                                                          std::nullopt}}));
    RelayTransport::Options options;
    options.extraCertificates = relay.certificates();
    TeamRelayHub hub(relay.baseURL(), options);
    TeamControllerSetup setup;
    setup.secrets = secrets;
    setup.defaults = &defaults;
    setup.supportDirectory = dir.path();
    setup.hub = &hub;
    setup.background = false;
    TeamController controller(setup);
    controller.pin(ownerSign, folderID);

    Outcome outcome;
    const qint64 guiBefore = controller.guiBusyNs();
    bool ended = false;
    outcome.seconds = timed([&] {
        // The main thread sleeps until the refresh's work comes back to it: a loop that polls
        // would take a processor from the work it measures.
        QEventLoop loop;
        QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
        controller.refreshNow(true, [&](std::exception_ptr) {
            ended = true;
            loop.quit();
        });
        if (!ended)
            loop.exec();
    });
    outcome.guiSeconds = double(controller.guiBusyNs() - guiBefore) / 1e9;
    const TeamSnapshot snapshot = controller.snapshot(controller.teams().value(0).id);
    if (!snapshot.folders.isEmpty())
        outcome.sessions = snapshot.folders[0].sessions.size();
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!SyncCrypto::isReady())
        return 1;
    FakeRelay& relay = FakeRelay::fresh();

    const TeamIdentity owner{QStringLiteral("Banc"), TeamCrypto::sha256({QByteArray("bench enc")}),
                             TeamCrypto::sha256({QByteArray("bench sign")})};
    const TeamPublicIdentity person = owner.publicIdentity();
    const QString ownerID = hexString(person.memberID());
    const QByteArray secret = TeamCrypto::sha256({QByteArray("bench relay")});
    const TeamCrypto::RelayAddress address = *TeamCrypto::relayAddress(secret);
    const QByteArray folderID = TeamCrypto::sha256({QByteArray("bench folder")}).first(16);
    const TeamCrypto::KeyMap keys{{1, TeamCrypto::sha256({QByteArray("bench key")})}};

    TeamMembersBody body;
    body.folder = TeamFolderMeta{hexString(folderID), QStringLiteral("Banc"), QStringLiteral("Ops"), 1000};
    body.members = {TeamMember{ownerID, owner.name, hexString(person.encryptionKey), hexString(person.signingKey),
                               TeamRole::owner, 1000, ownerID, std::nullopt}};
    body.relay = hexString(secret);
    QList<TeamFileWriter::File> files{TeamFileWriter::members(body, QByteArray(32, '\0'), keys, owner)};
    for (int i = 0; i < itemCount; ++i) {
        const QString id = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 16, QLatin1Char('0'));
        const JSONValue::Object data{{"id", JSONValue(id)}, {"name", JSONValue(QStringLiteral("Serveur %1").arg(i))},
                                     {"host", JSONValue(QStringLiteral("srv%1.example").arg(i))}};
        const TeamItemBody item{QStringLiteral("session"), id, 10000 + i, false, JSONValue(data), std::nullopt};
        files.append(TeamFileWriter::item(item, folderID, 1, 1, keys.at(1), owner));
    }
    QTemporaryDir work;
    QFile config(work.filePath(QStringLiteral("curl.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write("silent\nfail\nheader = \"Authorization: Bearer " + address.token.toUtf8() + "\"\n");
    // The listing first, as ours asks for it before the files.
    const QByteArray boxURL = relay.baseURL().toString().toUtf8() + "/api/v1/team/" + address.box.toUtf8();
    config.write("url = \"" + boxURL + "\"\noutput = \"/dev/null\"\n");
    for (const TeamFileWriter::File& file : files) {
        relay.seed(QStringLiteral("team"), address.box, file.name.chopped(8), file.data);
        config.write("url = \"" + boxURL + "/" + file.name.chopped(8).toUtf8() + "\"\noutput = \"/dev/null\"\n");
    }
    config.close();
    const QStringList curlArguments{QStringLiteral("--cacert"), relay.certificateFile(), QStringLiteral("-K"),
                                    config.fileName()};
    auto curl = [&] {
        QProcess process;
        process.start(QStringLiteral("curl"), curlArguments);
        if (!process.waitForFinished(600'000) || process.exitCode() != 0)
            std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
    };

    // Warm-up of both, then rounds in turns.
    const Outcome first = refreshOnce(relay, owner, secret, hexString(folderID), hexString(person.signingKey));
    if (first.sessions != itemCount) {
        std::fprintf(stderr, "the refresh showed %lld sessions, not %d\n", (long long)first.sessions, itemCount);
        return 1;
    }
    curl();
    std::vector<double> ours, gui, theirs;
    for (int round = 0; round < 5; ++round) {
        const Outcome outcome = refreshOnce(relay, owner, secret, hexString(folderID), hexString(person.signingKey));
        ours.push_back(outcome.seconds);
        gui.push_back(outcome.guiSeconds);
        theirs.push_back(timed(curl));
    }
    std::printf("forced refresh of %d files: ours %.3f s, curl -K %.3f s, ours/curl %.2f (goal <= 1.5)\n",
                itemCount + 1, median(ours), median(theirs), median(ours) / median(theirs));
    std::printf("GUI thread during the refresh: %.1f ms (absorb and the other bookkeeping)\n", median(gui) * 1000.0);
    bench::reportGoal({"team_refresh_1000", median(ours), median(theirs), "s", median(ours) / median(theirs), "<=", 1.5});
    return 0;
}
