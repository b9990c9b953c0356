#pragma once
#include <QString>

class QWidget;

namespace kol::test {

// Saves the widget as build/screenshots/<name>.png; returns the path, empty on failure.
QString saveScreenshot(QWidget* widget, const QString& name);
// The folder of the build (for screenshots and test data written by the build).
QString buildDir();
// The folder of the sources.
QString sourceDir();

} // namespace kol::test
