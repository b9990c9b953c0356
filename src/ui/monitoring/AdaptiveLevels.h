#pragma once
// Shows one of several renderings of the same content, from the most detailed (level 0) to the
// most compact: the most detailed one that fits the width offered. Going back to a more detailed
// level needs some spare width, so that a width at the edge does not make the content flicker.

#include <QList>
#include <QWidget>
#include <functional>

namespace kol {

class AdaptiveLevels : public QWidget {
    Q_OBJECT
public:
    static constexpr double margin = 24;
    using Content = std::function<QWidget*(int level, QWidget* parent)>;

    // `widths`: the natural width of each level (0: not measured yet).
    static int choose(const QList<double>& widths, double available, int current, double margin);

    AdaptiveLevels(int levels, Content content, QWidget* parent = nullptr);
    // Builds every level again from the content (new figures); the level shown is kept, then
    // chosen again from the new widths.
    void rebuild();
    int level() const { return level_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void update();
    void place();

    int levels_;
    Content content_;
    QList<QWidget*> built_;
    int level_ = 0;
};

} // namespace kol
