#pragma once
// The legal texts of the credits tab: the product's terms and the components' licence texts, read
// from the Licenses folder that ships beside the program (share/kolvenmark/Licenses next to bin/),
// and the security and privacy statement.

#include <QString>
#include <QStringList>
#include <optional>

namespace kol::LegalText {

// <program folder>/../share/kolvenmark/Licenses.
QString folder();
// "Texte de licence introuvable dans cette version."
QString missingText();

// <name>.txt of the folder as UTF-8 without the white space and line ends at either end; the
// missing text when the file is absent, unreadable or not UTF-8.
QString load(const QString& name, const QString& licences = folder());

// The product's terms: LICENCE when the first localization is French ("fr", "fr_FR", "fr-CA"),
// else (an empty list too) LICENCE-en.
QString licence(const QStringList& localizations, const QString& licences);
// For the application's own localizations (French only).
QString licence(const QString& licences = folder());

// The security and privacy statement, written once on first use.
const QString& security();

// The notices file of the folder, when it is there.
std::optional<QString> noticesPath(const QString& licences = folder());

} // namespace kol::LegalText
