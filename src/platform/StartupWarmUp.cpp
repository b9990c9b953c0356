#include "platform/StartupWarmUp.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontDatabase>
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
