/*
 * Turns a key press into classic terminal bytes, or returns none to leave the key to the emulator.
 * classicBytes settles the named keys first, then Control combinations, then Alt ones;
 * controlSymbol and character supply the byte or text, and withAlt adds the ESC prefix last.
 * Control is tested before Alt, so Control+Alt+J becomes ESC followed by 0x0A.
 */
#include "terminal/TerminalKeyEncoder.h"

namespace kol::TerminalKeyEncoder {

namespace {

// Control with a symbol or digit key gives the control bytes the VT220 keyboard gave.
std::optional<char> controlSymbol(int key)
{
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_2:
        // NUL is a real answer: the optional holds a value and tests true, unlike nullopt.
        return '\x00';
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return '\x1b';
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return '\x1c';
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return '\x1d';
    case Qt::Key_AsciiCircum:
    case Qt::Key_AsciiTilde:
    case Qt::Key_6:
        return '\x1e';
    case Qt::Key_Underscore:
    case Qt::Key_Slash:
    case Qt::Key_7:
        return '\x1f';
    case Qt::Key_Question:
    case Qt::Key_8:
        return '\x7f';
    default:
        return std::nullopt;
    }
}

// The character the key types: the event's text, else the key's own ASCII character.
std::optional<std::string> character(int key, bool shift, const QString& text)
{
    // With Control held the event's text may be a control character; it is refused here and the
    // key code is used instead.
    if (!text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7f) {
        const QByteArray bytes = text.toUtf8();
        return std::string(bytes.constData(), size_t(bytes.size()));
    }
    if (key >= 0x20 && key <= 0x7e) {
        char c = char(key);
        // Qt's letter key codes are the capitals, so without Shift Key_A gives a.
        if (c >= 'A' && c <= 'Z' && !shift)
            c = char(c - 'A' + 'a');
        return std::string(1, c);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> classicBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                        bool applicationKeypad)
{
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool keypad = modifiers & Qt::KeypadModifier;
    // Alt is Meta: ESC before what the key sends without it.
    auto withAlt = [alt](std::string bytes) -> std::optional<std::string> {
        if (alt)
            bytes.insert(0, 1, '\x1b');
        return bytes;
    };
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (keypad && applicationKeypad && !shift && !control && !alt)
            return std::nullopt; // ESC O M
        return withAlt("\r");
    case Qt::Key_Backspace:
        return withAlt(control ? "\x08" : "\x7f");
    case Qt::Key_Tab:
        return withAlt(shift ? "\x1b[Z" : "\t");
    case Qt::Key_Backtab:
        return withAlt("\x1b[Z");
    case Qt::Key_Escape:
        return withAlt("\x1b");
    case Qt::Key_Space:
        // The count constructor keeps the zero byte; a "\0" literal would make an empty string.
        if (control)
            return withAlt(std::string(1, '\0'));
        if (shift || alt)
            return withAlt(" ");
        return std::nullopt;
    default:
        break;
    }
    if (control) {
        // Key_J is 0x4A, so 0x4A - 0x41 + 1 gives 0x0A. Shift makes no difference.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return withAlt(std::string(1, char(key - Qt::Key_A + 1)));
        if (std::optional<char> c = controlSymbol(key))
            return withAlt(std::string(1, *c));
        // Any other character key with Control sends its character, as xterm does.
        if (std::optional<std::string> c = character(key, shift, text))
            return withAlt(*c);
        // Cursor and function keys have no character, so with Control they go back to the
        // emulator.
        return std::nullopt;
    }
    if (alt) {
        if (std::optional<std::string> c = character(key, shift, text))
            return withAlt(*c);
    }
    return std::nullopt;
}

} // namespace kol::TerminalKeyEncoder
