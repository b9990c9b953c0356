#pragma once
// The four pages of the credits tab of the settings window, in the order of its page picker.

#include "model/EnumText.h"

#include <QString>

namespace kol {

enum class LegalPage { about, license, security, credits };
// The raw value is also the page's identifier: "about", "license", "security", "credits".
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<LegalPage>>& enumRows(LegalPage);
// The title of the page picker: "À propos", "Licence", "Sécurité", "Composants".
QString shortTitle(LegalPage page);

} // namespace kol
