#pragma once
// Mouse reports in the encodings a program can select (X10 bytes, UTF-8, SGR, urxvt, SGR pixels),
// and the rules for which actions each tracking mode reports.

#include "terminal/TerminalModes.h"

#include <string>
#include <string_view>

namespace kol {

enum class MouseAction { Down, Up, Dragged };

namespace TerminalMouse {

// Button codes of the xterm convention.
constexpr int left = 0, middle = 1, right = 2, noButton = 3, wheelUp = 64, wheelDown = 65;

bool allows(MouseTracking tracking, MouseAction action);
// Button flags: the button (3 for a release outside the SGR encodings) plus Shift 4, Meta 8, Control 16.
int encodeButton(int button, bool release, bool shift, bool meta, bool control, MouseEncoding encoding);
// Column, row, pixel x and y count from 0 at the top left.
std::string buttonReport(MouseEncoding encoding, int flags, int column, int row, int pixelX, int pixelY, bool release);
std::string motionReport(MouseEncoding encoding, int flags, int column, int row, int pixelX, int pixelY);
// Puts the released button back into an SGR release report that reads as a primary-button release.
std::string sgrRelease(std::string_view chunk, int button);

} // namespace TerminalMouse

} // namespace kol
