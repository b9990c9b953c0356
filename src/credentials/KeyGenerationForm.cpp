/*
 * Holds what the user chose for a new SSH key and turns it into a plan: a script to run in a
 * terminal, a key made in the background, or a refusal with its text in error. The public fields
 * may be edited freely between calls, and plan() reads them afresh each time. The key store judges
 * names and builds the scripts; nothing here creates a key.
 */
#include "credentials/KeyGenerationForm.h"

#include "credentials/KeyListing.h"
#include "credentials/OwnerPasswordCheck.h"
#include "model/Text.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace kol {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("GenerateKeySheet", text); }
} // namespace

// The store is kept by reference and must outlive the form.
KeyGenerationForm::KeyGenerationForm(const SSHKeyStore& store, std::optional<QString> securityKeyModule)
    : fileName(KeyGeneration::defaultFileName(KeyGenerationType::ed25519)), comment(defaultComment()), store_(store),
      module_(std::move(securityKeyModule))
{
}

QString KeyGenerationForm::defaultComment()
{
    QString user = PamPasswordCheck::sessionUserName();
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    return user + QLatin1Char('@') + host;
}

QList<KeyGenerationType> KeyGenerationForm::offered() const { return KeyGeneration::offered(module_); }

void KeyGenerationForm::setType(KeyGenerationType type)
{
    if (type == type_)
        return;
    // Compared with the default of the old type, so this must come before type_ changes. A name
    // the user typed differs from that default and is kept.
    if (fileName == KeyGeneration::defaultFileName(type_))
        fileName = KeyGeneration::defaultFileName(type);
    type_ = type;
}

bool KeyGenerationForm::isFree(const QString& name) const
{
    try {
        // Called for its exception alone: path() throws KeyError for a name it refuses, and the
        // returned path is dropped.
        store_.path(name);
        return true;
    } catch (const KeyError&) {
        return false;
    }
}

void KeyGenerationForm::suggestFreeName()
{
    if (isFree(fileName))
        return;
    const QString base = KeyGeneration::defaultFileName(type_);
    for (int n = 2; n <= 49; ++n) {
        fileName = base + QLatin1Char('_') + QString::number(n);
        if (isFree(fileName))
            return;
    }
}

bool KeyGenerationForm::canCreate() const { return !working && !Text::trimmedWhitespace(fileName).isEmpty(); }

KeyGenerationForm::Plan KeyGenerationForm::plan()
{
    error.reset();
    Plan p;
    p.fileName = Text::trimmedWhitespace(fileName);
    p.comment = Text::trimmedWhitespace(comment);
    try {
        // Tested before the passphrase choice, so a security key goes to a terminal whatever
        // protectedByPassphrase says.
        if (KeyGeneration::isSecurityKey(type_)) {
            if (!module_) {
                error = tr("Le module des clés de sécurité physiques est absent de cette version de Kolvenmark.");
                return p;
            }
            p.command = store_.securityKeyCommand(p.fileName, p.comment, resident, requirePIN, *module_);
        } else if (!protectedByPassphrase) {
            store_.path(p.fileName); // a refused name is told before anything starts
            p.road = Road::background;
            return p;
        } else {
            p.command = store_.generationCommand(type_, p.fileName, p.comment);
        }
    } catch (const Error& e) {
        error = e.message();
        return p;
    }
    // Reached once a script has been built; every refusal above returns earlier with the road
    // still at none.
    p.road = Road::terminal;
    p.title = tr("Générer ") + p.fileName;
    return p;
}

QString KeyGenerationForm::locationText() const
{
    return tr("Le fichier est créé dans ") + KeyListing::displayPath(store_.directory(), store_.directory())
        + tr(". Une clé existante n'est jamais écrasée.");
}

} // namespace kol
