#pragma once
// A faint rounded panel behind grouped content (fingerprints, the sync key, a held item): the
// text colour of the palette mixed into its background at a low share, so it follows light and
// dark desktops.

#include <QFrame>

namespace kol {

class RoundedPanel : public QFrame {
    Q_OBJECT
public:
    RoundedPanel(qreal radius, qreal opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    qreal opacity_;
};

} // namespace kol
