#pragma once
// The transparent layer over a terminal view that draws what the autocomplete proposes: the rest
// of the selected suggestion, dimmed, right after the cursor, and, with two suggestions or more, a
// small rounded list next to the cursor's row. Clicks go through to the terminal.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace kol {

class SuggestionOverlay : public QWidget {
    Q_OBJECT
public:
    struct Model {
        QString ghost;
        QPointF cursorTopLeft; // top-left corner of the cursor cell, origin at the top left
        QSizeF cellSize;
        QFont font;
        QColor foreground;
        QColor background;
        QStringList lines;
        int typedCount = 0;
        int selected = 0;
    };

    // Follows the size of `terminal`, over which it lies.
    explicit SuggestionOverlay(QWidget* terminal);

    const std::optional<Model>& model() const { return model_; }
    void setModel(std::optional<Model> model);

    // Where the list panel goes for a model in a view of this size (empty when none is drawn).
    static QRectF panelRect(const Model& model, const QSizeF& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<Model> model_;
};

} // namespace kol
