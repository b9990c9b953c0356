/*
 * Finds the SSH agent socket, lists the agent's keys and publishes the result as a state,
 * fingerprints and a one-line summary. A refresh settles the socket first, then begin runs the
 * listing; the lookups run on worker threads and their answers come back through continueOn. The
 * generation number ties each answer to its refresh, so a superseded one changes nothing. The
 * static functions hold the logic that needs no object: running the tool, reading its result and
 * naming the agent.
 */
#include "launch/AgentStatus.h"

#include "launch/SessionLauncher.h"
#include "model/Text.h"
#include "platform/Continuation.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <cstring>

namespace kol {

namespace {

// Upper bound on the listing output kept in memory: 1 << 20 is 1,048,576 bytes.
constexpr int64_t listOutputCap = 1 << 20;

} // namespace

AgentStatus::Probe AgentStatus::Probe::system()
{
    Probe probe;
    probe.environment = currentEnvironmentMap();
    probe.configuredSocket = [] { return AgentStatus::agentFromSSHConfig(); };
    // The lambda holds its own copy of the environment, so it stays usable on a worker thread
    // whatever happens to the Probe.
    probe.listKeys = [environment = probe.environment](const std::optional<QString>& socket) {
        return AgentStatus::listKeys(socket, environment);
    };
    return probe;
}

AgentStatus::AgentStatus(QObject* parent) : AgentStatus(Probe::system(), parent) {}

AgentStatus::AgentStatus(Probe probe, QObject* parent) : QObject(parent), probe_(std::move(probe)) {}

QString AgentStatus::originSetting() { return tr("réglage de Kolvenmark"); }
QString AgentStatus::originSSHConfig() { return tr("défini par ~/.ssh/config"); }
QString AgentStatus::originInherited() { return QStringLiteral("SSH_AUTH_SOCK"); }

void AgentStatus::refresh(const std::optional<QString>& socket)
{
    // Every refresh gets a number; results of any earlier one are dropped when they arrive.
    const quint64 generation = ++generation_;
    // A chosen socket skips the ssh configuration lookup. The test is on presence, so a present
    // but empty string also counts as chosen.
    if (socket) {
        begin(generation, socket, originSetting());
        return;
    }
    // The worker gets a copy of the function and touches no member of this object. A Probe without
    // that function behaves as if nothing were configured.
    const auto found = QtConcurrent::run([find = probe_.configuredSocket] { return find ? find() : std::optional<QString>(); });
    continueOn(this, found, [this, generation](const std::optional<QString>& configured) {
        // If refresh 1 is still searching when refresh 2 starts, generation_ is 2 and the answer
        // carrying 1 stops here, before it can start a listing.
        if (generation != generation_)
            return;
        if (configured) {
            begin(generation, configured, originSSHConfig());
            return;
        }
        const auto inherited = probe_.environment.constFind(QStringLiteral("SSH_AUTH_SOCK"));
        std::optional<QString> path;
        if (inherited != probe_.environment.constEnd())
            path = inherited.value();
        // The path may still be absent here; the listing runs all the same, and its result decides
        // the state.
        begin(generation, path, originInherited());
    });
}

void AgentStatus::begin(quint64 generation, const std::optional<QString>& path, const QString& origin)
{
    // The new origin shows beside the previous state while the listing runs.
    origin_ = origin;
    // Set before the signal so that agentName() already follows the new socket, while state_ and
    // fingerprints_ keep their old values until the listing ends.
    socketPath_ = path;
    Q_EMIT changed();

    // Without a listing function the default Listing, with status -1, is interpreted as
    // unreachable with an empty message.
    const auto listed = QtConcurrent::run([list = probe_.listKeys, path] { return list ? list(path) : Listing{}; });
    continueOn(this, listed, [this, generation](const Listing& listing) {
        // Checked again because another refresh may have started while the tool ran.
        if (generation != generation_)
            return;
        QStringList lines;
        const State state = interpret(listing, lines);
        fingerprints_ = lines;
        state_ = state;
        Q_EMIT changed();
    });
}

AgentStatus::State AgentStatus::interpret(const Listing& listing, QStringList& fingerprints)
{
    fingerprints.clear();
    if (listing.status == 0) {
        // One key per non-empty line: two lines each ended by a newline give a count of 2, as the
        // empty piece after the last newline is skipped.
        fingerprints = listing.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return State::keys(int(fingerprints.size()));
    }
    if (listing.status == 1) // the agent answered and holds no identity
        return State::empty();
    // Covers the tool's other exit codes as well as the -1 that listKeys sets when it could not
    // start or did not finish; the text becomes the message.
    return State::unreachable(Text::trimmedWhitespaceAndNewlines(listing.text));
}

AgentStatus::Listing AgentStatus::listKeys(const std::optional<QString>& socket, const Environment& environment,
                                           const QString& program, int timeoutMs)
{
    Environment env = environment;
    // Overrides an inherited value in the copy only. Without a socket the variable stays as the
    // given environment has it.
    if (socket)
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), *socket);
    ProcessRequest request;
    request.program = program.toStdString();
    request.arguments = {"-l"};
    request.environment = environmentEntries(env);
    // Error text goes into the same output, so that a failed listing still has a message to show.
    request.mergeStderr = true;
    request.stdoutCap = listOutputCap;
    request.timeoutMs = timeoutMs;

    const ProcessResult result = runProcess(request);
    Listing listing;
    switch (result.end) {
    case ProcessResult::End::FailedToStart:
        listing.status = -1;
        listing.text = QString::fromLocal8Bit(std::strerror(result.startError));
        return listing;
    case ProcessResult::End::TimedOut:
    case ProcessResult::End::Cancelled:
        // An agent that accepts the connection but never answers would otherwise hold the
        // status at its previous value for ever.
        listing.status = -1;
        // Integer division: the default 10000 ms reads as 10 seconds. A cancelled run gets this
        // same message.
        listing.text = tr("l'agent n'a pas répondu dans les %1 secondes").arg(timeoutMs / 1000);
        return listing;
    default:
        listing.status = result.statusCode();
        listing.text = QString::fromUtf8(result.out.data(), qsizetype(result.out.size()));
        return listing;
    }
}

std::optional<QString> AgentStatus::agentFromSSHConfig()
{
    return SessionLauncher::agentFromSSHConfig();
}

QString AgentStatus::agentName() const { return agentName(socketPath_); }

QString AgentStatus::agentName(const std::optional<QString>& socketPath)
{
    // An empty name makes summary() leave out the parentheses.
    if (!socketPath)
        return {};
    const QString& path = *socketPath;
    // Looked for anywhere in the path and before the other tests, which match only the end of the
    // path.
    if (path.contains(QLatin1String("bitwarden"), Qt::CaseInsensitive))
        return QStringLiteral("Bitwarden");
    // The agents a Linux desktop starts for the user, by where they put their socket.
    if (path.endsWith(QLatin1String("/keyring/ssh")))
        return QStringLiteral("GNOME Keyring");
    if (path.endsWith(QLatin1String("/S.gpg-agent.ssh")))
        return QStringLiteral("gpg-agent");
    if (path.endsWith(QLatin1String("/ssh-agent.socket")))
        return tr("ssh-agent de systemd");
    return tr("personnalisé");
}

QString AgentStatus::summary() const { return summary(state_, agentName()); }

QString AgentStatus::summary(const State& state, const QString& agentName)
{
    // The suffix brings its own leading space, so a missing name leaves no gap: "Agent SSH : 2
    // clés" against "Agent SSH (gpg-agent) : 2 clés".
    const QString suffix = agentName.isEmpty() ? QString() : QStringLiteral(" (") + agentName + QLatin1Char(')');
    switch (state.kind) {
    case State::Kind::keys:
        // French plural: "s" from two on, never for zero or one.
        return tr("Agent SSH%1 : %2 clé%3")
            .arg(suffix, QString::number(state.count), state.count > 1 ? QStringLiteral("s") : QString());
    case State::Kind::unreachable:
        return tr("Agent SSH%1 : injoignable").arg(suffix);
    case State::Kind::empty:
        return tr("Agent SSH%1 : aucune clé chargée").arg(suffix);
    case State::Kind::unknown:
        break;
    }
    // Reached for the unknown state, before a first listing has come back; the agent name is left
    // out.
    return tr("Agent SSH : …");
}

} // namespace kol
