/*
 * Supplies the fixed data behind the palette's items: group titles, names of actions, the text
 * form of ids and the settings entries. Titles and subtitles are looked up in the "Palette"
 * translation context at each call, so they follow the translators installed at that moment, while
 * action names and ids stay untranslated. Action names are converted both ways through one table
 * indexed by the enum.
 */
#include "palette/PaletteItem.h"

#include <QCoreApplication>

namespace kol {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Palette", text);
}

// The position is the value of PaletteAction, so the order has to follow the enum: importRDP is 3
// and finds the fourth name. An action added to the enum needs its name at the same place here, or
// toString reads a wrong entry or runs past the end.
const char* const actionNames[] = {"newSession",    "importMobaXterm", "importTermius", "importRDP",
                                   "importArchive", "exportSessions",  "toggleSplit",   "toggleSidebar",
                                   "home",          "shortcutsHelp",   "checkUpdates"};

} // namespace

QString title(PaletteGroup group)
{
    switch (group) {
    case PaletteGroup::sessions:
        return tr("Sessions");
    case PaletteGroup::actions:
        return tr("Actions");
    case PaletteGroup::settings:
        return tr("Réglages");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

QString toString(PaletteAction action)
{
    return QString::fromLatin1(actionNames[int(action)]);
}

// The comparison is exact, case included: "home" gives PaletteAction::home, "Home" gives nullopt.
std::optional<PaletteAction> paletteActionFromString(const QString& name)
{
    for (int i = 0; i < int(std::size(actionNames)); ++i) {
        if (name == QLatin1String(actionNames[i]))
            return PaletteAction(i);
    }
    return std::nullopt;
}

QString paletteIdentifier(const QUuid& id)
{
    // QUuid writes its hexadecimal digits in lower case, hence the toUpper.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QList<PaletteItem> paletteSettingsItems()
{
    struct Row {
        const char* id;
        const char* title;
        const char* subtitle;
        const char* symbol;
        PaletteSettingsPage page;
        QStringList keywords;
    };
    // Titles and subtitles are source texts for tr, whereas the keywords are used as written and
    // therefore list French and English words side by side.
    const Row rows[] = {
        {"ssh", "SSH", "Agent SSH, clés, transfert de l'agent", "key.fill", PaletteSettingsPage::ofTab(0),
         {"agent", "clés", "keys", "xquartz", "forwarding"}},
        {"terminal", "Terminal", "Thème, police, taille, suggestions de commandes", "apple.terminal",
         PaletteSettingsPage::ofTab(1),
         {"thème", "theme", "couleurs", "police", "font", "taille", "suggestions", "historique", "history"}},
        {"editor", "Éditeur", "Options de l'éditeur de texte", "doc.text", PaletteSettingsPage::ofTab(2),
         {"texte", "editor", "coloration", "indentation"}},
        {"shortcuts", "Raccourcis", "Changer les raccourcis clavier", "keyboard", PaletteSettingsPage::ofTab(3),
         {"clavier", "keyboard", "shortcuts", "touches", "palette"}},
        {"general", "Général", "Apparence, mises à jour, connexions, sessions", "gearshape",
         PaletteSettingsPage::ofTab(4),
         {"liquid glass", "mises à jour", "connexions", "reconnexion", "navigateur sftp", "monitoring", "onglets",
          "lancement", "general", "updates"}},
        {"about", "À propos", "Crédits", "info.circle", PaletteSettingsPage::ofCredits(LegalPage::about),
         {"version", "crédits", "about"}},
        {"license", "Licence", "Crédits", "doc.plaintext", PaletteSettingsPage::ofCredits(LegalPage::license),
         {"licence", "conditions", "license"}},
        {"security", "Sécurité et confidentialité", "Crédits", "lock.shield",
         PaletteSettingsPage::ofCredits(LegalPage::security),
         {"sécurité", "confidentialité", "données", "security", "privacy"}},
        {"components", "Composants et licences tierces", "Crédits", "shippingbox",
         PaletteSettingsPage::ofCredits(LegalPage::credits), {"composants", "licences", "tiers", "components"}},
    };
    QList<PaletteItem> items;
    for (const Row& row : rows) {
        PaletteItem item;
        // The prefix gives ids such as "settings:ssh". PaletteModel finds the selected row by id
        // alone, so ids have to differ across groups too.
        item.id = QStringLiteral("settings:") + QLatin1String(row.id);
        item.group = PaletteGroup::settings;
        item.command = PaletteCommand::ofSettings(row.page);
        item.title = tr(row.title);
        item.subtitle = tr(row.subtitle);
        item.trailing = tr("Réglages");
        item.symbol = QString::fromLatin1(row.symbol);
        item.tint = QStringLiteral("gray");
        item.keywords = row.keywords;
        items.append(item);
    }
    return items;
}

} // namespace kol
