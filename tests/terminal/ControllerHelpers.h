#pragma once
// Shared by the controller's tests: programs to run, waiting on the event loop, and a record of
// what the controller told its owner.

#include "support/Wait.h"
#include "terminal/TerminalController.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kol::test {

// Runs the event loop for a while (to let something that must not happen have its chance).
void spin(int ms);

// bash -c script, with a small fixed environment.
LaunchSpec bashSpec(const QString& script);

// The visible screen only.
QString screenText(const TerminalEmulator& emulator);
// Everything still held: the scroll-back, then the screen. What a login prints before the shell
// (messages of the day, the last login) can push a program's first questions off the screen.
QString outputText(const TerminalEmulator& emulator);
// Typed as from the keyboard, through the view's input path.
void typeText(KolvenmarkTerminalView& view, const QString& text);

// What the controller told its owner, and every banner message shown, in order.
struct ControllerLog {
    explicit ControllerLog(TerminalController& controller);

    int ended = 0;
    int restarted = 0;
    int reconnectsScheduled = 0;
    int closeRequests = 0;
    std::vector<BannerState> banners;
    std::vector<std::string> input;

    std::optional<BannerState> lastOf(BannerKind kind) const;
};

} // namespace kol::test
