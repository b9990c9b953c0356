#pragma once
// A small popover that opens when the pointer rests on a view and closes shortly after it leaves:
// a quick pass over the view opens nothing, and a brief exit does not close it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace kol {

class HoverPopover : public QObject {
    Q_OBJECT
public:
    static constexpr int openDelayMs = 350;
    static constexpr int closeDelayMs = 120;
    using Details = std::function<QWidget*(QWidget* parent)>;

    explicit HoverPopover(Details details, QObject* parent = nullptr);
    ~HoverPopover() override;
    // Follows the pointer over `target` (a view rebuilt with new figures is attached again; an
    // open popover stays open and shows the new details).
    void attach(QWidget* target);
    bool isShown() const;

    // A popover with a plain text, its lines wrapped at 360 points.
    static Details text(const QString& text);
    void setDetails(Details details);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hover(bool inside);
    void setShown(bool shown);

    Details details_;
    QPointer<QWidget> target_;
    QPointer<QWidget> window_;
    bool hovering_ = false;
    bool shown_ = false;
};

} // namespace kol
