#pragma once
// The launch screen over the main window's content: the mark grows on the brand gradient, the
// name closes up, the version badge springs in, then the whole splash fades and tells its owner.
// A click anywhere ends it early. It draws itself from the time elapsed on its clock, so a test
// moves the clock and calls tick().

#include "platform/ReduceMotion.h"
#include "ui/onboarding/SplashTimeline.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace kol {

class Clock;

struct SplashOptions {
    Clock* clock = nullptr;              // nullptr: the shared clock
    ReduceMotion::Source reduceMotion;   // none: the desktop's setting
};

class SplashView : public QWidget {
    Q_OBJECT
public:
    using Options = SplashOptions;
    // Covers `parent` entirely, follows its size and stays above its other children.
    SplashView(std::function<void()> onFinish, QWidget* parent, Options options = {});

    // Starts the timeline now (the window shows it); the reduce-motion setting is read here, once.
    void play();
    bool playing() const { return timeline_ != nullptr; }
    const SplashTimeline* timeline() const { return timeline_.get(); }
    // Seconds since play().
    double elapsed() const;
    // What is drawn now.
    SplashTimeline::Frame frame() const;
    // Looks at the clock: repaints, and calls onFinish once its time has come.
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void coverOrShowThrough();

    std::function<void()> onFinish_;
    Options options_;
    Clock& clock_;
    std::unique_ptr<SplashTimeline> timeline_;
    int64_t startMs_ = 0;
    bool painted_ = false;
    bool finished_ = false;
    QTimer frames_;
};

} // namespace kol
