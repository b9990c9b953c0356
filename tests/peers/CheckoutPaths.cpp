/*
 * Turns the compiled-in folder macros into strings and joins program paths to the build folder.
 */
#include "peers/CheckoutPaths.h"

namespace kol::test {

QString buildDir() { return QStringLiteral(KOL_BUILD_DIR); }
QString sourceDir() { return QStringLiteral(KOL_SOURCE_DIR); }
QString builtProgram(const char* pathInBuild) { return buildDir() + QLatin1Char('/') + QString::fromUtf8(pathInBuild); }

} // namespace kol::test
