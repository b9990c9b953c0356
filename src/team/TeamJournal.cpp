#include "team/TeamJournal.h"

#include "crypto/SyncCrypto.h"
#include "model/Text.h"
#include "team/TeamBytes.h"
#include "team/TeamCrypto.h"
#include "team/TeamJson.h"

#include <QTextBoundaryFinder>

namespace kol {

namespace TeamJournalAction {

const QStringList& known()
{
    static const QStringList actions = {
        QStringLiteral("folder-create"), QStringLiteral("connect"),       QStringLiteral("reveal"),
        QStringLiteral("create"),        QStringLiteral("update"),        QStringLiteral("delete"),
        QStringLiteral("member-add"),    QStringLiteral("member-remove"), QStringLiteral("member-role"),
        QStringLiteral("member-rights"), QStringLiteral("rotate"),        QStringLiteral("leave"),
    };
    return actions;
}

} // namespace TeamJournalAction

namespace {

void put(JSONValue::Object& out, const char* key, const std::optional<QString>& value)
{
    if (value)
        out.emplace(key, *value);
}

// Characters that would break a line or turn the text around where a name is shown.
bool unshowable(char32_t c)
{
    if (QChar::category(c) == QChar::Other_Control || Text::isNewline(c))
        return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

TeamJournalPayload TeamJournalPayload::decode(QByteArrayView utf8)
{
    const JSONValue json = TeamJson::parseObject(utf8);
    TeamJournalPayload payload;
    payload.seq = TeamJson::integer(json, "seq");
    payload.prev = TeamJson::string(json, "prev");
    payload.time = TeamJson::integer(json, "time");
    payload.action = TeamJson::string(json, "action");
    payload.mv = TeamJson::integer(json, "mv");
    payload.platform = TeamJson::optionalString(json, "platform");
    payload.item = TeamJson::optionalString(json, "item");
    payload.name = TeamJson::optionalString(json, "name");
    payload.target = TeamJson::optionalString(json, "target");
    payload.targetName = TeamJson::optionalString(json, "targetName");
    payload.role = TeamJson::optionalString(json, "role");
    if (const JSONValue* anchors = TeamJson::member(json, "anchors")) {
        std::map<QString, TeamAnchor> decoded;
        for (const auto& [id, anchor] : TeamJson::object(*anchors))
            decoded.emplace(QString::fromStdString(id), TeamAnchor::fromJson(anchor));
        payload.anchors = std::move(decoded);
    }
    payload.rights = TeamJson::optionalStrings(json, "rights");
    return payload;
}

QByteArray TeamJournalPayload::encoded() const
{
    JSONValue::Object out{{"seq", seq}, {"prev", prev}, {"time", time}, {"action", action}, {"mv", mv}};
    put(out, "platform", platform);
    put(out, "item", item);
    put(out, "name", name);
    put(out, "target", target);
    put(out, "targetName", targetName);
    put(out, "role", role);
    if (anchors) {
        JSONValue::Object map;
        for (const auto& [id, anchor] : *anchors)
            map.emplace(id.toStdString(), anchor.toJson());
        out.emplace("anchors", JSONValue(std::move(map)));
    }
    if (rights)
        out.emplace("rights", TeamJson::fromStrings(*rights));
    return TeamJson::encode(JSONValue(std::move(out)));
}

TeamJournalPayload TeamJournalPayload::bounded() const
{
    TeamJournalPayload copy = *this;
    copy.name = boundedName(name);
    copy.targetName = boundedName(targetName);
    if (!TeamJournalAction::known().contains(action))
        copy.action = QStringLiteral("unknown");
    return copy;
}

std::optional<QString> TeamJournalPayload::boundedName(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    for (const char32_t c : text->toUcs4()) {
        if (unshowable(c))
            return std::nullopt;
    }
    constexpr int limit = 200;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == limit) {
            const qsizetype end = finder.position();
            if (end >= text->size())
                return *text;
            return text->first(end) + QChar(0x2026);
        }
    }
    return *text;
}

namespace TeamJournal {

const QString& startHash()
{
    static const QString zeros(64, u'0');
    return zeros;
}

QString hashOf(QByteArrayView payload) { return hexString(TeamCrypto::sha256({payload})); }

QByteArray sign(QByteArrayView payload, QByteArrayView seed)
{
    return TeamCrypto::sign(payload, TeamCrypto::entryContext(), seed);
}

bool verify(QByteArrayView payload, QByteArrayView signature, QByteArrayView signingKey)
{
    return TeamCrypto::verify(payload, signature, TeamCrypto::entryContext(), signingKey);
}

bool follows(const TeamJournalPayload& entry, std::optional<QByteArrayView> previousPayload, qint64 previousSeq,
             qint64 newestMembersVersion)
{
    const qint64 expectedSeq = previousPayload ? previousSeq + 1 : 1;
    const QString expectedPrev = previousPayload ? hashOf(*previousPayload) : startHash();
    return entry.seq == expectedSeq && entry.prev == expectedPrev && entry.mv >= 1 && entry.mv <= newestMembersVersion;
}

QByteArray segmentExtension(quint32 segment, quint32 count)
{
    QByteArray out;
    TeamBytes::appendU32(out, segment);
    TeamBytes::appendU32(out, count);
    return out;
}

std::optional<SegmentHeader> parseSegmentExtension(QByteArrayView extension)
{
    if (extension.size() != 8)
        return std::nullopt;
    return SegmentHeader{TeamBytes::u32(extension, 0), TeamBytes::u32(extension, 4)};
}

std::optional<QList<TeamFileCodec::JournalEntry>> segmentEntries(const TeamParsedFile& file, QByteArrayView key)
{
    const std::optional<SegmentHeader> header = parseSegmentExtension(file.ext);
    if (file.kind != quint8(TeamFileKind::journal) || !header)
        return std::nullopt;
    try {
        QList<TeamFileCodec::JournalEntry> entries =
            TeamFileCodec::parseJournalBody(SyncCrypto::decrypt(file.cipher, key, file.nonce, file.aad));
        if (entries.size() != qsizetype(header->count))
            return std::nullopt;
        return entries;
    } catch (const SyncCrypto::CryptoError&) {
        return std::nullopt;
    } catch (const TeamFileError&) {
        return std::nullopt;
    }
}

} // namespace TeamJournal

} // namespace kol
