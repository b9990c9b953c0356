/*
 * Turns the latest samples into rectangles with an opacity, then paints them over a black rounded
 * frame with three grid lines. The geometry is computed apart from the painting, from plain
 * numbers.
 */
#include "ui/monitoring/CPUHistoryChart.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kol {

QList<CPUHistoryChart::Bar> CPUHistoryChart::bars(const QList<double>& values, double w, double h)
{
    QList<Bar> out;
    const qsizetype n = std::min<qsizetype>(values.size(), slots);
    const QList<double> shown = values.mid(values.size() - n);
    const double slot = w / slots;
    const double barWidth = std::max(slot - 0.2, 1.0);
    for (qsizetype i = 0; i < n; ++i) {
        const double v = std::isnan(shown[i]) ? 0.0 : shown[i];
        // In an 18-high drawing, 50 gives a bar 9 high with opacity 0.5 * 0.45 + 0.55 = 0.775. NaN
        // counts as 0, and 0 still draws a bar 1 high.
        const double c = std::clamp(v, 0.0, 100.0);
        const double b = std::max(h * c / 100.0, 1.0);
        // A short history leaves its empty slots on the left: with 30 samples, the first bar
        // starts at slot 30.
        const double x = slot * double(slots - n + i);
        out.append({QRectF(x, h - b, barWidth, b), std::min(std::max(v, 0.0) / 100.0, 1.0) * 0.45 + 0.55});
    }
    return out;
}

CPUHistoryChart::CPUHistoryChart(const QList<double>& values, QWidget* parent, QSize size)
    : QWidget(parent), values_(values), size_(size)
{
    setFixedSize(size);
}

void CPUHistoryChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, w, h), 2, 2);
    p.fillPath(frame, Qt::black);
    // Clipping keeps the bars and grid inside the rounded corners.
    p.setClipPath(frame);
    QColor grid(Qt::green);
    grid.setAlphaF(0.18);
    for (double f : {0.75, 0.5, 0.25})
        p.fillRect(QRectF(0, h * f, w, 0.5), grid);
    for (const Bar& bar : bars(values_, w, h)) {
        QColor colour = QColor::fromRgbF(0.2f, 0.85f, 0.3f);
        colour.setAlphaF(float(bar.opacity));
        p.fillRect(bar.rect, colour);
    }
    p.setClipping(false);
    QColor edge(Qt::white);
    edge.setAlphaF(0.15);
    p.setPen(QPen(edge, 0.5));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen width, so the whole stroke falls inside the widget.
    p.drawRoundedRect(QRectF(0.25, 0.25, w - 0.5, h - 0.5), 2, 2);
}

} // namespace kol
