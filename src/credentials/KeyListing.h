#pragma once
// What the key manager shows of keys, apart from its widgets: the short forms of paths and
// fingerprints, the lines of the list and of the detail panes, the deploy choices and the texts of
// the questions. Plain functions over the records of the key store.

#include "credentials/SSHKeyAudit.h"
#include "credentials/SSHKeyStore.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace kol {

class CredentialStore;
struct Session;

namespace KeyListing {

// "~/.ssh/…" for a path in the key folder, else the home folder written "~".
QString displayPath(const QString& path, const QString& directory, const QString& home = {});
// At most 22 characters, else the first 22 and "…".
QString shortFingerprint(const QString& fingerprint);

// Private keys whose verdict is "À remplacer".
int keysToReplace(const QList<SSHKeyInfo>& keys);
// "Vérification faite sur cet ordinateur : rien n'est envoyé. …"
QString auditLine(int toReplace);

// "ED25519 256 · SHA256:… (· publique seule)"
QString detailLine(const SSHKeyInfo& key);
QString detailLine(const AgentKey& key);
QString agentTitle(const AgentKey& key);

enum class PassphraseMark { none, locked, open };
PassphraseMark passphraseMark(const SSHKeyInfo& key);

struct FactRow {
    QString label;
    QString value;
    bool mono = false;
    bool operator==(const FactRow&) const = default;
};
QList<FactRow> facts(const SSHKeyInfo& key, int usedBy, const QString& directory, const QString& home = {});

// The sessions a key can be installed on: SSH sessions with a host, in the store's order, each
// titled "name - user@host".
struct DeployTarget {
    QUuid session;
    QString title;
};
QList<DeployTarget> deployTargets(const QList<Session>& sessions);

// The user a session logs in as: its credential's user name when it has one, else its own.
QString loginUser(const Session& session, const CredentialStore* credentials);

QString trashTitle();
QString trashButton(const SSHKeyInfo& key);
QString trashMessage(const SSHKeyInfo& key);
QString addToAgentTitle(const SSHKeyInfo& key);
QString deployTitle(const Session& session);

} // namespace KeyListing

} // namespace kol
