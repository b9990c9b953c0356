#pragma once
// What the macros panel needs of the application: the selected terminal, the recording state and
// the player. The application state provides it; tests give a fake.

#include "terminal/macros/MacroPlayer.h"

#include <QObject>
#include <optional>

namespace kol {

class MacrosHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The selected tab is a terminal whose process runs.
    virtual bool terminalReady() const = 0;
    // The selected terminal, as the player plays into it; none unless terminalReady().
    virtual std::optional<MacroTarget> selectedTerminal() const = 0;
    virtual bool isRecording() const = 0;
    virtual void startMacroRecording() = 0;
    virtual void stopMacroRecording() = 0;

Q_SIGNALS:
    // The selection, a terminal's state or the recording changed: the panel redraws.
    void changed();
};

} // namespace kol
