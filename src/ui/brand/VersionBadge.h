#pragma once
// The small capsule with the running version and its release stage ("0.1 bêta"), outlined and
// written in one colour: the home page shows it as a widget, the launch splash paints it itself.

#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QWidget>

class QPainter;

namespace kol {

class VersionBadge : public QWidget {
    Q_OBJECT
public:
    explicit VersionBadge(const QColor& colour, QWidget* parent = nullptr);
    void setColour(const QColor& colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // "<version> <stage>".
    static QString text();
    // The badge's font for a base font (11 points, medium weight).
    static QFont badgeFont(const QFont& base);
    static QSizeF size(const QFont& base);
    // Paints the badge with its top-left corner at `topLeft`.
    static void paint(QPainter& painter, const QPointF& topLeft, const QFont& base, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

} // namespace kol
