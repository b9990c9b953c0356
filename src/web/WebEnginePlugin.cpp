// The web engine module's entry: the program loads this file at its first web tab and makes each
// tab's browser through it.
#include "web/BrowserController.h"
#include "web/WebBrowser.h"

#include <QQuickWindow>

namespace kol {

class WebEnginePlugin : public QObject, public WebEngineFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KOL_WEB_ENGINE_IID)
    Q_INTERFACES(kol::WebEngineFactory)

public:
    WebEnginePlugin()
    {
        // What the engine chooses for itself when it is linked into a program: its views are drawn
        // by Qt Quick over OpenGL unless another interface was asked for. No Qt Quick window
        // exists yet, so the choice still counts.
        const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
        if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan)
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    }

    std::unique_ptr<WebBrowser> makeBrowser(WebBrowserHost host) override
    {
        return std::make_unique<BrowserController>(std::move(host));
    }
};

} // namespace kol

#include "WebEnginePlugin.moc"
