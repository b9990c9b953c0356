#include "web/WebEngine.h"

#include "launch/ExternalLauncher.h"
#include "platform/Error.h"
#include "platform/FileManager.h"
#include "platform/PlatformDirs.h"
#include "platform/PluginModule.h"
#include "platform/Quarantine.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <unistd.h>

QT_BEGIN_NAMESPACE
// Qt's own hook for the context every OpenGL user of the application shares; the engine reads it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace kol::WebEngine {

namespace {

QOpenGLContext* sharedContext = nullptr;

void dropSharedContext()
{
    if (QOpenGLContext::globalShareContext() == sharedContext)
        qt_gl_set_global_share_context(nullptr);
    delete sharedContext;
    sharedContext = nullptr;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("WebEngine", text);
}

// What Qt::AA_ShareOpenGLContexts makes when it is set before the application object: made now,
// before the engine's libraries are loaded (they look for it as they load) and before any OpenGL
// context exists. Making it at start would load the OpenGL drivers into every run.
void prepareSharedContext()
{
    if (QOpenGLContext::globalShareContext() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    sharedContext = new QOpenGLContext;
    sharedContext->setFormat(QSurfaceFormat::defaultFormat());
    sharedContext->create();
    qt_gl_set_global_share_context(sharedContext);
    qAddPostRoutine(dropSharedContext);
    // For the views that look at the attribute rather than at the context. Qt warns that it is set
    // late, which is what the engine itself does when it is started after the application object;
    // the warning is left out of the user's log.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previous);
}

// Whether the engine was told to run without its sandbox, as Qt's engine reads it.
bool sandboxTurnedOff()
{
    return qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")
        || qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox"))
        || QCoreApplication::arguments().contains(QLatin1String("--no-sandbox"));
}

// Under root the engine refuses to start its sandbox and ends the whole process, tabs and all; it
// runs there only when the sandbox was turned off on purpose. Otherwise, what the engine needs is
// made ready before it loads.
QString prepare()
{
    if (::geteuid() == 0 && !sandboxTurnedOff())
        return tr("Le navigateur intégré ne s'ouvre pas sous le compte root : son moteur l'interdit pour "
                  "protéger le système. Ouvrez Kolvenmark sous votre compte habituel pour afficher les pages web.");
    prepareSharedContext();
    return {};
}

} // namespace

WebBrowserHost host()
{
    WebBrowserHost host;
    host.address = [](const QString& typed) { return ExternalLauncher::webAddress(typed); };
    host.openOutside = [](const QUrl& url) {
        try {
            ExternalLauncher::openURL(url);
            return true;
        } catch (const Error&) {
            return false;
        }
    };
    host.reveal = [](const QString& path) { revealInFileManager(path); };
    host.markDownloaded = [](const QString& path, const QUrl& origin) { Quarantine::mark(path, origin); };
    host.dataFolder = PlatformDirs::applicationData();
    host.cacheFolder = PlatformDirs::caches();
    return host;
}

QString modulePath()
{
    return PluginModule::beside(QStringLiteral("kolvenmark-web.so"));
}

Loaded load(const QString& path)
{
    const PluginModule::Texts texts{
        tr("Le module du navigateur intégré est introuvable : %1\nRéinstallez Kolvenmark pour afficher les pages web."),
        tr("Le module du navigateur intégré (%1) n'a pas pu être chargé : %2"),
        tr("Le module du navigateur intégré (%1) ne convient pas à cette version de Kolvenmark.")};
    const auto module = PluginModule::openAs<WebEngineFactory>(path, texts, prepare);
    return {module.instance, module.error};
}

} // namespace kol::WebEngine
