#pragma once
// The application speaks French whatever the system's locale (C, English…): Qt's own texts (file
// dialogs, standard buttons, context menus of text fields) and the dates and numbers Qt writes
// follow it, or a French window would show "Folder" and "Dec 18".

#include <QCoreApplication>

namespace kol::FrenchLocale {

// Makes French (France) the default locale and installs Qt's French translations into `app`.
// False when Qt's translations are not installed (the texts stay as Qt wrote them).
bool install(QCoreApplication& app);

} // namespace kol::FrenchLocale
