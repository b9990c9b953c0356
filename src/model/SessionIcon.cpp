/*
 * Keeps the fixed catalogue of session symbols and the table behind the session tints. The grouped
 * list is the one source for symbols: the flat list is built from it and the lookup set from the
 * flat list, each on first use and then kept, so later calls return the same objects. The tint
 * functions all read one table, which gives the stored text, the translated label and the colour.
 */
#include "model/SessionIcon.h"

#include <QCoreApplication>
#include <QSet>

namespace kol {

namespace SessionIcon {

const QList<Group>& groups()
{
    // The titles are translated once, when the first call builds the list, so the translator has
    // to be installed before then. Tint labels differ: they are translated at each call.
    static const QList<Group> list = {
        {QCoreApplication::translate("SessionIcon", "Serveurs"),
         {"server.rack", "externaldrive", "internaldrive", "cylinder.split.1x2", "cpu", "memorychip",
          "shippingbox", "cube", "cloud", "icloud", "network", "wifi.router"}},
        {QCoreApplication::translate("SessionIcon", "Machines"),
         {"desktopcomputer", "laptopcomputer", "display", "tv", "printer", "gamecontroller", "camera",
          "antenna.radiowaves.left.and.right"}},
        {QCoreApplication::translate("SessionIcon", "Usages"),
         {"terminal", "curlybraces", "hammer", "wrench.and.screwdriver", "gearshape", "ladybug", "flask",
          "lock.shield", "key", "shield", "chart.bar", "waveform.path.ecg", "folder", "archivebox",
          "envelope", "globe"}},
        {QCoreApplication::translate("SessionIcon", "Repères"),
         {"house", "building.2", "briefcase", "star", "heart", "flag", "bookmark", "bolt", "flame", "leaf",
          "drop", "snowflake", "sun.max", "moon", "sparkles", "pawprint"}},
    };
    return list;
}

const QStringList& all()
{
    static const QStringList list = [] {
        QStringList symbols;
        for (const Group& g : groups())
            symbols += g.symbols;
        return symbols;
    }();
    return list;
}

bool contains(const QString& symbol)
{
    // The match is exact and case-sensitive. all() returns the same static list both times, so the
    // two iterators form a valid range.
    static const QSet<QString> set(all().cbegin(), all().cend());
    return set.contains(symbol);
}

} // namespace SessionIcon

namespace {

struct TintInfo {
    SessionTint tint;
    const char* raw;
    const char* label;
    QRgb color;
};

// The standard system colours of the same names.
constexpr TintInfo kTints[] = {
    {SessionTint::blue, "blue", QT_TRANSLATE_NOOP("SessionTint", "Bleu"), 0xFF007AFF},
    {SessionTint::teal, "teal", QT_TRANSLATE_NOOP("SessionTint", "Turquoise"), 0xFF30B0C7},
    {SessionTint::green, "green", QT_TRANSLATE_NOOP("SessionTint", "Vert"), 0xFF34C759},
    {SessionTint::yellow, "yellow", QT_TRANSLATE_NOOP("SessionTint", "Jaune"), 0xFFFFCC00},
    {SessionTint::orange, "orange", QT_TRANSLATE_NOOP("SessionTint", "Orange"), 0xFFFF9500},
    {SessionTint::red, "red", QT_TRANSLATE_NOOP("SessionTint", "Rouge"), 0xFFFF3B30},
    {SessionTint::pink, "pink", QT_TRANSLATE_NOOP("SessionTint", "Rose"), 0xFFFF2D55},
    {SessionTint::purple, "purple", QT_TRANSLATE_NOOP("SessionTint", "Violet"), 0xFFAF52DE},
    {SessionTint::gray, "gray", QT_TRANSLATE_NOOP("SessionTint", "Gris"), 0xFF8E8E93},
};

// The enum value is the row index, so the rows must stand in the order of the enumerators: green
// is 2 and reads the third row. A new tint needs its row at the same position.
const TintInfo& info(SessionTint tint) { return kTints[static_cast<int>(tint)]; }

} // namespace

const QList<EnumRow<SessionTint>>& enumRows(SessionTint)
{
    static const QList<EnumRow<SessionTint>> rows = enumRowsOf(kTints, &TintInfo::tint, &TintInfo::raw);
    return rows;
}

QString label(SessionTint tint) { return QCoreApplication::translate("SessionTint", info(tint).label); }

// fromRgba keeps the alpha byte: 0xFF007AFF gives alpha 255, red 0, green 122, blue 255.
QColor color(SessionTint tint) { return QColor::fromRgba(info(tint).color); }

} // namespace kol
