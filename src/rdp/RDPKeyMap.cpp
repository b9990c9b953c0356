#include "rdp/RDPKeyMap.h"

#include <QGuiApplication>
#include <QHash>
#include <QStringList>
#include <xcb/xcb.h>

namespace kol::RDPKeyMap {
namespace {

const QHash<quint32, quint32>& table()
{
    static const QHash<quint32, quint32> map = [] {
        QHash<quint32, quint32> m;
        // The main block, function keys F1 to F10 and the keypad: Linux numbers them as set 1 does.
        for (quint32 code = 1; code <= 83; ++code)
            m.insert(code, code);
        const std::pair<quint32, quint32> rest[] = {
            {86, 0x056},   // KEY_102ND, the extra key left of Z
            {87, 0x057},   {88, 0x058},    // F11, F12
            {89, 0x073},   // KEY_RO
            {92, 0x079},   // KEY_HENKAN
            {93, 0x070},   // KEY_KATAKANAHIRAGANA
            {94, 0x07B},   // KEY_MUHENKAN
            {96, 0x11C},   // keypad Enter
            {97, 0x11D},   // right Ctrl
            {98, 0x135},   // keypad /
            {99, 0x137},   // Print Screen
            {100, 0x138},  // right Alt (AltGr)
            {102, 0x147},  {103, 0x148}, {104, 0x149},  // Home, Up, Page Up
            {105, 0x14B},  {106, 0x14D},                // Left, Right
            {107, 0x14F},  {108, 0x150}, {109, 0x151},  // End, Down, Page Down
            {110, 0x152},  {111, 0x153},                // Insert, Delete
            {117, 0x059},  // keypad =
            {121, 0x07E},  // keypad comma (JIS)
            {124, 0x07D},  // KEY_YEN
            {125, 0x15B},  {126, 0x15C},  // left and right Super: the Windows keys
            {127, 0x15D},  // the menu key
            {183, 0x064},  {184, 0x065}, {185, 0x066}, {186, 0x067}, {187, 0x068}, {188, 0x069},  // F13 to F18
            {189, 0x06A},  {190, 0x06B}, {191, 0x06C}, {192, 0x06D}, {193, 0x06E}, {194, 0x076},  // F19 to F24
        };
        for (const auto& [code, scan] : rest)
            m.insert(code, scan);
        return m;
    }();
    return map;
}

} // namespace

std::optional<quint32> scancode(quint32 evdevCode)
{
    const auto found = table().constFind(evdevCode);
    if (found == table().constEnd())
        return std::nullopt;
    return *found;
}

std::optional<quint32> scancodeForX11KeyCode(quint32 x11KeyCode)
{
    if (x11KeyCode < 8)
        return std::nullopt;
    return scancode(x11KeyCode - 8);
}

quint32 windowsLayoutIdentifier(const QString& xkbLayout, const QString& variant)
{
    const QString layout = xkbLayout.trimmed().toLower();
    const QString v = variant.trimmed().toLower();
    if (layout == QLatin1String("ca") && (v.isEmpty() || v == QLatin1String("fr")))
        return 3084;
    if (layout == QLatin1String("ch"))
        return v.startsWith(QLatin1String("fr")) ? 4108 : 2055;
    static const QHash<QString, quint32> byLayout = {
        {QStringLiteral("fr"), 1036}, {QStringLiteral("be"), 2060}, {QStringLiteral("de"), 1031},
        {QStringLiteral("at"), 3079}, {QStringLiteral("es"), 1034}, {QStringLiteral("it"), 1040},
        {QStringLiteral("pt"), 2070}, {QStringLiteral("br"), 1046}, {QStringLiteral("gb"), 2057},
        {QStringLiteral("ie"), 6153}, {QStringLiteral("nl"), 1043}, {QStringLiteral("se"), 1053},
        {QStringLiteral("no"), 1044}, {QStringLiteral("dk"), 1030}, {QStringLiteral("fi"), 1035},
    };
    return byLayout.value(layout, usEnglish);
}

quint32 currentWindowsLayout()
{
    // The X server publishes its keyboard configuration on the root window as five strings:
    // rules, model, layouts, variants, options.
    xcb_connection_t* connection = nullptr;
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        connection = x11->connection();
    if (!connection)
        return usEnglish;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen)
        return usEnglish;
    static const char name[] = "_XKB_RULES_NAMES";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return usEnglish;
    const xcb_atom_t property = atom->atom;
    free(atom);
    if (property == XCB_ATOM_NONE)
        return usEnglish;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, property, XCB_ATOM_STRING, 0, 1024), nullptr);
    if (!reply)
        return usEnglish;
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    free(reply);
    const QList<QByteArray> fields = value.split('\0');
    if (fields.size() < 3)
        return usEnglish;
    const QString layout = QString::fromLatin1(fields[2]).section(u',', 0, 0);
    const QString variant = fields.size() > 3 ? QString::fromLatin1(fields[3]).section(u',', 0, 0) : QString();
    return windowsLayoutIdentifier(layout, variant);
}

} // namespace kol::RDPKeyMap
