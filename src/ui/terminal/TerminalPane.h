#pragma once
// One terminal tab as shown: the banner bar on top, the tab's terminal view under it on the
// terminal's own background. The pane owns neither; the controller outlives it.

#include <QPointer>
#include <QWidget>

namespace kol {

class HostedViewContainer;
class SessionBannerBar;
class TerminalController;

class TerminalPane : public QWidget {
    Q_OBJECT
public:
    // With focusOnAttach, the terminal takes the keyboard focus each time this pane takes it over.
    TerminalPane(TerminalController* controller, bool focusOnAttach, QWidget* parent = nullptr);

    SessionBannerBar* bannerBar() const { return bar_; }
    HostedViewContainer* container() const { return container_; }
    // Takes the terminal view again if another pane holds it (after a tab moved, for example).
    void refreshHost();

private:
    void paintBackground();

    QPointer<TerminalController> controller_;
    SessionBannerBar* bar_ = nullptr;
    HostedViewContainer* container_ = nullptr;
};

} // namespace kol
