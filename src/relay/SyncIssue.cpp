/*
 * Turns sync and team-joining states into the French sentences shown to the user, and stores a
 * pending join request as JSON. Every sentence goes through one translation helper. The functions
 * keep no state: the joining texts depend only on the two flags passed in, and the JSON pair must
 * agree on its keys.
 */
#include "relay/SyncIssue.h"

#include "model/Json.h"

#include <QCoreApplication>

namespace kol {

namespace {
// The French sentence is itself the lookup key in the "RelayFailure" context. Rewording one here
// detaches it from its translations, and Qt then shows the French source.
QString text(const char* source)
{
    return QCoreApplication::translate("RelayFailure", source);
}
} // namespace

QString SyncIssue::message() const
{
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added without a sentence. A value outside the enum falls through to the empty string at the
    // end.
    switch (kind) {
    case Kind::newerFormat:
        return text("Un fichier vient d'une version plus récente de Kolvenmark. Mettez l'application à jour.");
    case Kind::unreadable:
        return text("Un fichier de synchronisation n'a pas pu être lu. Il sera relu au prochain passage.");
    case Kind::invalid:
    case Kind::damaged:
    case Kind::rollback:
        return text("Un fichier reçu a été refusé car il n'a pas pu être vérifié. Vos données ne sont pas touchées.");
    case Kind::otherKey:
        return text("Un fichier de synchronisation vient d'une autre clé : il est ignoré. Si la clé a été changée sur "
                    "un autre appareil, saisissez la nouvelle clé ici.");
    case Kind::duplicateDeviceID:
        // The name is filled in after translation, so each translation has to keep %1. Without a
        // device name the quotes hold "un fichier".
        return text("Deux appareils utilisent le même identifiant (« %1 ») : fichier refusé. Vos données ne sont pas "
                    "touchées.")
            .arg(deviceName.value_or(text("un fichier")));
    case Kind::boxEmptied:
        return text("La boîte de synchronisation est vide alors que cet appareil y avait publié. La clé a peut-être été "
                    "changée sur un autre appareil : saisissez la nouvelle clé. Sinon, republiez ici.");
    case Kind::boxRestored:
        return text("La boîte de synchronisation était revenue à un état plus ancien (relais restauré d'une "
                    "sauvegarde ?) : cet appareil y a republié ses données les plus récentes.");
    }
    return QString();
}

nlohmann::json TeamPendingJoin::toJson() const
{
    nlohmann::json value{{"id", json::uuid(id)},
                         {"code", json::text(code)},
                         {"requestName", json::text(requestName)},
                         {"requestHash", json::text(requestHash)},
                         {"memberName", json::text(memberName)},
                         {"created", json::date(created)},
                         {"refused", refused}};
    // The key is left out rather than written as null, so an absent value is still absent after a
    // round trip.
    if (setAside)
        value["setAside"] = json::text(*setAside);
    return value;
}

// One missing required member rejects the whole record. A member added later has to be read as
// optional, like setAside, or records saved before it existed can no longer be loaded.
TeamPendingJoin TeamPendingJoin::fromJson(const nlohmann::json& value)
{
    json::requireObject(value, "TeamPendingJoin");
    // Takes the optional already read, whatever its type. It relies on failMember not returning,
    // since the value is dereferenced right after.
    auto required = [](auto read, const char* key) {
        if (!read)
            json::failMember(key);
        return *read;
    };
    TeamPendingJoin join;
    join.id = required(json::readUuid(value, "id"), "id");
    join.code = required(json::readString(value, "code"), "code");
    join.requestName = required(json::readString(value, "requestName"), "requestName");
    join.requestHash = required(json::readString(value, "requestHash"), "requestHash");
    join.memberName = required(json::readString(value, "memberName"), "memberName");
    join.created = required(json::readDate(value, "created"), "created");
    join.refused = required(json::readBool(value, "refused"), "refused");
    join.setAside = json::readString(value, "setAside");
    return join;
}

// Refusal is tested first, so a request both refused and expired reads as refused. With neither
// flag set it is still waiting. stateHelp keeps the same order so that the short text and its
// explanation match.
QString TeamPendingJoin::stateText(bool refused, bool expired)
{
    if (refused)
        return text("Ce code a déjà servi ou a expiré. Demandez-en un nouveau à l'administrateur.");
    if (expired)
        return text("Pas de réponse. L'app de l'administrateur doit être ouverte. Demandez-lui un nouveau code.");
    return text("Connexion à l'équipe…");
}

// The 5 and 15 minutes are plain words in these sentences. The caller decides what counts as
// expired, so a changed time limit has to be changed here as well.
QString TeamPendingJoin::stateHelp(bool refused, bool expired)
{
    if (refused)
        return text("Le code est inconnu, a déjà servi ou a expiré : il vaut 5 minutes et une seule personne.");
    if (expired)
        return text("L'app de l'administrateur n'a pas répondu en 15 minutes.");
    return text("Votre demande est envoyée. Vous entrez dans l'équipe dès que l'app de l'administrateur, qui doit être "
                "ouverte, répond.");
}

} // namespace kol
