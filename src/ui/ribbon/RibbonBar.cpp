/*
 * Lays out the ribbon's fixed buttons, the pinned tools and a place for the palette launcher, and
 * ties them to a RibbonHost. Clicks go to the host as commands, and the host's changed signal
 * makes refresh() read the state back, so a button never changes its own look on a click. The
 * pinned tools follow the host by themselves.
 */
#include "ui/ribbon/RibbonBar.h"

#include "ui/brand/Brand.h"
#include "ui/ribbon/PinnedToolsStrip.h"
#include "ui/ribbon/RibbonButton.h"

#include <QHBoxLayout>
#include <QPainter>

namespace kol {

RibbonBar::RibbonBar(RibbonHost* host, QWidget* parent) : QWidget(parent), host_(host)
{
    setObjectName(QStringLiteral("ribbon"));
    setAccessibleName(tr("Barre d'outils"));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(8, 4, 8, 4);
    layout_->setSpacing(2);

    // Buttons appear from left to right in the order of these calls. As direct children of the bar
    // they can be found by button(), unlike the pinned ones, which sit deeper.
    auto make = [this](const QString& title, const char* symbol, const QColor& tint) {
        auto* button = new RibbonButton(title, QString::fromLatin1(symbol), tint, this);
        layout_->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    session_ = make(tr("Session"), "plus.rectangle.on.rectangle", StandardColour::blue());
    tools_ = make(tr("Outils"), "wrench.and.screwdriver.fill", StandardColour::gray());
    split_ = make(tr("Split"), "rectangle.split.2x2.fill", StandardColour::purple());
    macros_ = make(tr("Macros"), "record.circle", StandardColour::red());
    multiExec_ = make(tr("MultiExec"), "rectangle.3.group.fill", StandardColour::brown());
    monitoring_ = make(tr("Monitoring"), "gauge.with.dots.needle.67percent", StandardColour::green());
    pinned_ = new PinnedToolsStrip(host_, this);
    layout_->addWidget(pinned_, 0, Qt::AlignVCenter);
    layout_->addSpacing(12);
    layout_->addStretch(1);
    launcherSlot_ = new QWidget(this);
    launcherSlot_->setObjectName(QStringLiteral("paletteLauncherSlot"));
    auto* slotLayout = new QHBoxLayout(launcherSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    launcherSlot_->hide();
    // The launcher has twice the stretch of the gaps on either side, up to its maximum width: 800
    // pixels to share give 230, 340 and 230. While the slot is hidden, the gaps alone push the
    // settings button to the right edge.
    layout_->addWidget(launcherSlot_, 2, Qt::AlignVCenter);
    layout_->addSpacing(12);
    layout_->addStretch(1);
    settings_ = make(tr("Réglages"), "gearshape.fill", StandardColour::gray());

    // The actions hold a guarded pointer, so a click after the host is gone does nothing.
    QPointer<RibbonHost> h = host_;
    session_->setAction([h] {
        if (h)
            h->newSession();
    });
    tools_->setMenu([h] { return RibbonMenus::tools(h); });
    split_->setAction([h] {
        if (h)
            h->toggleSplit();
    });
    macros_->setAction([h] {
        if (h)
            h->toggleMacros();
    });
    multiExec_->setAction([h] {
        if (h)
            h->setMultiExec(!h->multiExec());
    });
    monitoring_->setAction([h] {
        // Availability is asked again at the click, so only a monitor that runs or can start is
        // toggled, whatever the button looks like.
        if (h && h->monitoring() != MonitoringAvailability::noTab && h->monitoring() != MonitoringAvailability::unavailable)
            h->toggleMonitoring();
    });
    settings_->setAction([h] {
        if (h)
            h->openSettings();
    });
    if (host_)
        connect(host_, &RibbonHost::changed, this, &RibbonBar::refresh);
    // The host signals changes only, so the first state has to be fetched.
    refresh();
}

// The launcher must not be null; it becomes a child of the slot, which then deletes it. Slot and
// launcher get the same width limits, so neither outgrows the other.
void RibbonBar::setPaletteLauncher(QWidget* launcher)
{
    launcher->setParent(launcherSlot_);
    launcher->setMinimumWidth(170);
    launcher->setMaximumWidth(340);
    launcherSlot_->layout()->addWidget(launcher);
    launcherSlot_->setMinimumWidth(170);
    launcherSlot_->setMaximumWidth(340);
    launcherSlot_->show();
}

void RibbonBar::refresh()
{
    if (!host_)
        return;
    tools_->setHighlighted(host_->runningTunnels() > 0);
    split_->setHighlighted(host_->hasMosaic());
    macros_->setHighlighted(host_->macrosShown());
    // MultiExec is offered only while there is a mosaic; the button leaves the row otherwise.
    multiExec_->setVisible(host_->hasMosaic());
    multiExec_->setHighlighted(host_->multiExec());
    multiExec_->setLook(tr("MultiExec"), QStringLiteral("rectangle.3.group.fill"),
                        host_->multiExec() ? StandardColour::orange() : StandardColour::brown());
    const MonitoringAvailability monitoring = host_->monitoring();
    monitoring_->setHighlighted(monitoring == MonitoringAvailability::running);
    monitoring_->setEnabledLook(monitoring == MonitoringAvailability::stopped || monitoring == MonitoringAvailability::running);
}

// Compares with the translated title and also finds hidden buttons; null when none matches.
RibbonButton* RibbonBar::button(const QString& title) const
{
    for (RibbonButton* b : findChildren<RibbonButton*>(Qt::FindDirectChildrenOnly)) {
        if (b->title() == title)
            return b;
    }
    return nullptr;
}

QStringList RibbonBar::shownTitles() const
{
    QStringList titles;
    for (int i = 0; i < layout_->count(); ++i) {
        // Spacings have no widget, and the strip and the slot are no RibbonButton, so the cast
        // skips them. isHidden() is true only for a button hidden on purpose, so the titles are
        // right even before the window shows.
        if (auto* b = qobject_cast<RibbonButton*>(layout_->itemAt(i)->widget()); b && !b->isHidden())
            titles.append(b->title());
    }
    return titles;
}

void RibbonBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor window = palette().color(QPalette::Window);
    // Sets the bar slightly apart from the window: a dark grey of 50 becomes about 56, a light one
    // of 240 about 233.
    p.fillRect(rect(), Brand::isDark(palette()) ? window.lighter(112) : window.darker(103));
}

} // namespace kol
