// The rules the controller applies when it prepares a connection and when it tells how one ended.

#include "rdp/RDPController.h"

#include "model/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <cmath>

namespace kol {
namespace {

// Accented letters fail this test, so shareList drops them from a name: "Été 2024" leaves "t2024".
bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

} // namespace

// A fixed resolution replaces the view's size, and the scale with it, but goes through the same
// limits. Between the limits, which are even themselves, a side is rounded down to an even number:
// a view of 683.5 × 400 at scale 2 gives 1367 × 800, then 1366 × 800.
QSize RDPController::connectionSize(const RDPResolution& resolution, QSizeF viewSize, int scale)
{
    qint64 width = qint64(std::trunc(viewSize.width() * scale));
    qint64 height = qint64(std::trunc(viewSize.height() * scale));
    if (const auto fixed = resolution.size()) {
        width = fixed->first;
        height = fixed->second;
    }
    width = width < 640 ? 640 : width >= 8192 ? 8192 : width & ~qint64(1);
    height = height < 480 ? 480 : height > 8192 ? 8192 : height & ~qint64(1);
    return QSize(int(width), int(height));
}

// Gives one line per folder: a name, a TAB, then the path unaltered. Names have at most 7 ASCII
// letters and digits and differ from one another even when case is ignored.
QString RDPController::shareList(const QList<QUrl>& folders)
{
    QStringList lines;
    QSet<QString> used;
    for (const QUrl& folder : folders) {
        const QString path = folder.toLocalFile();
        // A path holding a TAB or a line break is left out: stripped of them it would name another folder.
        bool unsafe = false;
        for (const char32_t c : path.toUcs4())
            unsafe = unsafe || c == U'\t' || Text::isNewline(c);
        if (unsafe)
            continue;
        QString stem;
        // cleanPath drops a trailing slash, which would otherwise leave fileName empty. The root
        // folder has no last component at all and ends up with the fallback stem.
        for (const char32_t c : QFileInfo(QDir::cleanPath(path)).fileName().toUcs4()) {
            if (isAsciiAlphanumeric(c) && stem.size() < 7)
                stem.append(QChar(char16_t(c)));
        }
        if (stem.isEmpty())
            stem = QStringLiteral("Mac");
        // After the ten one-digit suffixes come two digits; a stem with all of those taken is left out.
        QString name = stem;
        int counter = 0;
        while (used.contains(name.toLower())) {
            ++counter;
            // The digits run from 2 to 9, then 0 and 1. Folders all called "Documents" become
            // Documen, Docume2, Docume3 and so on to Docume1; the twelfth becomes Docum00. The
            // stem is shortened to make room, so the name stays within 7 characters.
            if (counter <= 10)
                name = stem.left(6) + QString::number((counter + 1) % 10);
            else if (counter <= 110)
                name = stem.left(5) + QStringLiteral("%1").arg(counter - 11, 2, 10, QLatin1Char('0'));
            else
                break;
        }
        if (used.contains(name.toLower()))
            continue;
        used.insert(name.toLower());
        lines.append(name + u'\t' + path);
    }
    return lines.join(u'\n');
}

// Recognises an ending that was decided on the server. When this gives nothing, handleState goes
// on to friendlyError.
std::optional<QString> RDPController::serverClosure(const std::optional<QString>& name)
{
    const QString n = name.value_or(QString()).toUpper();
    if (!n.startsWith(QLatin1String("ERRINFO_")))
        return std::nullopt;
    // Rows are searched in order by substring, so a longer key must stand before one it contains:
    // with RPC_INITIATED_DISCONNECT first, a disconnection by the user would get the
    // administrator's text. The table holds source texts, translated only when one is returned.
    static const std::pair<const char*, const char*> rows[] = {
        {"LOGOFF_BY_USER", QT_TRANSLATE_NOOP("RDPController", "La session a été fermée sur le serveur (fermeture de session de l'utilisateur).")},
        {"RPC_INITIATED_DISCONNECT_BY_USER", QT_TRANSLATE_NOOP("RDPController", "La session a été déconnectée depuis le serveur.")},
        {"RPC_INITIATED_DISCONNECT", QT_TRANSLATE_NOOP("RDPController", "La session a été déconnectée par un outil d'administration du serveur.")},
        {"RPC_INITIATED_LOGOFF", QT_TRANSLATE_NOOP("RDPController", "La session a été fermée par un outil d'administration du serveur.")},
        {"IDLE_TIMEOUT", QT_TRANSLATE_NOOP("RDPController", "La session a été fermée après une période d'inactivité (réglage du serveur).")},
        {"LOGON_TIMEOUT", QT_TRANSLATE_NOOP("RDPController", "La durée maximale de session fixée par le serveur est atteinte.")},
        {"DISCONNECTED_BY_OTHER", QT_TRANSLATE_NOOP("RDPController", "Une autre connexion a repris cette session : vous avez été déconnecté.")},
    };
    for (const auto& [key, text] : rows) {
        if (n.contains(QLatin1String(key)))
            return tr(text);
    }
    return std::nullopt;
}

// The first group of name fragments that matches decides, so the order of the tests matters. A
// name that matches none falls back to the message, then to the name itself, which may be missing
// too.
std::optional<QString> RDPController::friendlyError(quint32 code, const std::optional<QString>& name,
                                                    const std::optional<QString>& message,
                                                    const std::optional<QString>& target,
                                                    const std::optional<QString>& gateway, int port,
                                                    bool wasConnected)
{
    if (code == 0 && !message)
        return std::nullopt;
    // Ended without an error code, but not by us: FreeRDP's text for 0 is "Success.", which a
    // session that just dropped must never show.
    if (code == 0)
        return tr("La connexion au serveur a été coupée, sans code d'erreur. Reconnectez-vous pour reprendre la "
                  "session.");
    const QString n = name.value_or(QString()).toUpper();
    auto any = [&n](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (n.contains(QLatin1String(key)))
                return true;
        return false;
    };
    if (any({"LOGON_FAILURE", "WRONG_PASSWORD", "ACCESS_DENIED", "AUTHENTICATION_FAILED"}))
        return tr("Identifiants refusés par le serveur.");
    if (any({"CANCELLED"}))
        return tr("Connexion annulée.");
    if (any({"DNS", "NAME_NOT_FOUND"}))
        return tr("Nom de serveur introuvable.");
    // Must stay ahead of the CONNECT_FAILED group: ERRCONNECT_TLS_CONNECT_FAILED contains both
    // fragments and would otherwise be told as a server that does not answer.
    if (any({"TLS"}))
        return tr("Échec de la négociation TLS : ") + message.value_or(n);
    // Three cases, in this order: a session that was running, a connection through a gateway, a
    // direct one. Only the last names the port, which the caller passes as the session's own
    // rather than that of a tunnel.
    if (any({"CONNECT_FAILED", "TRANSPORT", "TIMEOUT"})) {
        // The server did answer: it went away during the session (stopped, restarted, killed) or
        // the network between dropped.
        if (wasConnected)
            return tr("La session a été coupée : ") + (target ? *target : tr("le serveur"))
                   + tr(" a fermé la connexion ou le réseau est tombé. Reconnectez-vous pour la reprendre.");
        if (gateway)
            return tr("La passerelle RD ") + *gateway
                   + tr(" ne répond pas, ou n'a pas pu joindre le serveur. Vérifiez son adresse, votre connexion, "
                        "puis que le serveur est joignable depuis la passerelle.");
        const QString first = target ? *target + tr(" ne répond pas.") : tr("Le serveur ne répond pas.");
        return first + tr(" Vérifiez que l'appareil est allumé, que le Bureau à distance (RDP) y est activé et que le port ")
               + QString::number(port) + tr(" n'est pas filtré.");
    }
    if (any({"SERVER_INSUFFICIENT_PRIVILEGES"}))
        return tr("Ce compte n'a pas le droit d'ouvrir une session à distance sur ce serveur (groupe « Utilisateurs du "
                  "Bureau à distance »).");
    if (any({"SERVER_DENIED_CONNECTION"}))
        return tr("Le serveur a refusé la connexion.");
    if (any({"PASSWORD_EXPIRED", "PASSWORD_MUST_CHANGE"}))
        return tr("Le mot de passe a expiré ou doit être changé.");
    if (message)
        return message;
    return name;
}

} // namespace kol
