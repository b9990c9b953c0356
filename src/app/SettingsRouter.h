#pragma once
// Which tab of the settings window is shown, and which page its credits tab shows. The window and
// the credits tab follow it; the menus, the ribbon and the command palette write it to open the
// window on a given tab or page. Nothing is saved: every start shows the general tab and "À propos".

#include "model/LegalPage.h"

#include <QList>
#include <QObject>

namespace kol {

class SettingsRouter : public QObject {
    Q_OBJECT
public:
    // Tab numbers: identities of the tabs, not positions.
    enum Tab { ssh = 0, terminal = 1, editor = 2, shortcuts = 3, general = 4, credits = 5, sync = 6 };

    explicit SettingsRouter(QObject* parent = nullptr);
    // The one router of the application, made on first use.
    static SettingsRouter& shared();
    // The order the window shows its tabs in: Général, Terminal, SSH, Éditeur, Raccourcis,
    // Synchronisation, Crédits.
    static const QList<int>& pageOrder();

    int tab() const { return tab_; }
    LegalPage creditsPage() const { return creditsPage_; }
    void setTab(int tab);
    void setCreditsPage(LegalPage page);

    // Selects the tab, then asks for the window (made once; brought forward when it is open).
    void open(int tab);
    // Selects the page of the credits tab, then that tab, then asks for the window.
    void open(LegalPage page);
    // Asks for the window on whatever tab it shows.
    void show();

Q_SIGNALS:
    void tabChanged(int tab);
    void creditsPageChanged(kol::LegalPage page);
    void windowRequested();

private:
    int tab_ = general;
    LegalPage creditsPage_ = LegalPage::about;
};

} // namespace kol
