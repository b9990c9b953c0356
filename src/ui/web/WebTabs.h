#pragma once
// Web tabs in the application: the page each web tab holds (its browser controller), the tab view
// built for it, and the questions of its pages asked as dialogs through the window's presenter.

#include "app/TabParts.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace kol {

class AppState;
class BrowserController;
class OpenTab;
struct BrowserAsks;
struct TabViews;

// The page of a web tab, as the application state holds it.
class WebTabPage : public TabWebPage {
    Q_OBJECT
public:
    WebTabPage();
    ~WebTabPage() override;
    BrowserController& controller() const { return *controller_; }
    void load(const QString& text) override;
    void stop() override;
    double zoom() const override;
    void setZoom(double zoom) override;

private:
    std::unique_ptr<BrowserController> controller_;
};

namespace WebTabs {

using Present = std::function<void(QDialog*)>;

// Shows the dialog through `present` (or as a window-modal dialog) and waits for its answer.
int ask(const Present& present, QDialog* dialog);

// The questions of a page as dialogs over `anchor`'s window.
BrowserAsks dialogAsks(QWidget* anchor, Present present);

// Web sessions open in tabs whose view is the browser tab view.
void install(AppState& state, TabViews& views, Present present);

} // namespace WebTabs

} // namespace kol
