#pragma once
// A ribbon button: a coloured symbol above a short title, a hover highlight, an active look
// (orange border), a dimmed look when disabled, and either an action or a menu that pops up
// under the button, built from its description at every click.

#include "ui/ribbon/RibbonModel.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>

#include <QMenu>

namespace kol {

class RibbonButton : public QWidget {
    Q_OBJECT
public:
    RibbonButton(const QString& title, const QString& symbol, const QColor& tint, QWidget* parent = nullptr);

    void setLook(const QString& title, const QString& symbol, const QColor& tint);
    void setHighlighted(bool on);
    void setEnabledLook(bool on); // the button's own enabled state: dimmed and deaf when false
    // A click pops this menu up instead of running the action.
    void setMenu(std::function<QList<RibbonMenuItem>()> menu) { menu_ = std::move(menu); }
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    bool isHighlighted() const { return highlighted_; }
    bool isEnabledLook() const { return enabled_; }
    bool isHovering() const { return hovering_; }
    const QString& title() const { return title_; }
    // The menu of the last click while it is open, for tests; null otherwise.
    QMenu* openMenu() const { return openMenu_; }

    // Fills a menu with the items; submenus nest.
    static void fill(QMenu* menu, const QList<RibbonMenuItem>& items);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

public:
    void click();

private:
    QString title_;
    QString symbol_;
    QColor tint_;
    bool highlighted_ = false;
    bool enabled_ = true;
    bool hovering_ = false;
    std::function<QList<RibbonMenuItem>()> menu_;
    std::function<void()> action_;
    QPointer<QMenu> openMenu_;
};

} // namespace kol
