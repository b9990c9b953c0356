#pragma once
// How the welcome's elements come in: a block fades in while rising 14 points (staggered by its
// place in the page's order), a tile grows from 55 % while fading in, and a feature tile makes
// one move of its own 0.65 s after its page is shown. Everything is computed from the time since
// the page was shown on the clock given; with reduced motion nothing is held back or moved.

#include "platform/ReduceMotion.h"
#include "ui/onboarding/WelcomeModel.h"

#include <QGraphicsEffect>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace kol {

class Clock;

namespace Entrance {
// When the block at `index` of a page starts coming in: index × 0.08 + 0.1 s.
double staggerDelay(int index);
constexpr double riseDistance = 14;
constexpr double popInScale = 0.55;
constexpr double tileMoveDelay = 0.65;
} // namespace Entrance

// Draws its widget faded, moved and scaled about its centre.
class EntranceEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit EntranceEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}
    void set(double opacity, QPointF offset, double scale);
    double opacity() const { return opacity_; }
    QPointF offset() const { return offset_; }
    double scale() const { return scale_; }
    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    double opacity_ = 1;
    QPointF offset_;
    double scale_ = 1;
};

// The tile of a feature page: the symbol in white on the page colour, in a 96-point square.
class FeatureTile : public QWidget {
    Q_OBJECT
public:
    FeatureTile(const QString& symbol, const QColor& tint, IntroPage::Effect effect, QWidget* parent = nullptr);
    IntroPage::Effect effect() const { return effect_; }
    // The symbol's turn in radians (0 to π) and its bounce scale (1 at rest).
    double turn() const { return turn_; }
    double bounceScale() const { return bounce_; }
    // Where the tile's own move is, `seconds` after its page was shown.
    void moveAt(double seconds);
    QSize sizeHint() const override { return {96, 96}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor tint_;
    IntroPage::Effect effect_;
    double turn_ = 0;
    double bounce_ = 1;
};

// The entrances of one page: what is held back, and the clock they follow from the page's showing.
class PageEntrance : public QObject {
    Q_OBJECT
public:
    struct Options {
        Clock* clock = nullptr;
        ReduceMotion::Source reduceMotion;  // none: the desktop's setting
        bool enabled = true;                // false: a still page, as with reduced motion
    };
    // Reads the reduce-motion setting once, for the whole page.
    PageEntrance(QWidget* page, const Options& options);

    bool still() const { return still_; }
    // The widget comes in with the block at `index` of the page's order; returns it.
    QWidget* staggered(QWidget* widget, int index);
    // The widget grows in; returns it.
    QWidget* popIn(QWidget* widget);
    void addTile(FeatureTile* tile);

    // Starts the clock of the page (it is on screen).
    void start();
    double elapsed() const;
    // Looks at the clock and updates every element.
    void tick();
    // True once every element is in its final state.
    bool settled() const { return settled_; }

private:
    struct Element {
        QPointer<QWidget> widget;
        EntranceEffect* effect = nullptr;
        int index = -1; // -1: pops in
    };
    QWidget* hold(QWidget* widget, int index);

    Clock& clock_;
    bool still_ = false;
    QList<Element> elements_;
    QList<QPointer<FeatureTile>> tiles_;
    int64_t startMs_ = -1;
    bool settled_ = false;
    QTimer frames_;
};

} // namespace kol
