#pragma once
// The processor history of the last two minutes as one small drawing: a bar per sample, the
// newest at the right edge, busier bars more opaque.

#include <QList>
#include <QRectF>
#include <QWidget>

namespace kol {

class CPUHistoryChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int slots = 60;

    struct Bar {
        QRectF rect;
        double opacity = 1;
    };
    // The bars of `values` (oldest first) in a w × h drawing.
    static QList<Bar> bars(const QList<double>& values, double w, double h);

    explicit CPUHistoryChart(const QList<double>& values, QWidget* parent = nullptr, QSize size = {64, 18});
    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> values_;
    QSize size_;
};

} // namespace kol
