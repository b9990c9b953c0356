#pragma once
// The bytes a key sends in the classic xterm way. libvterm 0.1.4 writes every modified key in the
// CSI-u form (Shift+Enter as ESC[13;2u, Ctrl+J as ESC[106;5u), which a shell that never asked for
// it prints as garbage. Unless the program turned on an extended keyboard mode, the keys that
// form differs for are encoded here; cursor, function and keypad keys, and plain text, are left
// to the emulator, which knows the program's cursor and keypad modes.

#include <QString>
#include <Qt>
#include <optional>
#include <string>

namespace kol {

enum class KeyboardMode {
    Classic,  // what a shell expects: control bytes, ESC-prefixed Alt
    Extended, // the program asked for modified keys (progressive keyboard flags, modifyOtherKeys 2)
};

namespace TerminalKeyEncoder {

// The bytes for the key in the classic way, or none when the emulator encodes it (in classic mode,
// only keys whose classic bytes libvterm gets wrong are answered here). `text` is the event's text.
// Only Shift, Control and Alt count; the keypad flag marks the numeric pad's Enter, which the
// emulator encodes when the program put the keypad in application mode.
std::optional<std::string> classicBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                        bool applicationKeypad = false);

} // namespace TerminalKeyEncoder

} // namespace kol
