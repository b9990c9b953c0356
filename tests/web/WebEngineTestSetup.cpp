// QtWebEngine in a test program: these hold before the shared test main makes the application
// object, so they are set while the program's statics are built.
//  - As root, Chromium refuses to start its sandbox; the tests run without it (the application
//    never turns it off itself).
//  - The offscreen platform has no GPU: the pages are drawn in software.
//  - The engine wants OpenGL contexts shared from the start.
#include <QCoreApplication>
#include <QtGlobal>

namespace {

struct WebEngineTestSetup {
    WebEngineTestSetup()
    {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --use-gl=swiftshader --log-level=3");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
};

const WebEngineTestSetup setup;

} // namespace
