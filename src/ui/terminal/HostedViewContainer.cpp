/*
 * Moves a borrowed view into the container that is being shown and keeps it as large as that
 * container. A show event and a direct call to adoptIfVisible() both ask the provider for the
 * view, reparent it and then run onAdopt; later resizes go straight to the child.
 */
#include "ui/terminal/HostedViewContainer.h"

#include <QPointer>
#include <QResizeEvent>
#include <QTimer>

namespace kol {

HostedViewContainer::HostedViewContainer(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hostedViewContainer"));
}

HostedViewContainer::~HostedViewContainer()
{
    // The hosted view belongs to its owner (a tab's controller): it must outlive this container.
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            widget->hide();
            widget->setParent(nullptr);
        }
    }
}

QWidget* HostedViewContainer::hostedView() const
{
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            return widget;
    return nullptr;
}

void HostedViewContainer::adoptIfVisible()
{
    if (!isVisible() || !provider)
        return;
    QWidget* view = provider();
    if (!view || view->parentWidget() == this)
        return;
    // Reparenting hides the view and drops its focus, so the focus is read before the move and
    // restored after show().
    const bool hadFocus = view->hasFocus();
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    if (hadFocus)
        view->setFocus();
    if (onAdopt)
        onAdopt();
    // One turn later the layout has settled: the view fills the container again.
    QPointer<HostedViewContainer> self(this);
    QPointer<QWidget> adopted(view);
    QTimer::singleShot(0, this, [self, adopted] {
        // By this turn another container may have taken the view, or either widget may be gone;
        // then the geometry is left alone.
        if (self && adopted && adopted->parentWidget() == self) {
            adopted->setGeometry(self->rect());
            adopted->update();
        }
    });
}

void HostedViewContainer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    adoptIfVisible();
}

void HostedViewContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            widget->setGeometry(rect());
}

} // namespace kol
