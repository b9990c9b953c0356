#pragma once
// The logo, painted from its geometry; and the logo on its rounded, shaded tile.

#include <QWidget>

namespace kol {

class KolvenmarkMark : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress WRITE setProgress)
public:
    explicit KolvenmarkMark(QWidget* parent = nullptr);
    double progress() const { return progress_; }
    void setProgress(double progress);

    // Paints the logo into `area` of a painter.
    static void paint(class QPainter& painter, const QRectF& area, double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 1;
};

class KolvenmarkTile : public QWidget {
    Q_OBJECT
public:
    KolvenmarkTile(int size, double progress = 1, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    double progress_;
};

} // namespace kol
