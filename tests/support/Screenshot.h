#pragma once
#include "peers/CheckoutPaths.h"

#include <QString>

class QWidget;

namespace kol::test {

// Saves the widget as build/screenshots/<name>.png; returns the path, empty on failure.
QString saveScreenshot(QWidget* widget, const QString& name);

} // namespace kol::test
