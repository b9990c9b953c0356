#pragma once
// A button with a text that opens a menu: the down arrow sits in room of its own at the right end,
// centred in height. A plain QToolButton in instant-popup mode draws its arrow over the bottom-right
// corner of the text without widening itself for it, so the arrow touches the last letter.

#include <QToolButton>

namespace kol {

class MenuArrowButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuArrowButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The width kept for the arrow, margins included.
    int arrowRoom() const;
};

} // namespace kol
