/*
 * Maps os-release identifiers to an icon character and a colour. Names are lowercased, passed
 * through the alias table, then looked up in the glyph table; both lookups are hashes built from
 * constant arrays on first use. The font is registered separately, so finding a logo does not show
 * that its character can be drawn.
 */
#include "ui/monitoring/DistroLogo.h"

#include <QFontDatabase>
#include <QHash>
#include <QStringList>

namespace kol::DistroLogo {

namespace {

// One row of the glyph table: a Latin-1 key, a UTF-32 code point and a colour packed as 0xRRGGBB.
// Keys must be lowercase and unique, since lookups use lowercased names and a repeated key would
// replace the earlier row in the hash.
struct Entry {
    const char* key;
    char32_t code;
    quint32 color;
};

// Code points of font-logos 1.4.0, checked against its own stylesheet.
constexpr Entry glyphTable[] = {
    {"debian", 0xF306, 0xD70A53},     {"ubuntu", 0xF31B, 0xE95420},       {"fedora", 0xF30A, 0x51A2DA},
    {"archlinux", 0xF303, 0x1793D1},  {"centos", 0xF304, 0x9C4E9D},       {"redhat", 0xF316, 0xEE0000},
    {"rocky-linux", 0xF32B, 0x10B981}, {"almalinux", 0xF31D, 0x2C8DD1},   {"opensuse", 0xF314, 0x73BA25},
    {"leap", 0xF37E, 0x73BA25},       {"tumbleweed", 0xF37D, 0x73BA25},   {"alpine", 0xF300, 0x0D597F},
    {"raspberry-pi", 0xF315, 0xC51A4A}, {"gentoo", 0xF30D, 0x9B8EDB},     {"manjaro", 0xF312, 0x35BF5C},
    {"linuxmint", 0xF30E, 0x87CF3E},  {"kali-linux", 0xF327, 0x367BF0},   {"nixos", 0xF313, 0x7EBAE4},
    {"void", 0xF32E, 0x478061},       {"slackware", 0xF318, 0x6A7CBF},    {"mageia", 0xF310, 0x2397D4},
    {"elementary", 0xF309, 0x64BAFF}, {"pop-os", 0xF32A, 0x48B9C7},       {"zorin", 0xF32F, 0x15A6F0},
    {"deepin", 0xF321, 0x007CFF},     {"endeavour", 0xF322, 0x7F3FBF},    {"garuda", 0xF337, 0x9D4EDD},
    {"parrot", 0xF329, 0x20CBCB},     {"qubesos", 0xF342, 0x3874D8},      {"tails", 0xF343, 0x56347C},
    {"solus", 0xF32D, 0x5294E2},      {"freebsd", 0xF30C, 0xAB2B28},      {"openbsd", 0xF328, 0xF2CA30},
    {"devuan", 0xF307, 0x9C9C9C},     {"artix", 0xF31F, 0x10A0CC},        {"mxlinux", 0xF33F, 0x9E9E9E},
    {"postmarketos", 0xF374, 0x00A86B}, {"nobara", 0xF380, 0xB0A0F0},     {"coreos", 0xF305, 0x53A3DA},
    {"mandriva", 0xF311, 0xFF6600},   {"sabayon", 0xF317, 0x6A7CBF},      {"kde-neon", 0xF331, 0x1D99F3},
    {"gnu-guix", 0xF325, 0xF2B824},   {"aosc", 0xF301, 0x4FC3F7},         {"illumos", 0xF326, 0xD04A28},
    {"trisquel", 0xF344, 0x4A90E2},   {"parabola", 0xF340, 0x7A5CC1},     {"hyperbola", 0xF33A, 0x9C9C9C},
    {"tux", 0xF31A, 0xE0E0E0},        {"apple", 0xF302, 0xA3AAAE},
};

// os-release names that are not table keys.
constexpr std::pair<const char*, const char*> aliasTable[] = {
    {"arch", "archlinux"},       {"archarm", "archlinux"},   {"rhel", "redhat"},
    {"ol", "redhat"},            {"rocky", "rocky-linux"},   {"almalinux", "almalinux"},
    {"opensuse-leap", "leap"},   {"opensuse-tumbleweed", "tumbleweed"}, {"sles", "opensuse"},
    {"sled", "opensuse"},        {"suse", "opensuse"},       {"raspbian", "raspberry-pi"},
    {"kali", "kali-linux"},      {"mint", "linuxmint"},      {"pop", "pop-os"},
    {"endeavouros", "endeavour"}, {"qubes", "qubesos"},      {"mx", "mxlinux"},
    {"neon", "kde-neon"},        {"guix", "gnu-guix"},       {"amzn", "centos"},
    {"ubuntu-core", "ubuntu"},   {"macos", "apple"},         {"darwin", "apple"},
};

const QHash<QString, const Entry*>& glyphs()
{
    static const QHash<QString, const Entry*> table = [] {
        QHash<QString, const Entry*> t;
        // The hash stores pointers into the constant array, which lives for the whole run, so they
        // stay valid.
        for (const Entry& e : glyphTable)
            t.insert(QString::fromLatin1(e.key), &e);
        return t;
    }();
    return table;
}

const QHash<QString, QString>& aliases()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // Each alias must lead to an existing glyph key, because aliases are followed only once.
        for (const auto& [alias, key] : aliasTable)
            t.insert(QString::fromLatin1(alias), QString::fromLatin1(key));
        return t;
    }();
    return table;
}

Logo logoOf(const Entry& e)
{
    // The shifts split the packed colour: 0xE95420 gives red 233, green 84 and blue 32.
    return {QString::fromLatin1(e.key), QString::fromUcs4(&e.code, 1),
            QColor::fromRgb((e.color >> 16) & 0xFF, (e.color >> 8) & 0xFF, e.color & 0xFF)};
}

} // namespace

std::optional<Logo> logo(const QString& id, const QString& like)
{
    // The ID goes first so that an exact match wins over the systems it resembles. An empty ID
    // matches neither table and falls through to the ID_LIKE words.
    QStringList candidates{id};
    candidates += like.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& candidate : candidates) {
        const QString lower = candidate.toLower();
        // A name without an alias stands for itself. An unknown ID with the ID_LIKE words "rhel
        // fedora" stops at the first word, which the alias turns into "redhat".
        const QString key = aliases().value(lower, lower);
        if (const Entry* entry = glyphs().value(key))
            return logoOf(*entry);
    }
    // Checked on the raw strings: an ID_LIKE made only of spaces yields no words but still gets
    // the penguin.
    if (id.isEmpty() && like.isEmpty())
        return std::nullopt;
    // Dereferenced without a test, so the "tux" row must stay in the glyph table.
    return logoOf(*glyphs().value(QStringLiteral("tux")));
}

QList<std::pair<QString, char32_t>> codePoints()
{
    QList<std::pair<QString, char32_t>> out;
    for (const Entry& e : glyphTable)
        out.append({QString::fromLatin1(e.key), e.code});
    return out;
}

bool registerFont(const QString& path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    // Qt returns -1 for a font it cannot load. The family name is checked too, because a font that
    // loads under another name would not be found through fontFamily.
    return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(QLatin1String(fontFamily));
}

bool registered()
{
    // The static keeps the first result, failure included, so later calls do not try again. The
    // first call must come after the QGuiApplication is created, which Qt's font database needs.
    static const bool done = registerFont(QStringLiteral(":/fonts/font-logos.ttf"));
    return done;
}

} // namespace kol::DistroLogo
