/*
 * Turns the records of this computer's stores, certificate pins, known_hosts lines and preferences
 * into items keyed by id, and maps the switches and preferences to and from JSON. The collecting
 * path runs from a store's record through a JSON tree to a hashed entry; what cannot be converted
 * drops out without stopping the rest. Records with a UUID keep it in lower case, while folders,
 * pins, host keys and settings get an id derived from their kind and name. Preferences pass
 * through one table of getter and setter pairs, whose setters check a received value before
 * touching the settings.
 */
#include "sync/SyncLocalData.h"

#include "credentials/CredentialStore.h"
#include "model/AppPaths.h"
#include "model/AppSettings.h"
#include "model/EnumText.h"
#include "model/RDPTrustStore.h"
#include "model/SessionSafety.h"
#include "model/SessionStore.h"
#include "model/TerminalTheme.h"
#include "sync/SyncMerge.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

namespace kol {

namespace {

// Lower case matches the form SyncMerge::derivedID() produces, so both sorts of id look alike as
// keys of one case-sensitive map.
QString lowerID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

// The record's stored JSON as a tree; nothing when it cannot be carried.
std::optional<JSONValue> recordJSON(const nlohmann::json& record)
{
    // A failed conversion becomes an empty result here, so collect() loses one record and not the
    // whole pass.
    try {
        return JSONValue::fromJson(record);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// The session arrives by value: the changes below touch a copy and never reach the store.
std::optional<JSONValue> SyncLocalData::sessionData(Session session)
{
    session.lastUsed.reset(); // using a session is no change worth sending
    // Home folders differ between computers and accounts; with "~" the same key location gives the
    // same data, and so the same hash, on each of them.
    session.ssh.privateKeyPath = homeForm(session.ssh.privateKeyPath);
    return recordJSON(session.toJson());
}

std::optional<JSONValue> SyncLocalData::tunnelData(Tunnel tunnel)
{
    tunnel.privateKeyPath = homeForm(tunnel.privateKeyPath);
    return recordJSON(tunnel.toJson());
}

std::map<QString, QString> SyncLocalData::trustedPins(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The final false turns parse exceptions off. Malformed text then yields a discarded value,
    // which is no object and ends at the check below.
    const nlohmann::json root = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!root.is_object())
        return {};
    std::map<QString, QString> out;
    for (const auto& [key, value] : root.items()) {
        // One value that is no string voids the whole file, including the pins already gathered,
        // so a partly understood file never passes for a shorter list.
        if (!value.is_string())
            return {};
        out[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
    }
    return out;
}

QString SyncLocalData::pinHost(const QString& entryKey)
{
    // The last colon is the one before the port, which keeps an IPv6 address whole: "[::1]:3389"
    // gives "[::1]", whereas cutting at the first colon would leave "[".
    const qsizetype colon = entryKey.lastIndexOf(u':');
    return colon < 0 ? entryKey : entryKey.left(colon);
}

// "passwords" falls through to false like any unknown type, because passwords travel inside
// credential items.
bool SyncCategories::includes(const QString& type) const
{
    if (type == QLatin1String("session") || type == QLatin1String("folder"))
        return sessions;
    if (type == QLatin1String("credential"))
        return credentials;
    if (type == QLatin1String("macro"))
        return macros;
    if (type == QLatin1String("tunnel"))
        return tunnels;
    if (type == QLatin1String("hostkey"))
        return hostKeys;
    if (type == QLatin1String("setting"))
        return settings;
    return false;
}

namespace {
// Writing and reading both walk this one table of names and member pointers, so a new switch added
// here is covered in both directions. The names are the stored keys: renaming one makes fromJSON()
// refuse data written before.
const std::pair<const char*, bool SyncCategories::*> categoryFields[] = {
    {"sessions", &SyncCategories::sessions}, {"credentials", &SyncCategories::credentials},
    {"passwords", &SyncCategories::passwords}, {"macros", &SyncCategories::macros},
    {"tunnels", &SyncCategories::tunnels},   {"hostKeys", &SyncCategories::hostKeys},
    {"settings", &SyncCategories::settings},
};
} // namespace

JSONValue SyncCategories::toJSON() const
{
    JSONValue::Object out;
    for (const auto& [key, field] : categoryFields)
        out[key] = this->*field;
    return out;
}

std::optional<SyncCategories> SyncCategories::fromJSON(const JSONValue& value)
{
    SyncCategories out;
    for (const auto& [key, field] : categoryFields) {
        const JSONValue* member = value.member(key);
        // A missing or non-boolean member refuses the whole value instead of falling back to the
        // default of true, which would switch a category on unasked. Members outside the table are
        // ignored.
        if (!member || !member->boolean())
            return std::nullopt;
        out.*field = *member->boolean();
    }
    return out;
}

QString SyncLocalData::homeForm(const QString& path)
{
    const QString home = QDir::homePath();
    // The slash is part of the comparison so that only whole folder names match: with home
    // "/home/u", "/home/u/.ssh/k" becomes "~/.ssh/k" while "/home/user2/k" stays as it is. The
    // home folder itself, without a trailing slash, is also left unchanged.
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

// Only ever switches categories off. An absent store leaves its switch alone, since collect()
// skips null stores itself.
SyncCategories SyncLocalData::readable(const SyncCategories& categories) const
{
    SyncCategories out = categories;
    if (sessions && !sessions->complete())
        out.sessions = false;
    if (credentials && !credentials->complete())
        out.credentials = false;
    return out;
}

std::map<QString, SyncLocalEntry> SyncLocalData::collect(const SyncCategories& categories, const SyncHasher& hasher) const
{
    std::map<QString, SyncLocalEntry> out;
    // The hash has to be computed before the data is moved into the entry. Storing by id means
    // that a later record with the same id replaces the earlier one.
    auto put = [&](const QString& id, const char* type, JSONValue data) {
        const QString hash = hasher.hash(data);
        out[id] = SyncLocalEntry{QString::fromLatin1(type), std::move(data), hash};
    };

    if (categories.sessions && sessions) {
        for (const Session& session : sessions->sessions())
            if (auto data = sessionData(session))
                put(lowerID(session.id), "session", std::move(*data));
        for (const QString& folder : sessions->folders())
            if (!folder.isEmpty())
                put(SyncMerge::derivedID(QStringLiteral("folder"), folder), "folder",
                    JSONValue(JSONValue::Object{{"path", folder}}));
    }
    if (categories.credentials && credentials) {
        for (const Credential& credential : credentials->credentials()) {
            auto data = recordJSON(credential.toJson());
            // The data must be an object, as the password is added as a member of it below.
            if (!data || !data->object())
                continue;
            // The password goes in before put() hashes the data, so a changed password changes the
            // credential's hash, and so does switching passwords on or off. Without a stored
            // secret the member is absent, not empty.
            if (categories.passwords)
                if (const auto secret = credentials->secrets().secret(credential.account()))
                    (*data->object())["password"] = JSONValue(secret->toString());
            put(lowerID(credential.id), "credential", std::move(*data));
        }
    }
    if (categories.macros && macros)
        for (const Macro& macro : macros->macros())
            if (auto data = recordJSON(macro.toJson()))
                put(lowerID(macro.id), "macro", std::move(*data));
    if (categories.tunnels && tunnels) {
        for (const Tunnel& tunnel : tunnels->tunnels())
            if (auto data = tunnelData(tunnel))
                put(lowerID(tunnel.id), "tunnel", std::move(*data));
    }
    if (categories.hostKeys) {
        // Both trust files share one format. The scope is part of the id, so the same "host:port"
        // pinned for RDP and for S3 makes two separate items.
        for (const auto& [scope, store] : {std::pair{"rdp", rdpTrust}, std::pair{"s3", s3Trust}}) {
            if (!store)
                continue;
            for (const auto& [key, fingerprint] : trustedPins(store->filePath())) {
                if (SessionSafety::isLoopbackAddress(pinHost(key)))
                    continue; // every device has its own loopback
                // The id uses the lower-cased key while the data keeps the spelling of the file.
                // Two pins that differ only in letter case therefore share an id, and the later
                // one in map order stays.
                put(SyncMerge::derivedID(QStringLiteral("hostkey"), QLatin1String(scope) + u'|' + key.toLower()), "hostkey",
                    JSONValue(JSONValue::Object{{"scope", scope}, {"host", key}, {"fingerprint", fingerprint}}));
            }
        }
        // The key type is part of the id and the key is not: a host with two key types gives two
        // items, and a replaced key shows up as a change of the same item. An unreadable or
        // oversized file adds nothing.
        if (knownHostsFile)
            if (const auto text = SyncKnownHosts::text(*knownHostsFile))
                for (const SyncKnownHosts::Entry& entry : SyncKnownHosts::parse(*text))
                    put(SyncMerge::derivedID(QStringLiteral("hostkey"),
                                             QStringLiteral("ssh|") + entry.host.toLower() + u'|' + entry.keyType),
                        "hostkey",
                        JSONValue(JSONValue::Object{{"scope", "ssh"}, {"host", entry.host}, {"keyType", entry.keyType}, {"key", entry.key}}));
    }
    if (categories.settings && settings)
        for (const SettingSpec& spec : settingSpecs())
            put(SyncMerge::derivedID(QStringLiteral("setting"), spec.key), "setting",
                JSONValue(JSONValue::Object{{"key", spec.key}, {"value", spec.get(*settings)}}));
    return out;
}

std::optional<SSHHostKeyProposals> SyncLocalData::sshProposals() const
{
    if (!knownHostsFile)
        return std::nullopt;
    // Both paths are cleaned first, so spellings with "." , ".." or doubled slashes still count as
    // the user's own file. The cleaning is textual and does not resolve symbolic links.
    if (QDir::cleanPath(*knownHostsFile) == QDir::cleanPath(QDir::homePath() + QStringLiteral("/.ssh/known_hosts")))
        return SSHHostKeyProposals(AppPaths::applicationData() + QStringLiteral("/ssh-known-hosts-proposed.json"));
    return SSHHostKeyProposals(*knownHostsFile + QStringLiteral("-proposed.json"));
}

// A derived id is a hash and cannot be turned back into a path, so the ids of the known folders
// are computed and looked up instead.
std::map<QString, QString> SyncLocalData::foldersByID(const QSet<QString>& folders)
{
    std::map<QString, QString> out;
    for (const QString& folder : folders)
        out[SyncMerge::derivedID(QStringLiteral("folder"), folder)] = folder;
    return out;
}

SyncLocalData::SettingSpec SyncLocalData::boolSetting(const QString& key, bool (AppSettings::*get)() const,
                                                      void (AppSettings::*set)(bool))
{
    return {key, [get](const AppSettings& s) { return JSONValue((s.*get)()); },
            [get, set](AppSettings& s, const JSONValue& value) {
                if (!value.boolean())
                    return false;
                // The setter runs only for a differing value, so applying the same item again
                // causes no needless write; an equal value still counts as accepted.
                if ((s.*get)() != *value.boolean())
                    (s.*set)(*value.boolean());
                return true;
            }};
}

const std::vector<SyncLocalData::SettingSpec>& SyncLocalData::settingSpecs()
{
    // Built once, on first use, and kept for the life of the program, so references to the list
    // and its entries stay valid.
    static const std::vector<SettingSpec> specs = [] {
        std::vector<SettingSpec> out;
        out.push_back({QStringLiteral("theme"), [](const AppSettings& s) { return JSONValue(toString(s.theme())); },
                       [](AppSettings& s, const JSONValue& value) {
                           if (!value.string())
                               return false;
                           const auto theme = fromString<TerminalTheme>(QString::fromStdString(*value.string()));
                           if (!theme)
                               return false;
                           if (*theme != s.theme())
                               s.setTheme(*theme);
                           return true;
                       }});
        out.push_back({QStringLiteral("fontSize"), [](const AppSettings& s) { return JSONValue(s.fontSize()); },
                       [](AppSettings& s, const JSONValue& value) {
                           std::optional<double> size;
                           // A whole size may arrive as an integer, so 14 and 14.0 are both taken.
                           if (value.floating())
                               size = *value.floating();
                           else if (value.integer())
                               size = double(*value.integer());
                           // The range is tested in the positive and then negated because
                           // comparisons with NaN are false: NaN is refused here, while "below 8
                           // or above 32" would let it through.
                           if (!size || !(*size >= 8 && *size <= 32))
                               return false;
                           if (*size != s.fontSize())
                               s.setFontSize(*size);
                           return true;
                       }});
        out.push_back(boolSetting(QStringLiteral("confirmOnCloseTab"), &AppSettings::confirmOnCloseTab, &AppSettings::setConfirmOnCloseTab));
        out.push_back(boolSetting(QStringLiteral("autoOpenSFTP"), &AppSettings::autoOpenSFTP, &AppSettings::setAutoOpenSFTP));
        out.push_back(boolSetting(QStringLiteral("followShellDirectory"), &AppSettings::followShellDirectory,
                                  &AppSettings::setFollowShellDirectory));
        out.push_back(boolSetting(QStringLiteral("monitoringByDefault"), &AppSettings::monitoringByDefault,
                                  &AppSettings::setMonitoringByDefault));
        out.push_back(boolSetting(QStringLiteral("autocompleteEnabled"), &AppSettings::autocompleteEnabled,
                                  &AppSettings::setAutocompleteEnabled));
        out.push_back(boolSetting(QStringLiteral("rememberCommands"), &AppSettings::rememberCommands, &AppSettings::setRememberCommands));
        out.push_back(boolSetting(QStringLiteral("highlightKeywords"), &AppSettings::highlightKeywords, &AppSettings::setHighlightKeywords));
        out.push_back(boolSetting(QStringLiteral("autoReconnect"), &AppSettings::autoReconnect, &AppSettings::setAutoReconnect));
        out.push_back({QStringLiteral("autoReconnectAttempts"), [](const AppSettings& s) { return JSONValue(s.autoReconnectAttempts()); },
                       [](AppSettings& s, const JSONValue& value) {
                           // Both ends are allowed: 1 and 20 pass, 0 and 21 are refused before the
                           // setter sees them.
                           if (!value.integer() || *value.integer() < 1 || *value.integer() > 20)
                               return false;
                           if (*value.integer() != s.autoReconnectAttempts())
                               s.setAutoReconnectAttempts(*value.integer());
                           return true;
                       }});
        out.push_back({QStringLiteral("defaultUsername"), [](const AppSettings& s) { return JSONValue(s.defaultUsername()); },
                       [](AppSettings& s, const JSONValue& value) {
                           if (!value.string())
                               return false;
                           const QString user = QString::fromStdString(*value.string());
                           // An empty name is accepted and clears the default; any other must pass
                           // the user name check first.
                           if (!user.isEmpty() && !SessionSafety::isSafeUser(user))
                               return false;
                           if (user != s.defaultUsername())
                               s.setDefaultUsername(user);
                           return true;
                       }});
        out.push_back({QStringLiteral("pinnedTools"),
                       [](const AppSettings& s) {
                           JSONValue::Array tools;
                           for (const QString& tool : s.pinnedTools())
                               tools.emplace_back(tool);
                           return JSONValue(std::move(tools));
                       },
                       [](AppSettings& s, const JSONValue& value) {
                           if (!value.array())
                               return false;
                           // The list is completed before the settings are touched, so one element
                           // that is no string refuses it all and leaves the current tools in
                           // place. Order counts in the comparison below: the same tools
                           // rearranged are a change.
                           QStringList tools;
                           for (const JSONValue& tool : *value.array()) {
                               if (!tool.string())
                                   return false;
                               tools.append(QString::fromStdString(*tool.string()));
                           }
                           if (tools != s.pinnedTools())
                               s.setPinnedTools(tools);
                           return true;
                       }});
        return out;
    }();
    return specs;
}

} // namespace kol
