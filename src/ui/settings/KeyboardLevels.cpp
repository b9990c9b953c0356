/*
 * Reads the X server's keyboard map through xkbcommon and answers two questions from it.
 * characters lists what one physical key gives on its levels, with a new read at each call.
 * MenuKeys::sequences gives the key sequences to bind for a shortcut, and reads the map at most
 * once per object. Both go through Map, whose read must succeed before its other members are used.
 * When there is no X11 connection, characters returns nothing and sequences falls back to the
 * plain shortcut.
 */
#include "ui/settings/KeyboardLevels.h"

#include <QGuiApplication>
#include <memory>
#include <xkbcommon/xkbcommon-x11.h>

namespace kol::KeyboardLevels {

// The keyboard map and state of the X server, read anew: the user may have switched layouts.
struct MenuKeys::Map {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context{nullptr, &xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap{nullptr, &xkb_keymap_unref};
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state{nullptr, &xkb_state_unref};

    // Stops at the first step that fails, which may leave some pointers null; a Map whose read
    // returned false must not be queried.
    bool read()
    {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return false;
        // The xkb calls below need the extension to be set up on this connection first.
        if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            return false;
        const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        if (device < 0)
            return false;
        context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (!context)
            return false;
        keymap.reset(xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap)
            return false;
        state.reset(xkb_x11_state_new_from_device(keymap.get(), connection, device));
        return state != nullptr;
    }

    // The character of one level of a key, empty when it gives none.
    QString character(xkb_keycode_t key, xkb_layout_index_t layout, xkb_level_index_t level) const
    {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, level, &syms);
        for (int i = 0; i < count; ++i) {
            const uint32_t code = xkb_keysym_to_utf32(syms[i]);
            // Skips control characters and also 0, which xkbcommon returns for a key symbol
            // without a character, such as Shift. The first printable symbol wins.
            if (code >= 0x20 && code != 0x7f) {
                const char32_t c = code;
                return QString::fromUcs4(&c, 1);
            }
        }
        return {};
    }
};

std::optional<QStringList> characters(quint32 nativeScanCode)
{
    MenuKeys::Map map;
    if (nativeScanCode == 0 || !map.read())
        return std::nullopt;
    // On X11 the native scan code is already the xkb key code, so no offset is added.
    const xkb_keycode_t key = nativeScanCode;
    const xkb_layout_index_t layout = xkb_state_key_get_layout(map.state.get(), key);
    // A key the map knows no layout for gives an empty list, which differs from the nullopt of an
    // unreadable map.
    if (layout == XKB_LAYOUT_INVALID)
        return QStringList();
    QStringList out;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map.keymap.get(), key, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
        const QString c = map.character(key, layout, level);
        // Silent levels are skipped, so an index in the list is not always the level number.
        if (!c.isEmpty())
            out.append(c);
    }
    return out;
}

MenuKeys::MenuKeys() = default;
MenuKeys::~MenuKeys() = default;

QList<QKeySequence> MenuKeys::sequences(const KeyCombo& combo)
{
    QList<QKeySequence> out;
    const std::optional<QKeySequence> primary = combo.keyboardShortcut();
    if (!primary)
        return out;
    out.append(*primary);
    if (!combo.shift)
        return out;
    if (!read_) {
        // Set before the attempt, so a failed read is remembered too and is not tried again.
        read_ = true;
        map_ = std::make_unique<Map>();
        if (!map_->read())
            map_.reset();
    }
    if (!map_)
        return out;
    const Map& map = *map_;
    const xkb_layout_index_t layout = xkb_state_serialize_layout(map.state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    const xkb_keycode_t last = xkb_keymap_max_keycode(map.keymap.get());
    for (xkb_keycode_t key = xkb_keymap_min_keycode(map.keymap.get()); key <= last; ++key) {
        // Keys can have fewer layouts than the keyboard, and one with a single level has no Shift
        // character to compare.
        if (layout >= xkb_keymap_num_layouts_for_key(map.keymap.get(), key)
            || xkb_keymap_num_levels_for_key(map.keymap.get(), key, layout) < 2)
            continue;
        // Levels count from 0 here, so 1 is the level with Shift. On AZERTY, a combination on "1"
        // matches the key with shifted "1" and base "&", and "&" is added as the alternative.
        const QString shifted = map.character(key, layout, 1).toLower();
        const QString base = map.character(key, layout, 0);
        // A letter key gives "A" and "a", which are the same key once lowered; the primary
        // sequence covers it already.
        if (shifted != combo.key || base.isEmpty() || base.toLower() == combo.key)
            continue;
        KeyCombo alternative = combo;
        alternative.key = base;
        if (const std::optional<QKeySequence> sequence = alternative.keyboardShortcut())
            out.append(*sequence);
        // Only the first matching key counts, even if its alternative gave no sequence.
        break;
    }
    return out;
}

} // namespace kol::KeyboardLevels
