#include "platform/StartupWarmUp.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <fontconfig/fontconfig.h>

namespace kol {

namespace {

void readFontConfiguration()
{
    FcInit();
}

void loadImageFormats()
{
    // Bytes of no known format: to tell, the reader asks every plugin, which loads them all.
    QByteArray unknown(64, 'x');
    QBuffer device(&unknown);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    (void)reader.format();
}

} // namespace

StartupWarmUp::StartupWarmUp(Kind kind)
    : worker_(kind == Kind::fonts ? readFontConfiguration : loadImageFormats)
{
}

StartupWarmUp::~StartupWarmUp()
{
    worker_.join();
}

} // namespace kol
