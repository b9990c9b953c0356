#include "sync/SyncMerge.h"

#include "crypto/SyncCrypto.h"
#include "crypto/SyncText.h"
#include "platform/ParallelFor.h"
#include "sync/SyncHasher.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace kol::SyncMerge {

QString derivedID(const QString& kind, const QString& name)
{
    const QString label = QStringLiteral("kolvenmark-sync/id/") + kind + QLatin1Char('/') + name;
    const QString hex = hexString(QCryptographicHash::hash(label.toUtf8(), QCryptographicHash::Sha256).first(16));
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

SyncItem conflictCopy(const SyncItem& version)
{
    SyncItem copy;
    copy.id = derivedID(QStringLiteral("conflict"),
                        version.id + QLatin1Char('/') + version.device + QLatin1Char('/') + QString::number(version.modified));
    copy.type = version.type;
    copy.modified = version.modified;
    copy.counter = 0;
    copy.device = version.device;
    copy.deleted = false;
    copy.data = version.data;
    if (copy.data) {
        if (JSONValue::Object* members = copy.data->object()) {
            const JSONValue* name = copy.data->member("name");
            const std::string oldName = name != nullptr && name->string() != nullptr ? *name->string() : std::string();
            (*members)["name"] = JSONValue(oldName.empty() ? std::string("(conflit)") : oldName + " (conflit)");
            // In the letter case the record's own id had: the stores write ids in capitals, and a
            // copy must read back as the same content on every device that stores it.
            if (auto id = members->find("id"); id != members->end() && id->second.string() != nullptr) {
                const QString old = QString::fromStdString(*id->second.string());
                const bool capitals = old == old.toUpper() && old != old.toLower();
                id->second = JSONValue((capitals ? copy.id.toUpper() : copy.id).toStdString());
            }
        }
    }
    return copy;
}

namespace {

// Two candidates that say the same thing: one stands for both.
bool sameContent(const SyncItem& a, const SyncItem& b)
{
    return SyncText::equal(a.type, b.type) && a.deleted == b.deleted && a.data == b.data;
}

// One device's one version (its time and counter) in two forms: republished by devices that each
// hold it as their stores write it, or in a restricted form. No edit competes, so nothing is copied.
bool sameVersion(const SyncItem& a, const SyncItem& b)
{
    return a.device == b.device && a.counter == b.counter && a.modified == b.modified && a.deleted == b.deleted
        && SyncText::equal(a.type, b.type);
}

// The very same tree, byte for byte and kind for kind: the two are written out alike. (Equality
// is looser: it holds between texts in different normal forms, or 2 and 2.0.)
bool sameTree(const JSONValue& a, const JSONValue& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONValue::Kind::boolean:
        return *a.boolean() == *b.boolean();
    case JSONValue::Kind::integer:
        return *a.integer() == *b.integer();
    case JSONValue::Kind::floating:
        return std::memcmp(a.floating(), b.floating(), sizeof(double)) == 0;
    case JSONValue::Kind::string:
        return *a.string() == *b.string();
    case JSONValue::Kind::array:
        return std::equal(a.array()->begin(), a.array()->end(), b.array()->begin(), b.array()->end(), sameTree);
    case JSONValue::Kind::object:
        return std::equal(a.object()->begin(), a.object()->end(), b.object()->begin(), b.object()->end(),
                          [](const auto& x, const auto& y) { return x.first == y.first && sameTree(x.second, y.second); });
    case JSONValue::Kind::null:
        return true;
    }
    return false;
}

} // namespace

Result merge(std::vector<SyncItem> versions)
{
    // Read before any winner moves out of the versions.
    std::unordered_map<QString, int64_t> latestInInput;
    for (const SyncItem& version : versions) {
        auto [slot, inserted] = latestInInput.try_emplace(version.id, version.modified);
        if (!inserted)
            slot->second = std::max(slot->second, version.modified);
    }

    // Groups keep their versions in input order; the groups themselves are visited in id order.
    std::map<QString, std::vector<SyncItem*>> groups;
    for (SyncItem& version : versions)
        groups[version.id].push_back(&version);

    // Each group's latest versions without repeats, best first. Comparing the contents of every
    // device's copy of every item is most of a merge's work and no group depends on another, so
    // the groups are settled side by side on the pool (the caller's thread taking its share), then
    // taken in id order.
    struct Settled {
        const QString* id;
        const std::vector<SyncItem*>* group;
        std::vector<SyncItem*> kept;
    };
    std::vector<Settled> settled;
    settled.reserve(groups.size());
    for (const auto& [id, group] : groups)
        settled.push_back({&id, &group, {}});
    parallelFor(settled.size(), [&settled](size_t index) {
        Settled& entry = settled[index];
        const std::vector<SyncItem*>& group = *entry.group;
        int64_t latest = group.front()->modified;
        for (const SyncItem* version : group)
            latest = std::max(latest, version->modified);
        std::vector<SyncItem*> candidates;
        for (SyncItem* version : group)
            if (version->modified == latest)
                candidates.push_back(version);
        // Forms of one version: the same one stands for it on every device, whatever the order read.
        // Every device republishes the versions it holds, so most candidates tie on device and
        // counter and the sort compares their written forms. A form is written once, when first
        // asked, and a candidate whose tree is the very same as one already written shares its form.
        std::vector<std::optional<QByteArray>> forms(candidates.size());
        const auto form = [&](size_t i) -> const QByteArray& {
            if (forms[i])
                return *forms[i];
            const std::optional<JSONValue>& data = candidates[i]->data;
            for (size_t k = 0; k < forms.size(); ++k)
                if (forms[k] && candidates[k]->data.has_value() == data.has_value()
                    && (!data || sameTree(*candidates[k]->data, *data)))
                    return *(forms[i] = forms[k]);
            forms[i] = data ? SyncHasher::canonical(*data) : QByteArray();
            return *forms[i];
        };
        std::vector<size_t> order(candidates.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
            const SyncItem* a = candidates[i];
            const SyncItem* b = candidates[j];
            if (const int byDevice = SyncText::compare(a->device, b->device))
                return byDevice > 0;
            if (a->counter != b->counter)
                return a->counter > b->counter;
            return form(i) < form(j);
        });
        for (const size_t i : order) {
            SyncItem* candidate = candidates[i];
            const bool repeated = std::any_of(entry.kept.begin(), entry.kept.end(), [&](const SyncItem* other) {
                return sameContent(*other, *candidate) || sameVersion(*other, *candidate);
            });
            if (!repeated)
                entry.kept.push_back(candidate);
        }
    });

    Result result;
    std::vector<SyncItem> copies;
    for (const Settled& entry : settled) {
        const QString& id = *entry.id;
        const std::vector<SyncItem*>& kept = entry.kept;
        std::vector<SyncItem*> live;
        for (SyncItem* candidate : kept)
            if (!candidate->deleted)
                live.push_back(candidate);

        // The losers, read below for their copies, are other versions than the winner.
        SyncItem& winner = live.empty() ? *kept.front() : *live.front();
        result.items.insert_or_assign(id, std::move(winner));
        if (live.size() < 2)
            continue;
        std::optional<QString> lastCopy;
        for (auto loser = live.begin() + 1; loser != live.end(); ++loser) {
            if (!SyncItemType::copiedOnConflict().contains((*loser)->type))
                continue;
            copies.push_back(conflictCopy(**loser));
            lastCopy = copies.back().id;
        }
        result.conflicts.push_back(Conflict{id, lastCopy});
    }

    // A copy settles like any other item: a version of its id that is newer, or as new and already
    // present (an input version or an earlier copy), stays.
    for (SyncItem& copy : copies) {
        if (const auto input = latestInInput.find(copy.id); input != latestInInput.end() && input->second > copy.modified)
            continue;
        if (const auto present = result.items.find(copy.id);
            present != result.items.end() && present->second.modified >= copy.modified)
            continue;
        result.items.insert_or_assign(copy.id, std::move(copy));
    }

    std::stable_sort(result.conflicts.begin(), result.conflicts.end(),
                     [](const Conflict& a, const Conflict& b) { return SyncText::compare(a.itemID, b.itemID) < 0; });
    return result;
}

} // namespace kol::SyncMerge
