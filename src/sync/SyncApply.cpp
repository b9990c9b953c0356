/*
 * Turns received sync items into changes of the local stores and gives one outcome per item id.
 * apply() decodes and checks each item, writes credentials, tunnels and settings at once, and
 * gathers sessions, folders, macros and SSH keys for later phases that need the whole picture. An
 * item that gives reasons for caution is held: its pending entry keeps the full item until a call
 * names its id as approved. heldForm() and storedForm() work out, without writing, what an item
 * looks like in this computer's own encoding. A store pointer that is null makes its items come
 * out as skipped or untouched.
 */
#include "sync/SyncApply.h"

#include "credentials/CredentialStore.h"
#include "model/AppSettings.h"
#include "model/RDPTrustStore.h"
#include "model/SessionSafety.h"
#include "model/SessionStore.h"
#include "platform/Error.h"
#include "sync/SyncLocalData.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>

namespace kol {

nlohmann::json SyncPendingApproval::toJson() const
{
    // Built as an explicit array so that an entry without reasons is written as [] and not null,
    // which fromJson() would refuse.
    nlohmann::json texts = nlohmann::json::array();
    for (const QString& reason : reasons)
        texts.push_back(reason.toStdString());
    return nlohmann::json{{"id", id.toStdString()}, {"type", type.toStdString()}, {"title", title.toStdString()},
                          {"reasons", texts}, {"item", item.toJson()}};
}

// Strict counterpart of toJson(): a missing member or one of the wrong type throws DecodeError, so
// a damaged entry is never returned half filled.
SyncPendingApproval SyncPendingApproval::fromJson(const nlohmann::json& object)
{
    auto text = [&](const char* key) {
        // The order matters: operator[] on a const object requires the key to exist, so contains()
        // has to come first.
        if (!object.is_object() || !object.contains(key) || !object[key].is_string())
            throw DecodeError(QStringLiteral("attente d'approbation illisible"));
        return QString::fromStdString(object[key].get<std::string>());
    };
    SyncPendingApproval out;
    out.id = text("id");
    out.type = text("type");
    out.title = text("title");
    // The three text() calls above have already established that this is an object. Only the
    // presence of the item is checked here; its content is left to SyncItem::fromJson().
    if (!object.contains("reasons") || !object["reasons"].is_array() || !object.contains("item"))
        throw DecodeError(QStringLiteral("attente d'approbation illisible"));
    for (const auto& reason : object["reasons"]) {
        // A single reason that is not text refuses the whole entry rather than shortening the list
        // shown for it.
        if (!reason.is_string())
            throw DecodeError(QStringLiteral("attente d'approbation illisible"));
        out.reasons.append(QString::fromStdString(reason.get<std::string>()));
    }
    out.item = SyncItem::fromJson(object["item"]);
    return out;
}

namespace {

// Free functions have no class of their own to translate in, so the context of SyncLocalData is
// named by hand and its texts share one catalogue section.
QString tr(const char* text) { return QCoreApplication::translate("SyncLocalData", text); }

// Closes the vault batch on every way out of apply.
class SecretBatch {
public:
    explicit SecretBatch(CredentialStore* store) : store_(store)
    {
        // Without a credential store there is no batch to open, and the destructor tests the same
        // pointer, so begin and end stay paired.
        if (store_)
            store_->beginSecretBatch();
    }
    ~SecretBatch()
    {
        if (store_)
            store_->secrets().endBatch();
    }
    // A copy would end the same batch a second time from its own destructor.
    SecretBatch(const SecretBatch&) = delete;
    SecretBatch& operator=(const SecretBatch&) = delete;

private:
    // Borrowed, may be null, and must outlive this object.
    CredentialStore* store_;
};

// Accepts only the bare form of 36 characters, 32 hexadecimal digits and 4 hyphens. QUuid also
// reads the form in braces, 38 characters long, which the length test turns away so that one id
// has no second spelling by braces. The null UUID is refused too.
std::optional<QUuid> itemUUID(const QString& id)
{
    const QUuid uuid = QUuid::fromString(id);
    if (uuid.isNull() || id.size() != 36)
        return std::nullopt;
    return uuid;
}

// A record decoded from an item's data by its own JSON reader; nothing when unreadable.
template <typename Record>
std::optional<Record> decode(const JSONValue& data)
{
    // An exception becomes an empty result, so one unreadable item is reported on its own and does
    // not end the call for the items after it.
    try {
        return Record::fromJson(data.toJson());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Null both when the member is missing and when it is not a string. The pointer reaches into data,
// so it is valid only as long as data is alive and unchanged.
const std::string* stringMember(const JSONValue& data, const char* key)
{
    const JSONValue* member = data.member(key);
    return member ? member->string() : nullptr;
}

// One line for the reasons of a held macro, cut to 300 characters so that a long macro cannot
// flood the message. A pause of 500 ms untranslated reads "Pause 500 ms", and steps are separated
// by a space.
QString macroPreview(const Macro& macro)
{
    QStringList parts;
    for (const MacroStep& step : macro.steps)
        parts.append(step.kind == MacroStep::Kind::sleep ? tr("Pause %1 ms").arg(step.milliseconds) : MacroStep::readable(step.text));
    return parts.join(u' ').left(300);
}

// Which passwords this computer holds and could send, for the sessions and tunnels of `items`.
QSet<QUuid> knownCredentialsFor(CredentialStore* credentials, const std::vector<SyncItem>& items)
{
    QSet<QUuid> known;
    if (!credentials)
        return known;
    // A stored record is enough to count here, without looking up its password.
    for (const Credential& credential : credentials->credentials())
        known.insert(credential.id);
    for (const SyncItem& item : items) {
        if ((item.type != QLatin1String("session") && item.type != QLatin1String("tunnel")) || !item.data)
            continue;
        // Items may also name a credential that has no record here; its secret is then looked for
        // in the vault itself. An undecodable item names nothing and is left for the caller to
        // refuse.
        std::optional<QUuid> credentialID;
        if (item.type == QLatin1String("session")) {
            if (const auto s = decode<Session>(*item.data))
                credentialID = s->credentialID;
        } else if (const auto t = decode<Tunnel>(*item.data)) {
            credentialID = t->credentialID;
        }
        // QUuid writes lower-case digits, while the vault entries are looked up in capitals and
        // without braces; dropping toUpper() would ask for another name.
        if (credentialID && credentials->secrets().secret(credentialID->toString(QUuid::WithoutBraces).toUpper()))
            known.insert(*credentialID);
    }
    return known;
}

} // namespace

// Predicts the data that a held session or tunnel leaves in the store, which differs from what was
// received. Nothing comes back for a deletion, missing data, a bad id, an item that fails decoding
// or validation, one that gives no reasons, or any other type. It changes no store, and it ignores
// approvals.
std::optional<JSONValue> SyncLocalData::heldForm(const SyncItem& received) const
{
    const auto uuid = itemUUID(received.id);
    if (received.deleted || !received.data || !uuid)
        return std::nullopt;
    const QSet<QUuid> known = knownCredentialsFor(credentials, {received});
    // The same steps as apply() takes before it holds an item.
    if (received.type == QLatin1String("session") && sessions) {
        auto session = decode<Session>(*received.data);
        if (!session)
            return std::nullopt;
        // The item's id replaces whatever id the data carried, as in apply(), so that the
        // comparison below finds the right local record.
        session->id = *uuid;
        try {
            SessionSafety::validate(*session);
        } catch (const Error&) {
            return std::nullopt;
        }
        // Has to happen before the restriction, as it does in apply(), or the two would judge
        // different sessions.
        if (session->type == SessionType::shell)
            session->startupMacroID.reset();
        // The restriction is relative to the local copy and the known passwords, so the same item
        // can give another answer once either has changed.
        const auto restricted = restrictedSession(*session, sessions->session(*uuid), known);
        return restricted.reasons.isEmpty() ? std::nullopt : sessionData(restricted.session);
    }
    if (received.type == QLatin1String("tunnel") && tunnels) {
        auto tunnel = decode<Tunnel>(*received.data);
        if (!tunnel)
            return std::nullopt;
        tunnel->id = *uuid;
        if (!tunnel->isValid())
            return std::nullopt;
        const auto restricted = restrictedTunnel(*tunnel, tunnels->tunnel(*uuid), known);
        return restricted.reasons.isEmpty() ? std::nullopt : tunnelData(restricted.tunnel);
    }
    return std::nullopt;
}

// Passes received data through this program's own decoder and encoder, giving the form the item
// would have if it were stored whole. Unlike heldForm() it applies no validation and no
// restriction, and it does not consult the stores.
std::optional<JSONValue> SyncLocalData::storedForm(const SyncItem& received) const
{
    const auto uuid = itemUUID(received.id);
    if (received.deleted || !received.data || !uuid)
        return std::nullopt;
    const JSONValue& data = *received.data;
    if (received.type == QLatin1String("session")) {
        auto session = decode<Session>(data);
        if (!session)
            return std::nullopt;
        session->id = *uuid;
        return sessionData(*session);
    }
    if (received.type == QLatin1String("tunnel")) {
        auto tunnel = decode<Tunnel>(data);
        if (!tunnel)
            return std::nullopt;
        tunnel->id = *uuid;
        return tunnelData(*tunnel);
    }
    // Sessions and tunnels have returned above through their own encoders. Macros and credentials
    // share the path below, and every other type leaves this empty and gets nothing.
    std::optional<nlohmann::json> record;
    if (received.type == QLatin1String("macro")) {
        if (auto macro = decode<Macro>(data)) {
            macro->id = *uuid;
            record = macro->toJson();
        }
    } else if (received.type == QLatin1String("credential")) {
        if (auto credential = decode<Credential>(data)) {
            credential->id = *uuid;
            record = credential->toJson();
        }
    }
    if (!record)
        return std::nullopt;
    std::optional<JSONValue> out;
    try {
        out = JSONValue::fromJson(*record);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A password travels beside the record, as collect() adds it.
    if (const JSONValue* password = data.member("password"); password && out->object())
        (*out->object())["password"] = *password;
    return out;
}

// Judges an RDP or S3 fingerprint; SSH keys go through phase F of apply() instead. An existing pin
// is never replaced from here: the same fingerprint is skipped, another one is a mismatch, and
// only a host without a pin becomes a proposal.
SyncApplyResult SyncLocalData::applyHostKey(const JSONValue& data) const
{
    const std::string* scope = stringMember(data, "scope");
    const std::string* hostText = stringMember(data, "host");
    const std::string* fingerprintText = stringMember(data, "fingerprint");
    if (!scope || !hostText || !fingerprintText)
        return SyncApplyResult::rejected(tr("empreinte illisible"));
    // Host names are compared without regard to case, so the received name is lowered here and
    // each pinned name in the loop below. The fingerprint keeps its case and must match exactly.
    const QString host = QString::fromStdString(*hostText).toLower();
    const QString fingerprint = QString::fromStdString(*fingerprintText);
    // Both limits count UTF-8 bytes, not characters: a host of 200 two-byte letters is 400 bytes
    // long and is refused.
    if (host.isEmpty() || host.toUtf8().size() > 300 || fingerprintText->size() > 300)
        return SyncApplyResult::rejected(tr("empreinte illisible"));
    // A loopback address means a different machine on each computer, so a fingerprint learned for
    // it elsewhere says nothing here.
    if (SessionSafety::isLoopbackAddress(pinHost(host)))
        return SyncApplyResult::skipped();
    // An unknown scope and a store that was not supplied both end as null, and the item is skipped
    // rather than rejected.
    RDPTrustStore* store = *scope == "rdp" ? rdpTrust : *scope == "s3" ? s3Trust : nullptr;
    if (!store)
        return SyncApplyResult::skipped();
    for (const auto& [key, pinned] : trustedPins(store->filePath()))
        if (key.toLower() == host)
            return pinned == fingerprint ? SyncApplyResult::skipped() : SyncApplyResult::hostKeyMismatch(host);
    // propose() may decline, in which case the item counts as skipped and nothing awaits the user.
    return store->propose(host, fingerprint) ? SyncApplyResult::proposed() : SyncApplyResult::skipped();
}

// Runs in lettered phases whose order matters: macros need the sessions gathered before them, and
// the session store is written last. Items whose id is in approved are taken whole where they
// would otherwise be held, but approval does not lift a rejection.
std::map<QString, SyncApplyResult> SyncLocalData::apply(const std::vector<SyncItem>& changes, const std::vector<SyncItem>& removals,
                                                        const SyncCategories& categories, const QSet<QString>& approved,
                                                        bool retainSecrets) const
{
    // Keyed by item id, so a later phase overwrites the provisional outcome an earlier one left.
    std::map<QString, SyncApplyResult> results;

    // A. Which passwords this computer holds and could send.
    const QSet<QUuid> knownCredentials = knownCredentialsFor(credentials, changes);
    // The set above is taken before any received credential is stored, so one that arrives in this
    // very call does not make itself known. The batch stays open until the function returns, which
    // covers the removals as well.
    const SecretBatch batch(credentials);

    // Session and folder changes are only collected here and in the lists below; phase G hands
    // them over together.
    QList<Session> upserts;
    QSet<QUuid> deletedIDs;
    QStringList addedFolders;
    QSet<QString> removedFolders;
    // Each entry keeps its item id beside it, because the outcome is only known in phase F and
    // must find its way back to the right result.
    std::vector<std::pair<QString, SyncKnownHosts::Entry>> sshEntries;
    // The pointers refer to elements of changes, which the caller keeps alive and unmodified
    // throughout the call.
    std::vector<std::pair<const SyncItem*, Macro>> deferredMacros;

    // Queues a session rather than storing it. The time of last use belongs to this computer: the
    // received value is dropped for the local one, or for none when the session is new here.
    auto writeSession = [&](Session session) {
        const auto local = sessions ? sessions->session(session.id) : std::nullopt;
        session.lastUsed = local ? local->lastUsed : std::nullopt;
        upserts.append(session);
    };

    // B, C. Live items in the caller's order.
    for (const SyncItem& item : changes) {
        // A std::map reference stays valid while other ids are inserted. Starting from skipped
        // means that every bare continue below already leaves a proper outcome.
        SyncApplyResult& result = results[item.id];
        result = SyncApplyResult::skipped();
        const auto uuid = itemUUID(item.id);
        // The id must be a UUID for every type, including folders, host keys and settings, whose
        // records do not use it themselves.
        if (!categories.includes(item.type) || !item.data || !uuid)
            continue;
        const JSONValue& data = *item.data;

        if (item.type == QLatin1String("session")) {
            if (!sessions)
                continue;
            auto session = decode<Session>(data);
            if (!session) {
                result = SyncApplyResult::rejected(tr("session illisible"));
                continue;
            }
            // The id under which the outcome is reported wins over one inside the data, so an item
            // cannot overwrite a different session.
            session->id = *uuid;
            try {
                SessionSafety::validate(*session);
            } catch (const Error&) {
                result = SyncApplyResult::rejected(tr("session refusée par les contrôles de sécurité"));
                continue;
            }
            // Queued sessions are not in the store yet, so this is the copy from before the call,
            // even if the same id came earlier in changes.
            const auto local = sessions->session(*uuid);
            if (session->type == SessionType::shell)
                session->startupMacroID.reset(); // a received shell session never runs a macro here
            const auto restricted = restrictedSession(*session, local, knownCredentials);
            // Say a session gives one reason. Unapproved, it is held and its restricted version is
            // queued; in a later call with its id in approved, the full session is queued and the
            // reasons no longer count.
            if (approved.contains(item.id) || restricted.reasons.isEmpty()) {
                writeSession(*session);
                result = SyncApplyResult::applied();
            } else {
                // The entry carries the item as received, not the restricted version, because
                // approval needs the original content.
                result = SyncApplyResult::held({item.id, item.type, session->displayName(), restricted.reasons, item});
                writeSession(restricted.session);
            }
        } else if (item.type == QLatin1String("folder")) {
            const std::string* path = stringMember(data, "path");
            const QString folder = path ? QString::fromStdString(*path) : QString();
            // Only a path already in normal form is taken. Normalizing it silently would store a
            // folder other than the one the item names.
            if (!folder.isEmpty() && SessionStore::normalize(folder) == folder) {
                addedFolders.append(folder);
                result = SyncApplyResult::applied();
            } else {
                result = SyncApplyResult::rejected(tr("dossier illisible"));
            }
        } else if (item.type == QLatin1String("credential")) {
            if (!credentials)
                continue;
            auto credential = decode<Credential>(data);
            if (!credential) {
                result = SyncApplyResult::rejected(tr("identifiant illisible"));
                continue;
            }
            credential->id = *uuid;
            // Stays empty when passwords are not synced or the item has no password text, which
            // upsert() can tell apart from a password that is an empty string.
            std::optional<SecretText> password;
            if (categories.passwords)
                if (const std::string* text = stringMember(data, "password"))
                    password = SecretText(QString::fromStdString(*text));
            result = credentials->upsert(*credential, password) ? SyncApplyResult::applied()
                                                                : SyncApplyResult::rejected(tr("Trousseau indisponible"));
        } else if (item.type == QLatin1String("macro")) {
            if (!macros)
                continue;
            auto macro = decode<Macro>(data);
            if (!macro) {
                result = SyncApplyResult::rejected(tr("macro illisible"));
                continue;
            }
            macro->id = *uuid;
            // The outcome remains skipped until phase D, because a session later in changes may
            // turn out to start this macro.
            deferredMacros.emplace_back(&item, std::move(*macro));
        } else if (item.type == QLatin1String("tunnel")) {
            if (!tunnels)
                continue;
            auto tunnel = decode<Tunnel>(data);
            if (!tunnel) {
                result = SyncApplyResult::rejected(tr("tunnel illisible"));
                continue;
            }
            tunnel->id = *uuid;
            if (!tunnel->isValid()) {
                result = SyncApplyResult::rejected(tr("tunnel refusé par les contrôles de sécurité"));
                continue;
            }
            const auto local = tunnels->tunnel(*uuid);
            // A private key on a network share is accepted only if the local tunnel already uses
            // exactly that path. The check precedes the approval test, so an approved tunnel is
            // refused here as well.
            if (SessionSafety::isNetworkPath(tunnel->privateKeyPath) && !(local && local->privateKeyPath == tunnel->privateKeyPath)) {
                result = SyncApplyResult::rejected(tr("tunnel refusé : clé privée sur un partage réseau"));
                continue;
            }
            const auto restricted = restrictedTunnel(*tunnel, local, knownCredentials);
            // Same choice as for sessions, but the tunnel store is written immediately, with
            // either the full or the restricted tunnel.
            if (approved.contains(item.id) || restricted.reasons.isEmpty()) {
                tunnels->upsert(*tunnel);
                result = SyncApplyResult::applied();
            } else {
                tunnels->upsert(restricted.tunnel);
                result = SyncApplyResult::held({item.id, item.type, tunnel->name.isEmpty() ? tunnel->summary() : tunnel->name,
                                                restricted.reasons, item});
            }
        } else if (item.type == QLatin1String("hostkey")) {
            // Only the scope "ssh" is collected for phase F. Everything else goes to
            // applyHostKey(), which rejects an item with no scope and skips one it does not know.
            const std::string* scope = stringMember(data, "scope");
            if (scope && *scope == "ssh") {
                const std::string* host = stringMember(data, "host");
                const std::string* keyType = stringMember(data, "keyType");
                const std::string* key = stringMember(data, "key");
                if (!host || !keyType || !key)
                    result = SyncApplyResult::rejected(tr("empreinte illisible"));
                else
                    sshEntries.emplace_back(item.id, SyncKnownHosts::Entry{QString::fromStdString(*host).toLower(),
                                                                            QString::fromStdString(*keyType),
                                                                            QString::fromStdString(*key)});
            } else {
                result = applyHostKey(data);
            }
        } else if (item.type == QLatin1String("setting")) {
            if (!settings)
                continue;
            const std::string* key = stringMember(data, "key");
            const JSONValue* value = data.member("value");
            if (!key || !value)
                continue;
            const QString name = QString::fromStdString(*key);
            const auto& specs = settingSpecs();
            // The specs act as the list of settings that sync may touch. A name outside it stays
            // skipped, while a known name with a value its setter refuses is rejected.
            const auto spec = std::find_if(specs.begin(), specs.end(), [&](const SettingSpec& s) { return s.key == name; });
            if (spec == specs.end())
                continue;
            result = spec->set(*settings, *value) ? SyncApplyResult::applied()
                                                  : SyncApplyResult::rejected(tr("réglage « %1 » invalide").arg(name));
        }
    }

    // D. Macros, judged against the sessions as this call leaves them.
    if (!deferredMacros.empty()) {
        // Overlays the queued sessions on the stored ones, since the store does not have them yet.
        // With A and B stored, and a new B and a C queued, the list is A, new B, C. Reading the
        // store alone would miss a macro that C starts on opening.
        QList<Session> after = sessions ? sessions->sessions() : QList<Session>();
        for (const Session& upsert : upserts) {
            const auto it = std::find_if(after.begin(), after.end(), [&](const Session& s) { return s.id == upsert.id; });
            if (it != after.end())
                *it = upsert;
            else
                after.append(upsert);
        }
        for (const auto& [item, macro] : deferredMacros) {
            const auto local = macros->macro(macro.id);
            QStringList runners;
            for (const Session& s : after)
                if (s.startupMacroID == macro.id)
                    runners.append(s.displayName());
            SyncApplyResult& result = results[item->id];
            const bool isApproved = approved.contains(item->id);
            // A macro that some session starts by itself is held unless it equals the local one or
            // is approved. This includes a macro new to this computer when a session received with
            // it names it.
            if (!isApproved && !runners.isEmpty() && !(local && *local == macro)) {
                result = SyncApplyResult::held(
                    {item->id, item->type, macro.name,
                     {tr("macro rejouée à l'ouverture de « ") + runners.mid(0, 3).join(QStringLiteral(", "))
                      + tr(" » : son contenu changerait (") + macroPreview(macro) + u')'},
                     *item});
            } else if (isApproved || !local || local->steps == macro.steps) {
                macros->upsert(macro);
                result = SyncApplyResult::applied();
            } else {
                result = SyncApplyResult::held(
                    {item->id, item->type, macro.name,
                     {tr("le contenu de cette macro changerait et serait tapé dans votre terminal à son lancement (")
                      + macroPreview(macro) + u')'},
                     *item});
            }
        }
    }

    // E. Removals.
    std::optional<std::map<QString, QString>> folderIDs;
    // An id that is also in changes has its earlier outcome replaced by that of its removal.
    for (const SyncItem& item : removals) {
        SyncApplyResult& result = results[item.id];
        result = SyncApplyResult::skipped();
        const auto uuid = itemUUID(item.id);
        if (!categories.includes(item.type) || !uuid)
            continue;
        if (item.type == QLatin1String("session")) {
            // Counts as applied without checking that the session exists, since its absence is the
            // wanted state.
            deletedIDs.insert(*uuid);
            result = SyncApplyResult::applied();
        } else if (item.type == QLatin1String("folder")) {
            if (!sessions)
                continue;
            // Folder removals carry an id, not a path, so the paths are indexed by id. The index
            // is built at the first such removal and reused; an id that matches no stored folder
            // stays skipped.
            if (!folderIDs)
                folderIDs = foldersByID(sessions->folders());
            if (const auto it = folderIDs->find(item.id); it != folderIDs->end()) {
                removedFolders.insert(it->second);
                result = SyncApplyResult::applied();
            }
        } else if (item.type == QLatin1String("credential") && credentials) {
            // With retainSecrets the credential's record goes but its password stays in the vault.
            if (retainSecrets)
                credentials->removeKeepingSecret(*uuid);
            else
                credentials->remove(*uuid);
            result = SyncApplyResult::applied();
        } else if (item.type == QLatin1String("macro") && macros) {
            macros->deleteMacro(*uuid);
            result = SyncApplyResult::applied();
        } else if (item.type == QLatin1String("tunnel") && tunnels) {
            // remove() wants the record itself, hence the lookup. A tunnel already gone is still
            // reported as applied.
            if (const auto tunnel = tunnels->tunnel(*uuid))
                tunnels->remove(*tunnel);
            result = SyncApplyResult::applied();
        }
    }

    // F. SSH host keys: judged only; a new one waits as a proposal, known_hosts is never written here.
    if (!sshEntries.empty()) {
        // Both the known_hosts path and the place for proposals are needed; without either one,
        // all SSH entries are skipped.
        const auto proposals = sshProposals();
        if (knownHostsFile && proposals) {
            std::vector<SyncKnownHosts::Entry> entries;
            for (const auto& [id, entry] : sshEntries)
                entries.push_back(entry);
            const auto outcomes = SyncKnownHosts::apply(entries, *knownHostsFile, false);
            // Outcomes are matched to items by position, so entries must keep the order of
            // sshEntries, with nothing filtered out while copying.
            for (size_t i = 0; i < sshEntries.size(); ++i) {
                const auto& [id, entry] = sshEntries[i];
                switch (outcomes[i]) {
                // With writing turned off, this outcome means only that the file has no key for
                // the host yet; the entry becomes a proposal, or is skipped if propose() declines.
                case SyncKnownHosts::Outcome::added:
                    results[id] = proposals->propose(entry) ? SyncApplyResult::proposed() : SyncApplyResult::skipped();
                    break;
                case SyncKnownHosts::Outcome::unchanged:
                    results[id] = SyncApplyResult::skipped();
                    break;
                // The local key stays in place, and the host is passed along so that the conflict
                // can be shown.
                case SyncKnownHosts::Outcome::mismatch:
                    results[id] = SyncApplyResult::hostKeyMismatch(entry.host);
                    break;
                case SyncKnownHosts::Outcome::invalid:
                    results[id] = SyncApplyResult::rejected(tr("empreinte SSH refusée par les contrôles de sécurité"));
                    break;
                }
            }
        } else {
            for (const auto& [id, entry] : sshEntries)
                results[id] = SyncApplyResult::skipped();
        }
    }

    // G. Every session and folder change in one store update and one save.
    if (sessions && (!upserts.isEmpty() || !deletedIDs.isEmpty() || !addedFolders.isEmpty() || !removedFolders.isEmpty()))
        sessions->applySynced(upserts, deletedIDs, addedFolders, removedFolders);
    // Holds an entry for every distinct id in changes and removals, including those that were
    // skipped.
    return results;
}

} // namespace kol
