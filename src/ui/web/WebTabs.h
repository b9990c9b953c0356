#pragma once
// Web tabs in the application: the page each web tab holds (its browser, made by the web engine
// module), the tab view built for it, and the questions of its pages asked as dialogs through the
// window's presenter. A tab whose engine could not be loaded says why instead of showing a page.

#include "app/TabParts.h"
#include "web/WebEngine.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace kol {

class AppState;
class OpenTab;
struct TabViews;

// The page of a web tab, as the application state holds it.
class WebTabPage : public TabWebPage {
    Q_OBJECT
public:
    // The browser made by the engine; without an engine, the page keeps the engine's error.
    explicit WebTabPage(const WebEngine::Loaded& engine);
    ~WebTabPage() override;
    // None when the engine could not be loaded.
    WebBrowser* browser() const { return browser_.get(); }
    const QString& engineError() const { return engineError_; }
    void load(const QString& text) override;
    void stop() override;
    double zoom() const override;
    void setZoom(double zoom) override;

private:
    std::unique_ptr<WebBrowser> browser_;
    QString engineError_;
};

namespace WebTabs {

using Present = std::function<void(QDialog*)>;

// Shows the dialog through `present` (or as a window-modal dialog) and waits for its answer.
int ask(const Present& present, QDialog* dialog);

// The questions of a page as dialogs over `anchor`'s window.
BrowserAsks dialogAsks(QWidget* anchor, Present present);

// Web sessions open in tabs whose view is the browser tab view; their browsers come from the
// engine `engine` gives, asked at the first web tab (the module beside the program by default).
void install(AppState& state, TabViews& views, Present present,
             std::function<WebEngine::Loaded()> engine = WebEngine::shared);

} // namespace WebTabs

} // namespace kol
