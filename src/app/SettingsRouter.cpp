/*
 * Keeps the selected settings tab and credits page and signals real changes only. Both ways to
 * open the window end in a request that is sent even when the selection stays the same.
 */
#include "app/SettingsRouter.h"

namespace kol {

SettingsRouter::SettingsRouter(QObject* parent) : QObject(parent) {}

SettingsRouter& SettingsRouter::shared()
{
    // Never deleted, so the reference stays valid even while the program is exiting.
    static SettingsRouter* router = new SettingsRouter;
    return *router;
}

const QList<int>& SettingsRouter::pageOrder()
{
    static const QList<int> order = {general, terminal, ssh, editor, shortcuts, sync, credits};
    return order;
}

void SettingsRouter::setTab(int tab)
{
    if (tab == tab_)
        return;
    // Stored before the signal, so a slot that reads tab() sees the new value.
    tab_ = tab;
    Q_EMIT tabChanged(tab);
}

void SettingsRouter::setCreditsPage(LegalPage page)
{
    if (page == creditsPage_)
        return;
    creditsPage_ = page;
    Q_EMIT creditsPageChanged(page);
}

void SettingsRouter::open(int tab)
{
    setTab(tab);
    show();
}

void SettingsRouter::open(LegalPage page)
{
    // The page first: an open window shows the credits tab already on it.
    setCreditsPage(page);
    setTab(credits);
    show();
}

void SettingsRouter::show() { Q_EMIT windowRequested(); }

} // namespace kol
