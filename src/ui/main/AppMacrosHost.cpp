/*
 * Tells the macros panel when to redraw and answers its questions from the currently selected tab.
 * followSelection() runs on selection and tab changes and moves one connection from the old tab's
 * terminal to the new one's, while recording changes go straight to changed().
 */
#include "ui/main/AppMacrosHost.h"

#include "app/AppState.h"

namespace kol {

AppMacrosHost::AppMacrosHost(AppState& state, QObject* parent) : MacrosHost(parent), state_(state)
{
    connect(&state_, &AppState::selectionChanged, this, &AppMacrosHost::followSelection);
    connect(&state_, &AppState::tabsChanged, this, &AppMacrosHost::followSelection);
    connect(&state_, &AppState::recordingChanged, this, &MacrosHost::changed);
    followSelection();
}

void AppMacrosHost::followSelection()
{
    OpenTab* tab = state_.selectedTab();
    if (tab != watched_) {
        // Dropped before the new connection is made, so a terminal left behind no longer redraws
        // the panel.
        disconnect(terminalConnection_);
        watched_ = tab;
        // A terminal that starts or ends changes what the panel offers.
        if (tab && tab->terminal())
            terminalConnection_ = connect(tab->terminal(), &TerminalController::stateChanged, this, &MacrosHost::changed);
    }
    Q_EMIT changed();
}

bool AppMacrosHost::terminalReady() const
{
    OpenTab* tab = state_.selectedTab();
    return tab && tab->terminal() && tab->terminal()->state().running;
}

std::optional<MacroTarget> AppMacrosHost::selectedTerminal() const
{
    // This test also guarantees the tab and terminal that the next line dereferences.
    if (!terminalReady())
        return std::nullopt;
    return AppState::macroTarget(state_.selectedTab()->terminal());
}

bool AppMacrosHost::isRecording() const
{
    return state_.recorder().has_value();
}

void AppMacrosHost::startMacroRecording()
{
    state_.startMacroRecording();
}

void AppMacrosHost::stopMacroRecording()
{
    state_.stopMacroRecording();
}

} // namespace kol
