#pragma once
// The credits tab of the settings window: a segmented picker of the four pages ("À propos",
// "Licence", "Sécurité", "Composants") over the page it selects. The picker and the page follow
// the router both ways, so the menu, the palette and the about page's buttons land on the page
// they name. Each change of page makes the page anew.

#include <QWidget>
#include <functional>

#include "model/LegalPage.h"

class QButtonGroup;
class QVBoxLayout;

namespace kol {

class Pasteboard;
class SettingsRouter;

class CreditsSettingsView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        QString licences;                              // the Licenses folder
        Pasteboard* pasteboard = nullptr;              // the system clipboard when none
        std::function<void(const QString&)> reveal;    // shows a file in the file manager
        static Services system();
    };

    CreditsSettingsView(SettingsRouter& router, Services services = Services::system(), QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    LegalPage shownPage() const { return shown_; }

private:
    void showPage(LegalPage page);

    SettingsRouter& router_;
    Services services_;
    QButtonGroup* picker_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* page_ = nullptr;
    LegalPage shown_ = LegalPage::about;
};

} // namespace kol
