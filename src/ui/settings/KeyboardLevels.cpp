#include "ui/settings/KeyboardLevels.h"

#include <QGuiApplication>
#include <memory>
#include <xkbcommon/xkbcommon-x11.h>

namespace kol::KeyboardLevels {

std::optional<QStringList> characters(quint32 nativeScanCode)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || nativeScanCode == 0)
        return std::nullopt;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::nullopt;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return std::nullopt;
    // Read at each press: the user may have switched layouts since the last one.
    const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                            &xkb_context_unref);
    if (!context)
        return std::nullopt;
    const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS),
        &xkb_keymap_unref);
    if (!keymap)
        return std::nullopt;
    const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(
        xkb_x11_state_new_from_device(keymap.get(), connection, device), &xkb_state_unref);
    if (!state)
        return std::nullopt;
    const xkb_keycode_t key = nativeScanCode;
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), key);
    if (layout == XKB_LAYOUT_INVALID)
        return QStringList();
    QStringList out;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), key, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), key, layout, level, &syms);
        for (int i = 0; i < count; ++i) {
            const uint32_t code = xkb_keysym_to_utf32(syms[i]);
            if (code >= 0x20 && code != 0x7f) {
                const char32_t c = code;
                out.append(QString::fromUcs4(&c, 1));
            }
        }
    }
    return out;
}

} // namespace kol::KeyboardLevels
