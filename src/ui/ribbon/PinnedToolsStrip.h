#pragma once
// The pinned tools in the ribbon: one 70 pt button per pin, in pin order, behind a divider.
// Dragging a button sideways reorders the pins (the others make room as it passes); its context
// menu unpins it. Nothing at all is shown without a pin.

#include "ui/ribbon/RibbonHost.h"
#include "ui/ribbon/RibbonModel.h"

#include <QPointer>
#include <QWidget>

namespace kol {

class RibbonButton;

class PinnedToolsStrip : public QWidget {
    Q_OBJECT
public:
    explicit PinnedToolsStrip(RibbonHost* host, QWidget* parent = nullptr);

    // Rebuilds the buttons from the catalogue and the pins.
    void refresh();
    QList<RibbonButton*> buttons() const { return buttons_; }
    const QStringList& shownIDs() const { return ids_; }
    std::optional<QString> draggingID() const { return draggingID_; }
    double translation() const { return translation_; }

    // The drag, as the buttons' pointer events drive it (also reachable by tests).
    void dragChanged(const QString& id, double translation);
    void dragEnded(const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(bool animated);
    int indexOf(const QString& id) const;

    QPointer<RibbonHost> host_;
    QWidget* divider_ = nullptr;
    QWidget* row_ = nullptr;
    QList<RibbonButton*> buttons_;
    QStringList ids_;
    std::optional<QString> draggingID_;
    double translation_ = 0;
    std::optional<QPointF> pressGlobal_;
    bool pressDragging_ = false;
};

} // namespace kol
