/*
 * Turns key records, agent keys and sessions into the French texts and rows that the key manager
 * displays. The functions keep no state and change nothing; verdicts on key strength come from
 * SSHKeyAudit, so the count of keys to replace and the detail rows rest on the same judgement. The
 * small formatters for paths and fingerprints feed the larger ones that build lines and rows.
 */
#include "credentials/KeyListing.h"

#include "credentials/CredentialStore.h"
#include "model/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kol::KeyListing {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("KeyManagerView", text); }
} // namespace

QString displayPath(const QString& path, const QString& directory, const QString& home)
{
    // The key folder is shown as ~/.ssh wherever it really is: with directory /tmp/keys,
    // /tmp/keys/id_a reads ~/.ssh/id_a. The slash keeps /tmp/keys2 from matching.
    if (path == directory || path.startsWith(directory + QLatin1Char('/')))
        return QStringLiteral("~/.ssh") + path.mid(directory.size());
    const QString h = home.isEmpty() ? QDir::homePath() : home;
    QString out = path;
    // With a home of "/" every separator in the path would turn into "~", so that case is left
    // alone.
    if (!h.isEmpty() && h != QLatin1String("/"))
        out.replace(h, QStringLiteral("~"));
    return out;
}

QString shortFingerprint(const QString& fingerprint)
{
    // The prefix counts too: of a fingerprint starting with "SHA256:", 7 characters, the first 15
    // of the hash remain visible.
    return fingerprint.size() <= 22 ? fingerprint : fingerprint.left(22) + QChar(0x2026);
}

int keysToReplace(const QList<SSHKeyInfo>& keys)
{
    int n = 0;
    // A public key without its private half is not counted, however weak: facts() gives it no
    // verdict row either.
    for (const SSHKeyInfo& k : keys)
        if (k.hasPrivate && SSHKeyAudit::strength(k.type, k.bits) == KeyStrength::weak)
            ++n;
    return n;
}

QString auditLine(int toReplace)
{
    const QString head = tr("Vérification faite sur cet ordinateur : rien n'est envoyé. ");
    return toReplace > 0 ? head + QString::number(toReplace) + tr(" clé(s) à remplacer.") : head + tr("Aucune clé à remplacer.");
}

QString detailLine(const SSHKeyInfo& key)
{
    QString line = key.type + QLatin1Char(' ') + QString::number(key.bits) + QStringLiteral(" · ") + shortFingerprint(key.fingerprint);
    if (!key.hasPrivate)
        line += tr(" · publique seule");
    return line;
}

QString detailLine(const AgentKey& key)
{
    return key.type + QLatin1Char(' ') + QString::number(key.bits) + QStringLiteral(" · ") + shortFingerprint(key.fingerprint);
}

QString agentTitle(const AgentKey& key) { return key.comment.isEmpty() ? shortFingerprint(key.fingerprint) : key.comment; }

PassphraseMark passphraseMark(const SSHKeyInfo& key)
{
    // hasPassphrase is optional, and an empty one equals neither true nor false. A key whose state
    // is unknown therefore falls through both tests to none, and is not shown as open.
    if (key.hasPassphrase == true)
        return PassphraseMark::locked;
    // A security key without a passphrase is not marked open, because the physical device still
    // protects it; facts() words that case separately.
    if (key.hasPassphrase == false && !key.isSecurityKey())
        return PassphraseMark::open;
    return PassphraseMark::none;
}

QList<FactRow> facts(const SSHKeyInfo& key, int usedBy, const QString& directory, const QString& home)
{
    QList<FactRow> rows;
    rows.append({tr("Type"), key.type + QStringLiteral(" · ") + QString::number(key.bits) + tr(" bits"), false});
    rows.append({tr("Empreinte"), key.fingerprint, true});
    rows.append({tr("Commentaire"), key.comment.isEmpty() ? QStringLiteral("-") : key.comment, false});
    rows.append({tr("Fichier"), displayPath(key.path, directory, home), true});
    rows.append({tr("Clé privée"), key.hasPrivate ? tr("présente") : tr("absente (clé publique seule)"), false});
    if (key.hasPrivate)
        rows.append({tr("Vérification"),
                     label(SSHKeyAudit::strength(key.type, key.bits)) + QStringLiteral(" - ") + SSHKeyAudit::reason(key.type, key.bits),
                     false});
    // This tests whether the answer is known, not whether it is yes: an unknown state gets no row,
    // and a known "no" gets one.
    if (key.hasPassphrase)
        rows.append({tr("Phrase secrète"),
                     *key.hasPassphrase ? tr("oui")
                                        : (key.isSecurityKey() ? tr("non - la clé de sécurité physique protège la clé")
                                                               : tr("non - la clé n'est protégée que par les droits du fichier")),
                     false});
    if (key.hasPrivate)
        rows.append({tr("Utilisée par"),
                     usedBy != 0 ? QString::number(usedBy) + tr(" session(s)") : tr("aucune session (ou via l'agent / ~/.ssh/config)"),
                     false});
    // Shown for public-only keys as well, unlike the verdict and usage rows, since it does not
    // depend on hasPrivate.
    rows.append({tr("Agent"), key.inAgent ? tr("chargée") : tr("non chargée"), false});
    return rows;
}

QList<DeployTarget> deployTargets(const QList<Session>& sessions)
{
    QList<DeployTarget> out;
    for (const Session& s : sessions) {
        if (s.type != SessionType::ssh || s.host.isEmpty())
            continue;
        // A session "web" for user root on srv1 gives "web - root@srv1"; without a user name it
        // gives "web - srv1". The user is the session's own, not the one from its credential,
        // which loginUser() looks up.
        QString title = s.displayName() + QStringLiteral(" - ");
        if (!s.username.isEmpty())
            title += s.username + QLatin1Char('@');
        out.append({s.id, title + s.host});
    }
    return out;
}

QString loginUser(const Session& session, const CredentialStore* credentials)
{
    if (credentials) {
        // No credential id, an id no longer in the store and a credential with a blank user name
        // all end the same way, with the session's own user name.
        if (const std::optional<Credential> c = credentials->credential(session.credentialID); c && !c->username.isEmpty())
            return c->username;
    }
    return session.username;
}

QString trashTitle() { return tr("Mettre cette clé à la corbeille ?"); }

QString trashButton(const SSHKeyInfo& key) { return tr("Mettre « ") + key.fileName() + tr(" » à la corbeille"); }

QString trashMessage(const SSHKeyInfo& key)
{
    // The full fingerprint is given, not the short form, so that the user can compare it exactly
    // with what a server has installed before confirming.
    return tr("La clé privée et sa clé publique partent à la corbeille (récupérables). Si elle est installée sur des serveurs, ")
        + tr("vous ne pourrez plus vous y connecter avec elle. Empreinte : ") + key.fingerprint;
}

QString addToAgentTitle(const SSHKeyInfo& key) { return tr("Ajouter ") + key.fileName() + tr(" à l'agent"); }

QString deployTitle(const Session& session) { return tr("Déployer la clé → ") + session.displayName(); }

} // namespace kol::KeyListing
