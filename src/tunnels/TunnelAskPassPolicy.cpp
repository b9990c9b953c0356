/*
 * Sorts the questions ssh asks into the one that gets the password and those that are refused,
 * then turns what was recorded into a sentence when a start fails. The askpass server's connection
 * threads call decide() and then markDeclined() or markSent(), while the manager reads a copy
 * through snapshot(), so the session takes its lock around each access.
 */
#include "tunnels/TunnelAskPassPolicy.h"

#include "model/SessionSafety.h"
#include "model/Text.h"

#include <QCoreApplication>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("TunnelAskPassPolicy", text); }

} // namespace

TunnelAskPassPolicy::TunnelAskPassPolicy(const QString& user, const QString& host,
                                         const std::optional<QString>& resolvedHost)
{
    prompt.user = user;
    prompt.acceptedHosts = {Text::trimmedSpacesAndTabs(host).toLower()};
    prompt.restrictsHost = true;
    prompt.port = 0;
    prompt.allowsBarePrompt = false;
    prompt.resolve(resolvedHost);
}

TunnelAskPassPolicy::Decision TunnelAskPassPolicy::decide(const QString& question)
{
    if (prompt.accepts(question)) {
        if (declined)
            return Decision::refuse;
        // Only the first accepted prompt gets the password. A second one means the server turned
        // it down: passwordPrompts reaches 2, passwordRejected is set and nothing more is sent.
        if (++passwordPrompts == 1)
            return Decision::answer;
        passwordRejected = true;
        return Decision::refuse;
    }
    if (!refused)
        refused = question;
    return Decision::refuse;
}

std::optional<QString> TunnelAskPassPolicy::explain(const QString& errors) const
{
    // The order picks the sentence: a password that was not given comes before a foreign question,
    // and ssh's "Permission denied" counts only once a password was really sent.
    if (declined)
        return tr("Mot de passe non saisi : le tunnel n'a pas démarré.");
    if (refused) {
        const QString shown = SessionSafety::displayText(*refused, 120).left(120);
        return tr("Le serveur demande autre chose qu'un mot de passe (« %1 ») : un tunnel ne peut pas y répondre. "
                  "Ouvrez une session SSH vers ce serveur pour le vérifier.")
            .arg(shown);
    }
    if (!passwordSent)
        return std::nullopt;
    if (passwordRejected || errors.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive))
        return tr("Mot de passe refusé par le serveur.");
    return std::nullopt;
}

TunnelAskPassSession::Snapshot TunnelAskPassSession::snapshot() const
{
    std::lock_guard guard(lock_);
    return {policy_, sentAtMs_, asking_};
}

TunnelAskPassPolicy::Decision TunnelAskPassSession::decide(const QString& question)
{
    std::lock_guard guard(lock_);
    return policy_.decide(question);
}

void TunnelAskPassSession::setAsking(bool asking)
{
    std::lock_guard guard(lock_);
    asking_ = asking;
}

void TunnelAskPassSession::markDeclined()
{
    std::lock_guard guard(lock_);
    policy_.declined = true;
}

void TunnelAskPassSession::markSent(int64_t monotonicMs)
{
    std::lock_guard guard(lock_);
    policy_.passwordSent = true;
    sentAtMs_ = monotonicMs;
}

} // namespace kol
