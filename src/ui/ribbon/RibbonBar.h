#pragma once
// The row of large labelled buttons across the top of the main window: Session, Outils, Split,
// Macros, MultiExec (while a mosaic exists), Monitoring, the pinned tools, the command palette
// launcher and Réglages. It keeps no state: it follows its host at every change.

#include "ui/ribbon/RibbonHost.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;

namespace kol {

class PinnedToolsStrip;
class RibbonButton;

class RibbonBar : public QWidget {
    Q_OBJECT
public:
    explicit RibbonBar(RibbonHost* host, QWidget* parent = nullptr);

    // The command palette's launcher in its ribbon style, between two flexible spaces.
    void setPaletteLauncher(QWidget* launcher);

    RibbonButton* button(const QString& title) const;
    PinnedToolsStrip* pinnedTools() const { return pinned_; }
    // Titles of the buttons shown, left to right (the pinned tools apart).
    QStringList shownTitles() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<RibbonHost> host_;
    QHBoxLayout* layout_ = nullptr;
    RibbonButton* session_ = nullptr;
    RibbonButton* tools_ = nullptr;
    RibbonButton* split_ = nullptr;
    RibbonButton* macros_ = nullptr;
    RibbonButton* multiExec_ = nullptr;
    RibbonButton* monitoring_ = nullptr;
    RibbonButton* settings_ = nullptr;
    PinnedToolsStrip* pinned_ = nullptr;
    QWidget* launcherSlot_ = nullptr;
};

} // namespace kol
