/*
 * Holds one optional model and paints it; everything drawn comes from that model, and the widget
 * computes no suggestions itself. setModel stores a new state and shows or hides the widget, then
 * paintEvent draws the ghost text and asks panelRect for the list's place. The paddings used in
 * paintEvent must match the sums in panelRect, or rows get clipped. An event filter on the parent
 * keeps both widgets the same size, so cursor coordinates hold in either.
 */
#include "terminal/autocomplete/SuggestionOverlay.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace kol {

namespace {

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

QColor blended(const QColor& from, const QColor& to, double amount)
{
    // The result is opaque, so terminal text does not show through the panel as it would with a
    // translucent fill. Black towards white by 0.14 gives a grey of 0.14.
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

// The first `count` characters (grapheme clusters) of a line.
QString leading(const QString& line, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype end = 0;
    // A line with fewer than count clusters comes back whole, because the finder then returns -1.
    for (int i = 0; i < count && finder.toNextBoundary() != -1; ++i)
        end = finder.position();
    return line.left(end);
}

} // namespace

SuggestionOverlay::SuggestionOverlay(QWidget* terminal)
    : QWidget(terminal)
{
    setObjectName(QStringLiteral("suggestionOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // If the layer took the focus, the terminal would lose it and refresh would withdraw the
    // suggestions.
    setFocusPolicy(Qt::NoFocus);
    setGeometry(terminal->rect());
    terminal->installEventFilter(this);
    hide();
}

bool SuggestionOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The resize is only observed; the base class returns false, so the terminal still handles it.
    return QWidget::eventFilter(watched, event);
}

void SuggestionOverlay::setModel(std::optional<Model> model)
{
    model_ = std::move(model);
    setVisible(model_.has_value());
    if (model_)
        raise();
    update();
}

QRectF SuggestionOverlay::panelRect(const Model& m, const QSizeF& bounds)
{
    // A single suggestion is fully told by the ghost text, so it gets no list.
    if (m.lines.size() < 2)
        return {};
    const double x = m.cursorTopLeft.x(), y = m.cursorTopLeft.y();
    const double w = m.cellSize.width(), h = m.cellSize.height();
    const double rowHeight = h + 2;
    // The extra 8 is the 4 pixels above and below the rows in paintEvent. Three lines in 16-pixel
    // cells take 3 * 18 + 8 = 62.
    const double height = rowHeight * double(m.lines.size()) + 8;
    const QFontMetricsF metrics(m.font);
    double widest = 0;
    for (const QString& line : m.lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // Of the 24, paintEvent spends 20 on insets, leaving 4 spare beside the widest line. The cap
    // keeps 4 pixels free on both sides of the view.
    const double width = std::min(widest + 24, bounds.width() - 8);
    // Below the cursor row when it fits, else above it, opening upwards.
    double top = y + h + 2;
    // With height 62, a cursor row at y = 352 and a view 400 high, 370 + 62 overflows, so top
    // becomes 352 - 2 - 62 = 288.
    if (top + height > bounds.height())
        top = y - 2 - height;
    // Steps back over the typed characters to where the command line starts: x = 96 with 8-pixel
    // cells and 4 typed gives 64.
    double left = x - w * m.typedCount;
    left = std::min(left, bounds.width() - width - 4);
    left = std::max(left, 4.0);
    return QRectF(left, top, width, height);
}

void SuggestionOverlay::paintEvent(QPaintEvent*)
{
    if (!model_)
        return;
    const Model& m = *model_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(m.font);
    const QFontMetricsF metrics(m.font);
    const double x = m.cursorTopLeft.x(), y = m.cursorTopLeft.y();
    const double h = m.cellSize.height();

    // The ghost covers what the terminal shows under it.
    const double ghostWidth = std::min(metrics.horizontalAdvance(m.ghost), double(width()) - x);
    // Zero or less means no ghost text, or a cursor at or beyond the right edge.
    if (ghostWidth > 0) {
        const QRectF area(x, y, ghostWidth, h);
        painter.fillRect(area, m.background);
        painter.save();
        painter.setClipRect(area);
        painter.setPen(withAlpha(m.foreground, 0.42));
        painter.drawText(QPointF(x, y + metrics.ascent()), m.ghost);
        painter.restore();
    }

    const QRectF panel = panelRect(m, size());
    if (panel.isEmpty())
        return;
    QPainterPath outline;
    outline.addRoundedRect(panel, 6, 6);
    painter.fillPath(outline, blended(m.background, m.foreground, 0.14));
    painter.setPen(QPen(withAlpha(m.foreground, 0.3), 1));
    painter.drawPath(outline);
    const double rowHeight = h + 2;
    QColor accent = palette().color(QPalette::Highlight);
    for (int i = 0; i < m.lines.size(); ++i) {
        const QRectF row(panel.left() + 4, panel.top() + 4 + rowHeight * i, panel.width() - 8, rowHeight);
        const bool selected = i == m.selected;
        if (selected) {
            QPainterPath highlight;
            highlight.addRoundedRect(row, 4, 4);
            painter.fillPath(highlight, withAlpha(accent, 0.55));
        }
        const QString& line = m.lines.at(i);
        const QString typed = leading(line, m.typedCount);
        const QRectF textArea(row.left() + 8, row.top() + 1, row.width() - 12, h);
        painter.save();
        painter.setClipRect(textArea);
        const QPointF baseline(textArea.left(), textArea.top() + metrics.ascent());
        painter.setPen(withAlpha(m.foreground, selected ? 0.75 : 0.55));
        painter.drawText(baseline, typed);
        painter.setPen(m.foreground);
        // The remainder starts where the typed part's advance ends, so the two pens together draw
        // one continuous line.
        painter.drawText(baseline + QPointF(metrics.horizontalAdvance(typed), 0), line.mid(typed.size()));
        painter.restore();
    }
}

} // namespace kol
