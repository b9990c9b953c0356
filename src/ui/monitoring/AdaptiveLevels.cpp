/*
 * Builds all renderings up front as hidden children and shows the one whose natural width fits. A
 * rebuild or a resize first picks the level from the size hints, then places it; the order matters
 * because placing reads the level just picked.
 */
#include "ui/monitoring/AdaptiveLevels.h"

#include <QResizeEvent>

namespace kol {

int AdaptiveLevels::choose(const QList<double>& widths, double available, int current, double margin)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative widths.
    if (widths.isEmpty() || !(available > 0))
        return current;
    for (double w : widths)
        if (!(w > 0))
            return current;
    // When nothing fits, the most compact level is used.
    int best = int(widths.size()) - 1;
    for (int i = 0; i < widths.size(); ++i) {
        if (widths[i] <= available) {
            best = i;
            break;
        }
    }
    if (current < 0 || current >= widths.size() || best >= current || widths[current] > available)
        return best;
    // Only a move to a more detailed level needs the margin. With widths 300, 200, 100 and level 1
    // showing, 310 keeps level 1 because 310 - 24 = 286 is under 300; 324 switches to level 0.
    return widths[best] <= available - margin ? best : current;
}

AdaptiveLevels::AdaptiveLevels(int levels, Content content, QWidget* parent)
    : QWidget(parent), levels_(std::max(0, levels)), content_(std::move(content))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    rebuild();
}

void AdaptiveLevels::rebuild()
{
    qDeleteAll(built_);
    built_.clear();
    for (int i = 0; i < levels_; ++i) {
        QWidget* w = content_(i, this);
        w->setVisible(false);
        built_.append(w);
    }
    update();
    place();
    updateGeometry();
}

// Hides QWidget::update(), so a plain update() in this class picks a level and does not ask for a
// repaint.
void AdaptiveLevels::update()
{
    QList<double> widths;
    for (QWidget* w : built_)
        widths.append(w->sizeHint().width());
    const int chosen = choose(widths, width(), level_, margin);
    if (chosen != level_) {
        level_ = chosen;
        updateGeometry();
    }
}

void AdaptiveLevels::place()
{
    for (int i = 0; i < built_.size(); ++i) {
        QWidget* w = built_[i];
        if (i == level_) {
            // At its natural width: a level wider than the space overflows rather than squeezes.
            w->setGeometry(0, 0, w->sizeHint().width(), height());
            w->setVisible(true);
        } else {
            w->setVisible(false);
        }
    }
}

void AdaptiveLevels::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
    place();
}

QSize AdaptiveLevels::sizeHint() const
{
    if (built_.isEmpty())
        return {0, 0};
    return built_.value(level_, built_.last())->sizeHint();
}

QSize AdaptiveLevels::minimumSizeHint() const
{
    // Zero width lets a layout shrink this widget until compact levels are needed; the tallest
    // level sets the height, so switching levels leaves the minimum unchanged.
    int height = 0;
    for (QWidget* w : built_)
        height = std::max(height, w->sizeHint().height());
    return {0, height};
}

} // namespace kol
