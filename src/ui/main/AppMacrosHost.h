#pragma once
// The macros panel's view of the application state: the selected terminal, the recording and the
// changes that make the panel redraw.

#include "ui/macros/MacrosHost.h"

#include <QPointer>

namespace kol {

class AppState;
class OpenTab;

class AppMacrosHost : public MacrosHost {
    Q_OBJECT
public:
    explicit AppMacrosHost(AppState& state, QObject* parent = nullptr);

    bool terminalReady() const override;
    std::optional<MacroTarget> selectedTerminal() const override;
    bool isRecording() const override;
    void startMacroRecording() override;
    void stopMacroRecording() override;

private:
    void followSelection();

    AppState& state_;
    QPointer<OpenTab> watched_;
    QMetaObject::Connection terminalConnection_;
};

} // namespace kol
