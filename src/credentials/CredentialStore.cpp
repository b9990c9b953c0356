/*
 * Keeps a list of credentials in step with a JSON file, and their passwords in a separate vault
 * that the JSON never passes through. The constructor loads the file; after that each change edits
 * the list in memory, rewrites the whole file through persist() and emits changed(). Two flags
 * carry a failed load forward: one makes the next write move the old file away first, the other
 * stays set. File problems are never thrown to callers, they end up in lastError_. Password
 * generation stands apart and touches no state.
 */
#include "credentials/CredentialStore.h"

#include "crypto/SodiumLibrary.h"
#include "model/AppPaths.h"
#include "model/Errors.h"
#include "model/Json.h"
#include "model/SessionTree.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("CredentialStore", text); }

QString readingFailure(const QString& detail)
{
    return tr("Lecture de credentials.json impossible : ") + detail;
}

} // namespace

CredentialStore::CredentialStore(std::shared_ptr<SecretStorage> secrets, const QString& filePath, QObject* parent)
    : QObject(parent)
    , secrets_(std::move(secrets))
    , filePath_(filePath.isEmpty() ? QDir(AppPaths::applicationData()).filePath(QStringLiteral("credentials.json"))
                                   : filePath)
{
    // Runs before any receiver can be connected, so load() emits nothing; a caller learns of a
    // failed read from complete() and lastError().
    load();
}

void CredentialStore::load()
{
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly)) {
        // No file yet is the usual case. One that exists but cannot be opened is not ours to
        // overwrite: it is set aside before the next write.
        if (QFileInfo::exists(filePath_)) {
            unreadable_ = true;
            readFailed_ = true;
            lastError_ = readingFailure(file.errorString());
        }
        return;
    }
    // An empty file is not valid JSON, so it takes the unreadable path below, unlike an absent
    // file, which simply leaves an empty list.
    const QByteArray bytes = file.readAll();
    bool idsMadeUp = false;
    try {
        const nlohmann::json root = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
        if (!root.is_array())
            throw DecodeError(tr("le fichier ne contient pas une liste d'identifiants."));
        // Decoded into a local list first: if the third entry of five throws, credentials_ stays
        // empty instead of holding two entries that would pass for the whole list.
        QList<Credential> decoded;
        decoded.reserve(qsizetype(root.size()));
        for (const nlohmann::json& item : root) {
            bool generated = false;
            decoded.append(Credential::fromJson(item, &generated));
            idsMadeUp = idsMadeUp || generated;
        }
        credentials_ = std::move(decoded);
    } catch (const nlohmann::json::exception&) {
        unreadable_ = true;
        lastError_ = readingFailure(tr("le fichier n'est pas du JSON valide."));
    } catch (const Error& error) {
        unreadable_ = true;
        lastError_ = readingFailure(error.message());
    }
    if (unreadable_) {
        readFailed_ = true;
        SystemLog::write(SystemLog::Level::Warning, QStringLiteral("Kolvenmark : ") + lastError_);
        return;
    }
    // An entry without an id gets one now and keeps it: written at once, a password saved under
    // it still matches at the next start.
    if (idsMadeUp)
        persist();
}

std::optional<Credential> CredentialStore::credential(const std::optional<QUuid>& id) const
{
    if (!id)
        return std::nullopt;
    // A linear scan where the first match wins; upsert() also picks the first entry with the id,
    // so both work on the same one if the file holds duplicates.
    for (const Credential& c : credentials_)
        if (c.id == *id)
            return c;
    return std::nullopt;
}

SecretLookup CredentialStore::password(const QUuid& id) const { return secrets_->lookup(json::uuidText(id)); }

bool CredentialStore::upsert(const Credential& credential, const std::optional<SecretText>& password)
{
    // The vault goes first because it is the step that can refuse: returning here leaves list and
    // file as they were. Without a password the vault is not touched, so a rename keeps the stored
    // one.
    if (password && !secrets_->save(*password, credential.account()))
        return false;
    auto it = std::find_if(credentials_.begin(), credentials_.end(),
                           [&](const Credential& c) { return c.id == credential.id; });
    if (it != credentials_.end())
        *it = credential;
    else
        credentials_.append(credential);
    // The sort is stable, so credentials whose names compare equal keep their relative order from
    // one save to the next.
    std::stable_sort(credentials_.begin(), credentials_.end(), [](const Credential& a, const Credential& b) {
        return SessionTree::compareNames(a.name, b.name) < 0;
    });
    // A failed write does not change the result: true means the vault and the list took the
    // change, and lastError() tells about the file.
    persist();
    Q_EMIT changed();
    return true;
}

void CredentialStore::remove(const QUuid& id)
{
    credentials_.removeIf([&](const Credential& c) { return c.id == id; });
    secrets_->remove(json::uuidText(id));
    persist();
    Q_EMIT changed();
}

void CredentialStore::removeKeepingSecret(const QUuid& id)
{
    // The secret left behind can be dropped later with purgeSecret(), or serve again if the same
    // id comes back through upsert() without a password.
    credentials_.removeIf([&](const Credential& c) { return c.id == id; });
    persist();
    Q_EMIT changed();
}

void CredentialStore::purgeSecret(const QUuid& id)
{
    // An id that is back in the list still needs its password, so the purge looks at the list as
    // it is now, not as it was when the credential was removed.
    if (credential(id))
        return;
    secrets_->remove(json::uuidText(id));
}

void CredentialStore::beginSecretBatch() { secrets_->beginBatch(); }

void CredentialStore::persist()
{
    try {
        // The undecodable file holds credentials this list does not: keep it under another name.
        if (unreadable_) {
            const QString aside = AppPaths::setAside(filePath_, QStringLiteral("illisible"));
            // Cleared before the write, so the new file is not itself moved aside at the next
            // change. readFailed_ stays set.
            unreadable_ = false;
            if (!aside.isEmpty()) {
                lastError_ = tr("credentials.json était illisible ; il a été mis de côté sous le nom « ")
                    + QFileInfo(aside).fileName() + tr(" ».");
                SystemLog::write(SystemLog::Level::Warning, QStringLiteral("Kolvenmark : ") + lastError_);
            }
        }
        nlohmann::json root = nlohmann::json::array();
        for (const Credential& c : std::as_const(credentials_))
            root.push_back(c.toJson());
        AppPaths::write(QByteArray::fromStdString(root.dump(2)) + '\n', filePath_);
    } catch (const Error& error) {
        // The list in memory is kept as it is, and since each write covers the whole list, the
        // next successful one also saves this change.
        lastError_ = tr("Enregistrement des identifiants impossible : ") + error.message();
        SystemLog::write(SystemLog::Level::Error,
                         QStringLiteral("Kolvenmark : impossible d'enregistrer credentials.json : ") + error.message());
    } catch (const nlohmann::json::exception&) {
        // dump() throws on a string that is not valid UTF-8, before AppPaths::write is reached, so
        // nothing has been written at that point.
        lastError_ = tr("Enregistrement des identifiants impossible : texte impossible à encoder.");
        SystemLog::write(SystemLog::Level::Error,
                         QStringLiteral("Kolvenmark : impossible d'enregistrer credentials.json : texte impossible à encoder"));
    }
}

QString CredentialStore::alphabet()
{
    return QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789-_.+=");
}

QString CredentialStore::generatePassword(int length)
{
    // No password rather than one drawn from a weaker source.
    const SodiumFunctions* sodium = sodiumLibrary();
    if (!sodium)
        return {};
    const QString letters = alphabet();
    // Short requests are raised, not refused: 5, 0 or a negative length gives 8 characters, 20
    // gives 20.
    const int count = std::max(length, 8);
    QString out;
    out.reserve(count);
    // The bound is the size of the alphabet, 62, so indexes run from 0 to 61; randombytes_uniform
    // avoids the bias a plain modulo would give to the first letters.
    for (int i = 0; i < count; ++i)
        out.append(letters[qsizetype(sodium->randombytes_uniform(uint32_t(letters.size())))]);
    return out;
}

} // namespace kol
