#pragma once
// The picture that follows the pointer while a tab is dragged: a chip with the tab's symbol and
// title, or, while a release would tear the tab off, a miniature window with "Relâcher pour
// détacher". It lives in a frameless window of its own above every other window that never
// takes the pointer or the focus, so it can leave the main window. Each tab item owns one.
//
// The window is placed at the global pointer position, which works under X11. A Wayland
// compositor places windows itself: there the item drags a pixmap with QDrag instead.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace kol {

class TabDragGhost {
public:
    struct Model {
        QString title;
        QString symbol = QStringLiteral("terminal");
        QColor tint{0x34, 0xC7, 0x59};
        bool detaching = false;
    };

    static constexpr int panelWidth = 240;
    static constexpr int panelHeight = 150;
    static constexpr int chipHeight = 26;
    static constexpr int aboveThePointer = 20;

    TabDragGhost() = default;
    ~TabDragGhost(); // a panel still shown goes with its owner
    TabDragGhost(const TabDragGhost&) = delete;
    TabDragGhost& operator=(const TabDragGhost&) = delete;

    // Shows the ghost for a new drag, as a chip, at the pointer.
    void show(const QString& title, const QString& symbol, const QColor& tint);
    // Follows the pointer and switches between the chip and the miniature window.
    void follow(bool detaching);
    // Orders the panel out and drops it; the model keeps its values.
    void hide();

    const Model& model() const { return model_; }
    QWidget* panel() const { return panel_; }
    // Whether the platform lets the application place a window at a screen point.
    static bool canPlaceWindows();
    // The picture of a look, as the panel draws it (also the pixmap of a QDrag).
    static QPixmap render(const Model& model, const QPalette& palette);

private:
    void place();

    Model model_;
    QPointer<QWidget> panel_;
};

} // namespace kol
