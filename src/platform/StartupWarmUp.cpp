#include "platform/StartupWarmUp.h"

#include "platform/LoadedLibrary.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <clocale>
#include <fontconfig/fontconfig.h>

namespace kol {

namespace {

void fontconfig()
{
    FcInit();
}

// Xlib reads its data for the locale (locale.alias, locale.dir, the locale's own file: a third of
// the application object's making) the first time the platform plugin sets a window title, which
// it does for a window of its own while it connects to the display. Read here, the plugin finds it
// ready: Xlib keeps it for the locale's name, locked for every thread. Opened rather than linked:
// the platform plugin loads the same library.
void xlibLocale()
{
    LoadedLibrary xlib("libX11.so.6");
    int (*supportsLocale)() = nullptr;
    xlib.find(supportsLocale, "XSupportsLocale");
    if (supportsLocale)
        supportsLocale();
}

void afterApplication()
{
    (void)QFontDatabase::families();
    // The fonts that stand in for the interface's where it lacks a glyph: sorted by fontconfig
    // once per family, kept for every thread, first asked by the menu bar's first measure.
    (void)QFontMetricsF(QGuiApplication::font()).height();
    // Bytes of no known format: to tell, the reader asks every plugin, which loads them all.
    QByteArray unknown(64, 'x');
    QBuffer device(&unknown);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    (void)reader.format();
}

} // namespace

StartupWarmUp::StartupWarmUp(Kind kind)
{
    if (kind == Kind::afterApplication) {
        workers_.emplace_back(afterApplication);
        return;
    }
    // The locale the application object sets first, set before any thread starts, so that what
    // is read ahead is read for it.
    std::setlocale(LC_ALL, "");
    workers_.emplace_back(fontconfig);
    workers_.emplace_back(xlibLocale);
}

StartupWarmUp::~StartupWarmUp()
{
    for (std::thread& worker : workers_)
        worker.join();
}

} // namespace kol
