#pragma once
// Runs an action once, right after a window's first frame is on the screen: the window's first
// expose is handled (painted) first, then the queued action runs. Header only, so the start-up
// benchmark's bare program measures its window the same way.

#include <QEvent>
#include <QObject>
#include <QWindow>
#include <functional>
#include <utility>

namespace kol {

class AfterFirstFrame : public QObject {
public:
    // Watches `window` (already created, not yet shown) and lives as long as it, or until done.
    AfterFirstFrame(QWindow* window, std::function<void()> action) : QObject(window), action_(std::move(action))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    action_();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> action_;
};

} // namespace kol
