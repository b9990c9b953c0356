// One computer of the application's end-to-end tests: the application state in this HOME's own
// folders and its main window (offscreen), on the relay given as arguments, driven one command per
// line on stdin. Secrets are kept in memory, timers are real. Each command answers one line on
// stdout: "ok[ <value>]" or "error <what>".
//
//   usage: AppPeer <relay base URL> <certificate file>
//   session <name> <host>                a personal session
//   credential <name> <user> <password>  a personal credential
//   macro <name> <text>                  a macro of one text step
//   sessions | credentials | macros      the names, sorted, joined by ","
//   password <credential name>           the password kept for it, "-" when none
//   shows <text>                         whether a list or tree of the main window shows that text
//   sync-on                              makes a key, starts sync and passes once; answers the key
//   sync-join <key>                      joins with a key and passes once
//   pass                                 one sync pass
//   name <text>                          this computer's team identity; answers its member id
//   create <team> <folder>               answers the folder id
//   invite                               an invitation into the first folder; answers its code
//   join <code> <member name>
//   poll | refresh                       the short poll of invitations; a forced team pass
//   share <name> <host>                  a new session, saved only in the first folder
//   shared                               the names of the first folder's sessions, joined by ","
//   connect                              records a connection to the first shared session
//   journal                              "<action>:<author name>" of the first folder's journal
//   members                              the number of members of the first folder
//   remove <member id>                   answers the credential ids now to change
//   revoked                              how many folders this computer was removed from
//   delete-head                          as a hostile member: deletes the first folder's newest
//                                        members file from its box, raw, with the box token
//   screenshot <file>                    saves the main window as a PNG file
//   quit

#include "peers/LineCommands.h"
#include "app/AppState.h"
#include "credentials/CredentialStore.h"
#include "credentials/SecretStorage.h"
#include "model/SessionStore.h"
#include "relay/RelaySyncStorage.h"
#include "relay/RelayTeamStorage.h"
#include "sync/SyncController.h"
#include "crypto/SyncCrypto.h"
#include "crypto/SyncKeyCode.h"
#include "team/TeamController.h"
#include "team/TeamError.h"
#include "terminal/macros/MacroStore.h"
#include "ui/main/MainWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPixmap>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <iostream>
#include <string>

using namespace kol;

namespace {

constexpr qint64 boundMs = 120000;

template <typename Ready>
bool settleUntil(Ready ready)
{
    QElapsedTimer bound;
    bound.start();
    while (!ready() && bound.elapsed() < boundMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ready();
}

QString failureText(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const TeamError& e) {
        return QStringLiteral("team:%1").arg(int(e.kind()));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("unknown");
}

QString answer(const QString& failure, const QString& value = {})
{
    if (!failure.isEmpty())
        return QStringLiteral("error ") + failure;
    return value.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + value;
}

struct Computer {
    AppState& state;
    MainWindow& window;
    TeamRelayHub& hub;

    TeamController& team() { return state.team(); }
    SyncController& sync() { return state.sync(); }

    // Runs a team or sync operation with a callback and waits for it and for the team to rest.
    template <typename Call>
    QString run(Call call)
    {
        bool ended = false;
        QString failure;
        call([&](std::exception_ptr error) {
            ended = true;
            failure = failureText(error);
        });
        if (!settleUntil([&] { return ended; }))
            return QStringLiteral("timeout");
        settleUntil([&] { return !team().isWorking(); });
        return failure;
    }
    // One sync pass asked by hand, after any pass that started by itself.
    QString pass()
    {
        if (!settleUntil([&] { return !sync().isRunning(); }))
            return QStringLiteral("busy");
        int ended = 0;
        auto connection = QObject::connect(&sync(), &SyncController::operationEnded, [&] { ++ended; });
        sync().requestSync(0, false, true);
        const bool done = settleUntil([&] { return ended > 0; });
        QObject::disconnect(connection);
        settleUntil([&] { return !sync().isRunning(); });
        return done ? QString() : QStringLiteral("timeout");
    }
    std::optional<TeamSelection> first()
    {
        for (const TeamConfig& config : team().teams())
            if (!config.folders.isEmpty())
                return TeamSelection{config.id, config.folders.first()};
        return std::nullopt;
    }
    std::optional<TeamFolderState> firstFolder()
    {
        const std::optional<TeamSelection> selection = first();
        return selection ? team().folder(*selection) : std::nullopt;
    }
    bool shows(const QString& text) const
    {
        for (const QAbstractItemView* view : window.findChildren<QAbstractItemView*>()) {
            const QAbstractItemModel* model = view->model();
            if (model && !model->match(model->index(0, 0), Qt::DisplayRole, text, 1,
                                       Qt::MatchExactly | Qt::MatchRecursive)
                              .isEmpty())
                return true;
        }
        return false;
    }
};

QString joined(QStringList names)
{
    names.sort();
    return names.join(QLatin1Char(','));
}

QString command(Computer& c, const QStringList& words)
{
    const QString verb = words.value(0);
    AppState& state = c.state;
    if (verb == QLatin1String("session")) {
        Session session;
        session.id = QUuid::createUuid();
        session.name = words.value(1);
        session.host = words.value(2);
        state.store().upsert(session);
        return answer({});
    }
    if (verb == QLatin1String("credential")) {
        Credential credential;
        credential.id = QUuid::createUuid();
        credential.name = words.value(1);
        credential.username = words.value(2);
        return state.credentials().upsert(credential, SecretText(words.value(3))) ? answer({})
                                                                                   : QStringLiteral("error not-kept");
    }
    if (verb == QLatin1String("macro")) {
        Macro macro;
        macro.name = words.value(1);
        macro.steps.append(MacroStep::makeText(words.value(2) + QLatin1Char('\r')));
        state.macros().upsert(macro);
        return answer({});
    }
    if (verb == QLatin1String("sessions")) {
        QStringList names;
        for (const Session& s : state.store().sessions())
            names.append(s.name);
        return answer({}, joined(names));
    }
    if (verb == QLatin1String("credentials")) {
        QStringList names;
        for (const Credential& credential : state.credentials().credentials())
            names.append(credential.name);
        return answer({}, joined(names));
    }
    if (verb == QLatin1String("macros")) {
        QStringList names;
        for (const Macro& macro : state.macros().macros())
            names.append(macro.name);
        return answer({}, joined(names));
    }
    if (verb == QLatin1String("password")) {
        for (const Credential& credential : state.credentials().credentials())
            if (credential.name == words.value(1)) {
                const SecretLookup lookup = state.credentials().password(credential.id);
                return answer({}, lookup.found() ? lookup.value.toString() : QStringLiteral("-"));
            }
        return QStringLiteral("error no-credential");
    }
    if (verb == QLatin1String("shows"))
        return answer({}, c.shows(words.mid(1).join(QLatin1Char(' '))) ? QStringLiteral("yes") : QStringLiteral("no"));
    if (verb == QLatin1String("sync-on")) {
        std::optional<SyncKeyMaterial> key;
        const QString failure = c.run([&](auto done) {
            c.sync().makeNewKey([&key, done](std::optional<SyncKeyMaterial> k, std::exception_ptr e) {
                key = k;
                done(e);
            });
        });
        if (!failure.isEmpty() || !key)
            return answer(failure.isEmpty() ? QStringLiteral("no-key") : failure);
        c.sync().activate(*key);
        return answer(c.pass(), SyncKeyCode::compactString(key->secret()));
    }
    if (verb == QLatin1String("sync-join")) {
        const QString failure = c.run([&](auto done) { c.sync().join(words.value(1), done); });
        return answer(failure.isEmpty() ? c.pass() : failure);
    }
    if (verb == QLatin1String("pass"))
        return answer(c.pass());
    if (verb == QLatin1String("name")) {
        const TeamIdentity identity = c.team().ensureIdentity(words.value(1));
        return answer({}, hexString(identity.publicIdentity().memberID()));
    }
    if (verb == QLatin1String("create")) {
        std::optional<TeamSelection> made;
        const QString failure = c.run([&](auto done) {
            c.team().createTeam(words.value(1), words.value(2), [&made, done](std::optional<TeamSelection> s, std::exception_ptr e) {
                made = s;
                done(e);
            });
        });
        return answer(failure, made ? made->folder : QString());
    }
    const std::optional<TeamSelection> selection = c.first();
    if (verb == QLatin1String("join"))
        return answer(c.run([&](auto done) { c.team().joinTeam(words.value(1), words.value(2), done); }));
    if (verb == QLatin1String("poll"))
        return answer(c.run([&](auto done) { c.team().refreshInvitationsNow(done); }));
    if (verb == QLatin1String("refresh"))
        return answer(c.run([&](auto done) { c.team().refreshNow(true, done); }));
    if (verb == QLatin1String("screenshot"))
        return c.window.grab().save(words.value(1)) ? answer({}) : QStringLiteral("error not-saved");
    if (verb == QLatin1String("revoked")) {
        int revoked = 0;
        for (const TeamSnapshot& snapshot : c.team().snapshots())
            revoked += int(snapshot.revoked.size());
        return answer({}, QString::number(revoked));
    }
    if (!selection)
        return QStringLiteral("error no-folder");
    if (verb == QLatin1String("invite")) {
        const TeamInvitation invitation = c.team().createInvitation(*selection, std::nullopt);
        settleUntil([&] { return !c.team().isWorking(); });
        return answer({}, invitation.code);
    }
    if (verb == QLatin1String("share")) {
        Session session;
        session.id = QUuid::createUuid();
        session.name = words.value(1);
        session.host = words.value(2);
        return answer(c.run([&](auto done) { c.team().saveSession(session, *selection, std::nullopt, done); }));
    }
    const std::optional<TeamFolderState> folder = c.team().folder(*selection);
    if (verb == QLatin1String("shared")) {
        QStringList names;
        for (const TeamSessionItem& item : folder ? folder->sessions : QList<TeamSessionItem>{})
            names.append(item.session.name);
        return answer({}, joined(names));
    }
    if (verb == QLatin1String("connect")) {
        if (!folder || folder->sessions.isEmpty())
            return QStringLiteral("error no-session");
        const Session session = c.team().sessionToOpen(folder->sessions.first(), *selection);
        c.team().record(QStringLiteral("connect"), session.id, session.displayName(), *selection);
        // The journal line is written once its short delay has passed.
        QElapsedTimer delay;
        delay.start();
        settleUntil([&] { return delay.elapsed() > TeamController::debounceMs + 500 && !c.team().isWorking(); });
        return answer({});
    }
    if (verb == QLatin1String("journal")) {
        QStringList out;
        for (const TeamJournalEntry& entry : folder ? folder->journal : QList<TeamJournalEntry>{})
            out.append(entry.payload.action + QLatin1Char(':') + entry.authorName);
        return answer({}, out.join(QLatin1Char(' ')));
    }
    if (verb == QLatin1String("members"))
        return answer({}, QString::number(folder ? folder->head.members.size() : 0));
    if (verb == QLatin1String("delete-head")) {
        const std::optional<QByteArray> secret = folder ? bytesFromHex(folder->head.relay) : std::nullopt;
        const std::optional<TeamCrypto::RelayAddress> address = secret ? TeamCrypto::relayAddress(*secret) : std::nullopt;
        if (!address)
            return QStringLiteral("error no-box");
        try {
            c.hub.storage(*address)->remove(hexString(folder->headHash.first(16)) + QStringLiteral(".kolteam"));
        } catch (const std::exception& e) {
            return answer(QString::fromUtf8(e.what()));
        }
        return answer({});
    }
    if (verb == QLatin1String("remove")) {
        const QString failure = c.run([&](auto done) {
            c.team().removeMember(words.value(1), *selection,
                                  [done](std::optional<TeamDepartureReport>, std::exception_ptr e) { done(e); });
        });
        QStringList ids;
        for (const TeamPasswordToChange& p : c.team().toChange(selection->folder))
            ids.append(p.credentialID);
        return answer(failure, ids.join(QLatin1Char(',')));
    }
    return QStringLiteral("error unknown-command");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kolvenmark"));
    QApplication::setOrganizationName(QStringLiteral("Kolvenmark"));
    if (argc != 3) {
        std::cerr << "usage: AppPeer <relay base URL> <certificate file>\n";
        return 2;
    }
    const QUrl base(QString::fromLocal8Bit(argv[1]));
    RelayTransport::Options options;
    options.extraCertificates = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2]));
    if (options.extraCertificates.isEmpty()) {
        std::cerr << "no certificate in " << argv[2] << "\n";
        return 2;
    }
    TeamRelayHub hub(base, options);
    AppStateSetup setup;  // data and settings in this HOME's folders
    setup.credentialSecrets = std::make_shared<MemorySecrets>();
    setup.syncSecrets = std::make_shared<MemorySecrets>();
    setup.teamSecrets = std::make_shared<MemorySecrets>();
    setup.teamRelay = [&hub](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
        return hub.storage(address);
    };
    setup.syncRelayStorage = [base, options](const SyncKeyMaterial& key) -> std::shared_ptr<SyncStorage> {
        return std::make_shared<RelaySyncStorage>(key, base, options);
    };
    int status = 0;
    {
        AppState state(setup);
        MainWindow window(state);
        window.show();
        state.team().start();
        state.sync().start();
        QCoreApplication::processEvents();
        Computer computer{state, window, hub};
        std::cout << "ready" << std::endl;
        kol::test::answerLines([&](const QStringList& words) {
            // What the command set going runs before its answer is sent, whether it answered or threw.
            struct Settle {
                ~Settle() { QCoreApplication::processEvents(); }
            } settle;
            return command(computer, words);
        });
        state.prepareForQuit();
        settleUntil([&] { return !state.team().isWorking() && !state.sync().isRunning(); });
    }
    return status;
}
