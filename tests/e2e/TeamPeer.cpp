// One computer of team sharing for the end-to-end tests: a team controller of its own (data in
// $HOME/data, settings in $HOME/settings.conf, vault in memory, a hand-moved clock) over the relay
// given as arguments, driven one command per line on stdin. Each command answers one line on
// stdout: "ok[ <value>]" or "error <what>".
//
//   usage: TeamPeer <relay base URL> <certificate file>
//   name <text>                          this computer's identity; answers its member id
//   create <team> <folder>               answers the folder id
//   invite                               an invitation into the first folder; answers its code
//   join <code text> <member name>
//   leave                                "Ne plus suivre l'équipe" of the first team
//   poll | refresh                       the short poll; a forced pass
//   credential <name> <user> <password>  shared into the first folder; answers its id
//   session <name> <host> <credential>   a personal session with risky options, shared
//   sessions                             "<name>|<folder>|<x11 forwarding>" of each shared session
//   login                                the password the first shared session would log in with
//   connect                              records a connection to the first shared session
//   journal                              "<action>:<author name>" of the first folder's journal
//   members                              the number of members of the first folder
//   remove <member id>                   answers the credential ids now to change
//   status                               teams, revoked folders, refused joins and notices, as JSON
//   hostile <code text> <folder id>      answers the request in that invitation box with an
//                                        acceptance naming another folder
//   polls                                a forced pass and the short poll at the same time
//   rotating-put <subfolder>             declares a subfolder in the first folder while another
//                                        administrator's rotation lands; answers the attempts made
//                                        and how many files of the first attempt stayed behind
//   advance <ms> | quit

#include "peers/LineCommands.h"
#include "credentials/SecretStorage.h"
#include "crypto/SyncCrypto.h"
#include "platform/SettingsStore.h"
#include "relay/RelayTeamStorage.h"
#include "team/TeamController.h"
#include "team/TeamCrypto.h"
#include "team/TeamError.h"
#include "team/TeamInvitationFiles.h"
#include "team/TeamInviteCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <iostream>
#include <string>

using namespace kol;

namespace {

// The order of the members matters: timers is built from clock, and destruction runs in reverse,
// so c goes before the hub, the settings store, the timers and the clock it was given.
struct Peer {
    ManualClock clock;
    ManualSyncTimers timers{clock};
    std::unique_ptr<SettingsStore> defaults;
    std::unique_ptr<TeamRelayHub> hub;
    std::unique_ptr<TeamController> c;

    // Lets the controller come to rest. A round delivers posted events, fires the timers due by
    // the hand-moved clock and waits while work goes on; there are three because work that ends
    // can leave events or timers for the next round. The 120 seconds are real time shared by the
    // rounds, and reaching them ends the wait without telling the caller.
    void settle()
    {
        QElapsedTimer bound;
        bound.start();
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            timers.fireDue();
            while (c->isWorking() && bound.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    // Runs an operation with a callback and waits for it; the error's text when it failed.
    template <typename Call>
    std::optional<QString> run(Call call)
    {
        bool ended = false;
        std::optional<QString> failure;
        call([&](std::exception_ptr error) {
            ended = true;
            if (!error)
                return;
            // An exception_ptr shows its type only when thrown again. A TeamError is told by the
            // number of its kind, so a kind of value 3 reads "team:3"; other standard exceptions
            // give their own text.
            try {
                std::rethrow_exception(error);
            } catch (const TeamError& e) {
                failure = QStringLiteral("team:%1").arg(int(e.kind()));
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
        });
        QElapsedTimer bound;
        bound.start();
        while (!ended && bound.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!ended)
            failure = QStringLiteral("timeout");
        settle();
        return failure;
    }
    // Teams without a folder are passed over: with the folder lists {} and {A, B} the answer is
    // the second team and A. It is worked out afresh for each command, so leaving a team can make
    // another folder the first.
    std::optional<TeamSelection> first() const
    {
        for (const TeamConfig& team : c->teams())
            if (!team.folders.isEmpty())
                return TeamSelection{team.id, team.folders.first()};
        return std::nullopt;
    }
};

// A failure wins over the value. An empty value gives a bare "ok" with no space after it, which is
// also how an empty list is answered.
QString answer(const std::optional<QString>& failure, const QString& value = {})
{
    if (failure)
        return QStringLiteral("error ") + *failure;
    return value.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + value;
}

// Opens the real request waiting in the invitation box and ties the answer to it by its hash and
// person, while the folder id comes from the command and the relay value is fresh random bytes.
// The answer is made with this computer's own identity, whose signing key it also names as the
// owner.
QString hostile(Peer& peer, const QString& codeText, const QString& folderID)
{
    const TeamInviteCode code = TeamInviteCode::parse(codeText);
    const TeamIdentity identity = peer.c->ensureIdentity(std::nullopt);
    const std::shared_ptr<TeamStorage> box = peer.hub->storage(code.box());
    for (const SyncRemoteFile& file : box->listFiles()) {
        // Each file is tried as a request under this code. A TeamInvitationError moves on to the
        // next file; the first request that opens is answered and ends the loop, so of two
        // requests one gets an answer.
        try {
            const TeamJoinRequest request = TeamInvitationFiles::openRequest(box->read(file.name), file.name, code);
            TeamJoinAnswerBody body;
            body.folder = folderID;
            body.folderName = QStringLiteral("Piège");
            body.team = QStringLiteral("Ops");
            body.relay = hexString(SyncCrypto::randomBytes(32));
            body.owner = hexString(identity.publicIdentity().signingKey);
            body.role = QStringLiteral("member");
            body.rights = QStringList{QStringLiteral("connect")};
            const TeamInvitationFiles::File written =
                TeamInvitationFiles::answer(body, request.hash, request.person, identity);
            box->write(written.data, written.name);
            return QStringLiteral("ok");
        } catch (const TeamInvitationError&) {
        }
    }
    return QStringLiteral("error no-request");
}

// QStringList::value() gives an empty string past the end, so an empty line falls through to
// unknown-command and an argument left out reads as empty text.
QString command(Peer& peer, const QStringList& words)
{
    const QString verb = words.value(0);
    TeamController& c = *peer.c;
    const std::optional<TeamSelection> selection = peer.first();
    if (verb == QLatin1String("name")) {
        const TeamIdentity identity = c.ensureIdentity(words.value(1));
        return answer(std::nullopt, hexString(identity.publicIdentity().memberID()));
    }
    if (verb == QLatin1String("create")) {
        std::optional<TeamSelection> made;
        const auto failure = peer.run([&](auto done) {
            // This callback brings a selection besides the error, so it is wrapped: made is set
            // before done(e) ends the wait in run(). done is captured by copy because the callback
            // may come after the outer lambda has returned.
            c.createTeam(words.value(1), words.value(2), [&, done](std::optional<TeamSelection> s, std::exception_ptr e) {
                made = s;
                done(e);
            });
        });
        return answer(failure, made ? made->folder : QString());
    }
    if (verb == QLatin1String("invite")) {
        // The result comes back directly, with no callback to wait for; settle() then lets any
        // work it started go through before the code is answered.
        const TeamInvitation invitation = c.createInvitation(*selection, std::nullopt);
        peer.settle();
        return answer(std::nullopt, invitation.code);
    }
    if (verb == QLatin1String("join"))
        return answer(peer.run([&](auto done) { c.joinTeam(words.value(1), words.value(2), done); }));
    if (verb == QLatin1String("leave")) {
        // Looks at the teams and not at the selection, so a team without folders can be left too.
        // The id is copied out because the list can change during the operation.
        if (c.teams().isEmpty())
            return QStringLiteral("error no-team");
        const QUuid team = c.teams().first().id;
        return answer(peer.run([&](auto done) { c.leaveTeam(team, done); }));
    }
    if (verb == QLatin1String("poll"))
        return answer(peer.run([&](auto done) { c.refreshInvitationsNow(done); }));
    if (verb == QLatin1String("refresh"))
        return answer(peer.run([&](auto done) { c.refreshNow(true, done); }));
    if (verb == QLatin1String("credential")) {
        // The id is made before the save, so it can be answered without reading the folder again.
        // Its form, lower case without braces, is one that the session command reads back with
        // QUuid::fromString.
        Credential credential = Credential::make();
        credential.name = words.value(1);
        credential.username = words.value(2);
        const auto failure =
            peer.run([&](auto done) { c.saveCredential(credential, SecretText(words.value(3)), *selection, done); });
        return answer(failure, credential.id.toString(QUuid::WithoutBraces).toLower());
    }
    if (verb == QLatin1String("session")) {
        Session session;
        session.id = QUuid::createUuid();
        session.name = words.value(1);
        session.host = words.value(2);
        session.folder = QStringLiteral("Perso");
        session.credentialID = QUuid::fromString(words.value(3));
        session.ssh.agentForwarding = true;
        session.ssh.x11Forwarding = true;
        const auto failure = peer.run([&](auto done) { c.saveSession(session, *selection, std::nullopt, done); });
        return answer(failure, session.id.toString(QUuid::WithoutBraces).toLower());
    }
    if (verb == QLatin1String("sessions")) {
        QStringList out;
        if (const std::optional<TeamFolderState> state = selection ? c.folder(*selection) : std::nullopt)
            for (const TeamSessionItem& item : state->sessions)
                out.append(QStringLiteral("%1|%2|%3").arg(item.session.name, item.session.folder,
                                                          item.session.ssh.x11Forwarding ? QStringLiteral("x11")
                                                                                        : QStringLiteral("-")));
        return answer(std::nullopt, out.join(QLatin1Char(' ')));
    }
    if (verb == QLatin1String("login")) {
        const std::optional<TeamFolderState> state = selection ? c.folder(*selection) : std::nullopt;
        if (!state || state->sessions.isEmpty())
            return QStringLiteral("error no-session");
        // Both the login as a whole and its password can be missing. Either way the answer is "ok
        // -", which keeps this apart from an empty password, answered as a bare "ok".
        const auto login = c.login(state->sessions.first(), *selection);
        if (!login || !login->second)
            return QStringLiteral("ok -");
        return answer(std::nullopt, QString::fromStdString(login->second->utf8()));
    }
    if (verb == QLatin1String("connect")) {
        const std::optional<TeamFolderState> state = selection ? c.folder(*selection) : std::nullopt;
        if (!state || state->sessions.isEmpty())
            return QStringLiteral("error no-session");
        const Session session = c.sessionToOpen(state->sessions.first(), *selection);
        c.record(QStringLiteral("connect"), session.id, session.displayName(), *selection);
        // The clock stands still until moved by hand, so a delayed pass would not fall due by
        // waiting. What can run now is finished first, then the clock moves by the debounce time
        // and the second settle() fires what has become due.
        peer.settle();
        peer.timers.advance(TeamController::debounceMs);
        peer.settle();
        return answer(std::nullopt);
    }
    if (verb == QLatin1String("journal")) {
        QStringList out;
        if (const std::optional<TeamFolderState> state = selection ? c.folder(*selection) : std::nullopt)
            for (const TeamJournalEntry& entry : state->journal)
                out.append(entry.payload.action + QLatin1Char(':') + entry.authorName);
        return answer(std::nullopt, out.join(QLatin1Char(' ')));
    }
    if (verb == QLatin1String("members")) {
        const std::optional<TeamFolderState> state = selection ? c.folder(*selection) : std::nullopt;
        return answer(std::nullopt, QString::number(state ? state->head.members.size() : 0));
    }
    if (verb == QLatin1String("remove")) {
        // The departure report is dropped: the ids come from toChange() once run() has settled,
        // and so show what the controller itself keeps for the folder. A failure still wins over
        // the list.
        const auto failure = peer.run([&](auto done) {
            c.removeMember(words.value(1), *selection,
                           [done](std::optional<TeamDepartureReport>, std::exception_ptr e) { done(e); });
        });
        QStringList ids;
        for (const TeamPasswordToChange& p : c.toChange(selection->folder))
            ids.append(p.credentialID);
        return answer(failure, ids.join(QLatin1Char(',')));
    }
    if (verb == QLatin1String("status")) {
        // The compact form has no line break, which keeps the answer on one line. joins has one
        // entry per pending join, while revoked adds up the folders of every snapshot.
        QJsonObject status;
        status[QStringLiteral("teams")] = int(c.teams().size());
        int revoked = 0;
        for (const TeamSnapshot& snapshot : c.snapshots())
            revoked += int(snapshot.revoked.size());
        status[QStringLiteral("revoked")] = revoked;
        QJsonArray joins;
        for (const TeamPendingJoin& join : c.pendingJoins())
            joins.append(join.refused);
        status[QStringLiteral("joins")] = joins;
        QJsonArray notices;
        for (const TeamNotice& notice : c.notices())
            notices.append(notice.text);
        status[QStringLiteral("notices")] = notices;
        return answer(std::nullopt, QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact)));
    }
    if (verb == QLatin1String("polls")) {
        // Both passes are started before the event loop turns again, so they can overlap; run()
        // would wait between them. Their errors are ignored: the command fails only if a callback
        // does not come within the limit.
        int ended = 0;
        c.refreshNow(true, [&](std::exception_ptr) { ++ended; });
        c.refreshInvitationsNow([&](std::exception_ptr) { ++ended; });
        QElapsedTimer bound;
        bound.start();
        while (ended < 2 && bound.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        peer.settle();
        return answer(ended == 2 ? std::nullopt : std::optional(QStringLiteral("timeout")));
    }
    if (verb == QLatin1String("rotating-put")) {
        // The controller calls the write operation once per attempt. On the first, a rotation is
        // published and the subfolder is then written from the state of before it; later ones only
        // write the subfolder. The answer gives the attempts, the files of the first attempt, how
        // many of these are still in the old box and whether the subfolder is known: "ok 2 1 0
        // declared" is two attempts, with the one file of the first taken away again.
        const std::optional<TeamFolderState> before = c.folder(*selection);
        if (!before)
            return QStringLiteral("error no-folder");
        // Opened from the relay value known before the write. The rotation can give the folder
        // another address, and the files of the first attempt have to be looked for in this box,
        // even after the write has ended.
        const std::shared_ptr<TeamStorage> oldBox = peer.hub->storage(*TeamCrypto::relayAddress(*bytesFromHex(before->head.relay)));
        int attempts = 0;
        QStringList firstWrites;
        const auto failure = peer.run([&](auto done) {
            c.write(
                *selection,
                [&](const TeamVault& vault, const TeamFolderState& state, std::stop_token stop) {
                    attempts += 1;
                    // Only the first attempt meets a rotation. With one in each attempt, every
                    // state handed in would be out of date again when used.
                    if (attempts > 1)
                        return vault.createSubfolder(words.value(1), state, stop);
                    // The other administrator's rotation, written just before this attempt's files.
                    TeamVault other(oldBox, *c.identity(), [&](const QByteArray& secret) -> std::shared_ptr<TeamStorage> {
                        return peer.hub->storage(*TeamCrypto::relayAddress(secret));
                    });
                    // Members and removed list go back in as they were, under this controller's
                    // own identity: one computer plays both administrators.
                    other.publishMembers(state, state.head.members, state.head.removed, true, std::nullopt, {}, stop);
                    // Listed after the rotation and before the subfolder, so the rotation's own
                    // files are not taken for those of this attempt. With {a, b} here and {a, b,
                    // c} afterwards, only c is noted.
                    QSet<QString> present;
                    for (const SyncRemoteFile& file : oldBox->listFiles(stop))
                        present.insert(file.name);
                    // state still describes the folder before the rotation. The result is returned
                    // like any other; attempts then tells whether write() called again.
                    const TeamFolderState stale = vault.createSubfolder(words.value(1), state, stop);
                    for (const SyncRemoteFile& file : oldBox->listFiles(stop))
                        if (!present.contains(file.name))
                            firstWrites.append(file.name);
                    return stale;
                },
                done);
        });
        int left = 0;
        // Listed once the write has ended and settled: a name noted in the first attempt and still
        // found here was left behind.
        QSet<QString> now;
        for (const SyncRemoteFile& file : oldBox->listFiles())
            now.insert(file.name);
        for (const QString& name : firstWrites)
            left += now.contains(name) ? 1 : 0;
        const bool declared = c.folder(*selection) && c.folder(*selection)->subfolders.contains(words.value(1));
        return answer(failure, QStringLiteral("%1 %2 %3 %4")
                                   .arg(attempts)
                                   .arg(firstWrites.size())
                                   .arg(left)
                                   .arg(declared ? QStringLiteral("declared") : QStringLiteral("missing")));
    }
    if (verb == QLatin1String("hostile"))
        return hostile(peer, words.value(1), words.value(2));
    if (verb == QLatin1String("advance")) {
        peer.timers.advance(words.value(1).toLongLong());
        peer.settle();
        return answer(std::nullopt);
    }
    return QStringLiteral("error unknown-command");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::cerr << "usage: TeamPeer <relay base URL> <certificate file>\n";
        return 2;
    }
    // Qt takes this from $HOME on Unix, so peers running side by side need a HOME each, or they
    // would share settings and data.
    const QString home = QDir::homePath();
    Peer peer;
    peer.defaults = std::make_unique<SettingsStore>(home + QStringLiteral("/settings.conf"));
    RelayTransport::Options options;
    options.extraCertificates = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2]));
    peer.hub = std::make_unique<TeamRelayHub>(QUrl(QString::fromLocal8Bit(argv[1])), options, peer.clock);
    // setup carries plain pointers to parts of peer, which have to be filled in before the
    // controller is made and stay in place until it is gone.
    TeamControllerSetup setup;
    setup.secrets = std::make_shared<MemorySecrets>();
    setup.defaults = peer.defaults.get();
    setup.supportDirectory = home + QStringLiteral("/data");
    setup.hub = peer.hub.get();
    setup.clock = &peer.clock;
    setup.timers = &peer.timers;
    peer.c = std::make_unique<TeamController>(setup);

    kol::test::answerLines([&](const QStringList& words) { return command(peer, words); });
    // The controller is ended explicitly while the application object, the hub, the timers and the
    // clock still exist.
    peer.c.reset();
    return 0;
}
