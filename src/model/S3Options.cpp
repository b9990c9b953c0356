/*
 * Reads, writes and checks the settings of an S3 connection. The validity tests are separate from
 * the conversion: fromJson() accepts any region or bucket text, so a caller who needs a valid
 * value must test it. isValidBucketPath() relies on isValidBucketName() for its first piece and
 * has looser rules for the rest.
 */
#include "model/S3Options.h"

#include "model/Hashing.h"
#include "model/Json.h"
#include "model/Text.h"

#include <QCoreApplication>

namespace kol {

using namespace kol::json;

namespace {

struct AddressingInfo {
    S3Addressing value;
    const char* raw;
    const char* label;
};
// Saved records depend on the raw column, where automatic is stored as "auto". The row order must
// match the enumerator values, which label() uses as indexes.
constexpr AddressingInfo kAddressing[] = {
    {S3Addressing::automatic, "auto", QT_TRANSLATE_NOOP("S3Addressing", "Automatique")},
    {S3Addressing::path, "path", QT_TRANSLATE_NOOP("S3Addressing", "Dans le chemin (MinIO, la plupart des NAS)")},
    {S3Addressing::virtualHosted, "virtualHosted",
     QT_TRANSLATE_NOOP("S3Addressing", "Sous-domaine du bucket (AWS, Scaleway…)")},
};

// Plain ranges are used because QChar's letter tests would also accept accented and other
// non-ASCII letters.
bool isLowerAlnum(char16_t u) { return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'); }
bool isAsciiAlnum(char16_t u) { return isLowerAlnum(u) || (u >= 'A' && u <= 'Z'); }

} // namespace

const QList<EnumRow<S3Addressing>>& enumRows(S3Addressing)
{
    static const QList<EnumRow<S3Addressing>> rows = enumRowsOf(kAddressing, &AddressingInfo::value, &AddressingInfo::raw);
    return rows;
}

QString label(S3Addressing addressing)
{
    return QCoreApplication::translate("S3Addressing", kAddressing[static_cast<int>(addressing)].label);
}

S3Options S3Options::fromJson(const Json& object)
{
    requireObject(object, "s3");
    S3Options o;
    if (const auto region = readString(object, "region"))
        o.region = *region;
    if (const auto secure = readBool(object, "secure"))
        o.secure = *secure;
    // The addressing style never fails the record: anything unknown means automatic.
    if (const Json* v = member(object, "addressing"); v && v->is_string())
        o.addressing = kol::fromString<S3Addressing>(toQString(v->get_ref<const std::string&>()))
                           .value_or(S3Addressing::automatic);
    if (const auto bucket = readString(object, "bucket"))
        o.bucket = *bucket;
    return o;
}

Json S3Options::toJson() const
{
    return Json{
        {"region", json::text(region)},
        {"secure", secure},
        {"addressing", json::text(toString(addressing))},
        {"bucket", json::text(bucket)},
    };
}

bool S3Options::isValidRegion(const QString& region)
{
    // Only ASCII passes the character test, so UTF-16 units and UTF-8 bytes count alike.
    if (region.isEmpty() || region.size() > 40)
        return false;
    for (QChar c : region) {
        // "eu-west-3" passes; "EU-west-3" fails on its first capital.
        if (!isLowerAlnum(c.unicode()) && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

bool S3Options::isValidBucketName(const QString& name)
{
    if (name.size() < 3 || name.size() > 255)
        return false;
    // The length test above guarantees that name[0] exists. Only the first character is limited to
    // letters and digits; "-", "." and "_" may follow, even at the end.
    if (!isAsciiAlnum(name[0].unicode()))
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (!isAsciiAlnum(u) && u != '-' && u != '.' && u != '_')
            return false;
    }
    return true;
}

bool S3Options::isValidBucketPath(const QString& path)
{
    // Slashes at both ends are ignored: "/photos/2024/" is checked as "photos/2024". The second
    // loop stops at begin, so "///" becomes empty and is accepted below.
    qsizetype begin = 0, end = path.size();
    while (begin < end && path[begin] == QLatin1Char('/'))
        ++begin;
    while (end > begin && path[end - 1] == QLatin1Char('/'))
        --end;
    const QString inner = path.mid(begin, end - begin);
    // The limit counts UTF-8 bytes, so "é" takes two. Rejecting "//" here means that the split
    // below yields no empty piece.
    if (Text::utf8Size(inner) > 1024 || inner.contains(QLatin1String("//")))
        return false;
    if (inner.isEmpty())
        return true;
    const QStringList pieces = inner.split(QLatin1Char('/'));
    if (!isValidBucketName(pieces.first()))
        return false;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        // Dots are refused only as a whole piece: "photos/../x" fails, while "photos/a..b" passes.
        if (piece == QLatin1String(".") || piece == QLatin1String("..") || Text::hasControlCharacter(piece))
            return false;
    }
    return true;
}

size_t qHash(const S3Options& o, size_t seed)
{
    return hashing::fields(seed, o.region, o.secure, o.addressing, o.bucket);
}

} // namespace kol
