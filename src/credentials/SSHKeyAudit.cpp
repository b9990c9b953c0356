/*
 * Rates an SSH key from its type name and bit count, gives the French sentence behind that rating,
 * and counts the sessions that point at a key file. The rating and the sentence are worked out
 * separately from the same two inputs, so a threshold changed in one must change in the other.
 * Nothing is stored between calls and no file is opened.
 */
#include "platform/PlatformDirs.h"
#include "credentials/SSHKeyAudit.h"

#include "launch/SessionLauncher.h"
#include "model/Session.h"
#include "platform/PlatformDirs.h"

#include <QCoreApplication>
#include <QDir>

namespace kol {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("SSHKeyAudit", text); }

// cleanPath works on the text alone: "~/.ssh/../.ssh/id_rsa" becomes "<home>/.ssh/id_rsa", but
// symbolic links are not followed, so a key named through a link counts as another file.
QString normalized(const QString& path, const QString& home)
{
    return QDir::cleanPath(PlatformDirs::expandHome(path, home));
}
} // namespace

QString label(KeyStrength strength)
{
    switch (strength) {
    case KeyStrength::excellent: return tr("Excellent");
    case KeyStrength::good: return tr("Bien");
    case KeyStrength::weak: return tr("À remplacer");
    case KeyStrength::unrated: return tr("À vérifier");
    }
    return {};
}

namespace SSHKeyAudit {

KeyStrength strength(const QString& rawType, qint64 bits)
{
    const QString type = rawType.toUpper();
    // Tested by suffix before the exact names: "ED25519-SK" equals none of them and would end as
    // unrated.
    if (type.endsWith(QLatin1String("-SK")))
        return KeyStrength::excellent;
    if (type == QLatin1String("ED25519") || type == QLatin1String("ECDSA"))
        return KeyStrength::good;
    // Only RSA depends on the size: 2048 bits is weak, 3072 is already good.
    if (type == QLatin1String("RSA"))
        return bits >= 3072 ? KeyStrength::good : KeyStrength::weak;
    if (type == QLatin1String("DSA"))
        return KeyStrength::weak;
    return KeyStrength::unrated;
}

QString reason(const QString& rawType, qint64 bits)
{
    const QString type = rawType.toUpper();
    if (type.endsWith(QLatin1String("-SK")))
        return tr("Clé de sécurité physique : la clé privée ne quitte jamais l'appareil, il faut le toucher à chaque connexion.");
    if (type == QLatin1String("ED25519"))
        return tr("Ed25519 : le type recommandé aujourd'hui.");
    if (type == QLatin1String("ECDSA"))
        return tr("ECDSA : correct. Ed25519 est plus simple et plus répandu.");
    if (type == QLatin1String("RSA"))
        return bits >= 3072 ? tr("RSA de %1 bits : correct. Ed25519 est plus simple et plus rapide.").arg(bits)
                            : tr("RSA de %1 bits : trop court pour durer. Créez une clé Ed25519 à la place.").arg(bits);
    if (type == QLatin1String("DSA"))
        return tr("DSA est abandonné par OpenSSH : créez une clé Ed25519 à la place.");
    return tr("Type de clé que Kolvenmark ne sait pas évaluer.");
}

int sessionCount(const QString& keyPath, const QList<Session>& sessions, const QString& home)
{
    // The same home expands both sides of the comparison, so "~/.ssh/id_rsa" in a session matches
    // an absolute key path.
    const QString h = home.isEmpty() ? QDir::homePath() : home;
    const QString target = normalized(keyPath, h);
    int count = 0;
    for (const Session& s : sessions)
        if (!s.ssh.privateKeyPath.isEmpty() && normalized(s.ssh.privateKeyPath, h) == target)
            ++count;
    return count;
}

} // namespace SSHKeyAudit

} // namespace kol
