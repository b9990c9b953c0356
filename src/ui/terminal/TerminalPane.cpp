/*
 * Stacks the banner bar above a container that borrows the terminal view from the controller. The
 * container pulls the view through its provider callback when it is shown or when refreshHost() is
 * called, so the pane does not create it.
 */
#include "ui/terminal/TerminalPane.h"

#include "terminal/TerminalController.h"
#include "ui/terminal/HostedViewContainer.h"
#include "ui/terminal/SessionBannerBar.h"

#include <QTimer>
#include <QVBoxLayout>

namespace kol {

TerminalPane::TerminalPane(TerminalController* controller, bool focusOnAttach, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("terminalPane"));
    setAccessibleName(tr("Terminal"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The controller is dereferenced here, so it must not be null at construction; later uses
    // allow for its deletion.
    bar_ = new SessionBannerBar(&controller->banner(), controller, this);
    container_ = new HostedViewContainer(this);
    container_->setAccessibleName(tr("Terminal"));
    layout->addWidget(bar_);
    layout->addWidget(container_, 1);

    QPointer<TerminalController> target(controller);
    container_->provider = [target]() -> QWidget* { return target ? target->view() : nullptr; };
    if (focusOnAttach) {
        container_->onAdopt = [target] {
            // Focus waits one turn, so that the adoption has finished, and the view is fetched
            // again because it may be gone by then.
            QTimer::singleShot(0, target, [target] {
                if (!target || !target->view())
                    return;
                QWidget* view = target->view();
                if (view->window() && view->window()->isVisible())
                    view->setFocus(Qt::OtherFocusReason);
            });
        };
    }
    paintBackground();
}

// Runs at construction and on each refreshHost(), which is how a changed terminal background
// reaches the container.
void TerminalPane::paintBackground()
{
    if (!controller_ || !controller_->view())
        return;
    // No seam of another colour around the terminal.
    QPalette p = container_->palette();
    p.setColor(QPalette::Window, controller_->view()->style().background);
    container_->setPalette(p);
    container_->setAutoFillBackground(true);
}

void TerminalPane::refreshHost()
{
    paintBackground();
    container_->adoptIfVisible();
}

} // namespace kol
