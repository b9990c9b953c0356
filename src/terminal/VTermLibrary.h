#pragma once
// libvterm, opened when the first terminal is made rather than with the program: only terminal
// tabs read through it, and the first window has none, so the loader no longer maps and
// relocates it before main at every start. Its headers still give the types (VTermPos, the
// callback tables); every call goes through this table.

#include "platform/LoadedLibrary.h"

#include <vterm.h>

namespace kol {

#define KOL_VTERM_FUNCTIONS(X)                                                                                    \
    X(vterm_new) X(vterm_free) X(vterm_set_utf8) X(vterm_get_size) X(vterm_set_size) X(vterm_output_set_callback) \
    X(vterm_input_write) X(vterm_obtain_state) X(vterm_state_set_callbacks)                                      \
    X(vterm_state_set_unrecognised_fallbacks) X(vterm_state_reset) X(vterm_state_get_cursorpos)                  \
    X(vterm_state_get_default_colors) X(vterm_state_set_default_colors) X(vterm_state_set_palette_color)         \
    X(vterm_state_convert_color_to_rgb) X(vterm_state_get_lineinfo) X(vterm_keyboard_key)                        \
    X(vterm_keyboard_unichar)

struct VTermFunctions {
    KOL_VTERM_FUNCTIONS(KOL_LIBRARY_SLOT)
};

// The file the table is read from.
inline constexpr const char* vtermLibraryName = "libvterm.so.0";

// Fills `table` from `library` (each slot null when its function is missing: library.complete()).
void findVTermFunctions(LoadedLibrary& library, VTermFunctions& table);

// The table, opened once for the process; null when the library or one of its functions is
// missing, and `failure`, when given, then says which.
const VTermFunctions* vtermLibrary(QString* failure = nullptr);

} // namespace kol
