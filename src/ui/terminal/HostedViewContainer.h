#pragma once
// An empty view that shows a long-lived view owned elsewhere (a tab's terminal, desktop, web or
// editor view). Tabs are shown by short-lived widgets (the tab area, a mosaic tile, a detached
// window) and a widget has one parent: whichever container was last shown, or last updated while
// shown, takes the view as its only, full-size child; the one left behind is simply empty.
// A container never creates or destroys the view: when it goes, it hands the view back unparented.

#include <QPointer>
#include <QWidget>
#include <functional>

namespace kol {

class HostedViewContainer : public QWidget {
    Q_OBJECT
public:
    explicit HostedViewContainer(QWidget* parent = nullptr);
    ~HostedViewContainer() override;

    // Asked again at every adoption attempt.
    std::function<QWidget*()> provider;
    // Called right after the view was adopted.
    std::function<void()> onAdopt;

    // Takes the view when this container is shown in a window and does not hold it yet.
    void adoptIfVisible();
    QWidget* hostedView() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace kol
