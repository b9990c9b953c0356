#include "platform/StartupWarmUp.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <fontconfig/fontconfig.h>

namespace kol {

namespace {

void beforeApplication()
{
    FcInit();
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
    : worker_(kind == Kind::beforeApplication ? beforeApplication : afterApplication)
{
}

StartupWarmUp::~StartupWarmUp()
{
    worker_.join();
}

} // namespace kol
