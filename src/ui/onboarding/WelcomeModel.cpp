/*
 * Holds the texts of the feature pages in one shared table and decides which step a navigation
 * control leads to. go() either refuses with false, leaving step and direction untouched, or sets
 * both and returns true, so a caller can rebuild its page only after a real move.
 */
#include "ui/onboarding/WelcomeModel.h"

#include "ui/brand/Brand.h"

namespace kol {

const QList<IntroPage>& WelcomeSteps::pages()
{
    // Built once, on the first call, so tr() gives the language in force at that moment and later
    // calls return the same list. The number of entries must equal featureCount(), because step n
    // shows entry n - 1.
    static const QList<IntroPage> table = [] {
        using Item = IntroPage::Item;
        return QList<IntroPage>{
            {QStringLiteral("terminal.fill"), IntroPage::Effect::bounce, StandardColour::blue(),
             tr("Vos fichiers et votre terminal, côte à côte"),
             tr("Chaque session SSH s'ouvre avec ses fichiers, sur la même connexion : une seule authentification."),
             {Item{QStringLiteral("folder.fill"), tr("Navigateur SFTP intégré"),
                   tr("Glissez des fichiers vers le gestionnaire de fichiers, ou déposez ceux de votre ordinateur sur le serveur.")},
              Item{QStringLiteral("doc.text.fill"), tr("Éditeur de code"),
                   tr("Double-cliquez sur un fichier distant : coloration, recherche, enregistrement sans quitter l'app.")},
              Item{QStringLiteral("rectangle.split.2x2.fill"), tr("Plusieurs terminaux à la fois"),
                   tr("En colonnes ou en grille, et MultiExec pour taper une commande dans tous.")}}},
            {QStringLiteral("gauge.with.dots.needle.67percent"), IntroPage::Effect::bounce, StandardColour::green(),
             tr("Vos serveurs sous contrôle"),
             tr("De quoi surveiller vos machines et protéger vos accès, sans outil supplémentaire."),
             {Item{QStringLiteral("chart.xyaxis.line"), tr("Monitoring en direct"),
                   tr("Processeur, mémoire, disques et réseau sous le terminal, pour les serveurs Linux et macOS.")},
              Item{QStringLiteral("key.fill"), tr("Clés SSH et mots de passe"),
                   tr("Gérez vos clés SSH ; vos mots de passe restent dans le trousseau de votre session.")},
              Item{QStringLiteral("point.3.connected.trianglepath.dotted"), tr("Tunnels et rebonds"),
                   tr("Tunnels locaux, distants ou SOCKS, hôtes de rebond et scanner réseau.")}}},
            {QStringLiteral("hourglass"), IntroPage::Effect::flip, StandardColour::orange(),
             tr("Un terminal qui vous fait gagner du temps"),
             tr("Les petits détails qui évitent de retaper dix fois la même chose."),
             {Item{QStringLiteral("text.cursor"), tr("Autocomplétion"),
                   tr("Suggestions d'après votre historique, acceptées d'une seule touche.")},
              Item{QStringLiteral("play.circle.fill"), tr("Macros"),
                   tr("Enregistrez une série de commandes et rejouez-la quand vous voulez.")},
              Item{QStringLiteral("paintpalette.fill"), tr("À votre goût"),
                   tr("9 thèmes, raccourcis personnalisables, reconnexion automatique en option.")}}},
        };
    }();
    return table;
}

QString WelcomeSteps::forwardTitle() const
{
    return step_ == featureCount() ? tr("Continuer") : tr("Suivant");
}

bool WelcomeSteps::go(Control control)
{
    // The choices page is the end of the road: no control leads out of it, not even back.
    if (!showsNavigation())
        return false;
    int target = step_;
    switch (control) {
    case Control::skip:
        target = choicesStep();
        break;
    case Control::back:
        // Step 0 has no page before it; returning here keeps step_ from reaching -1.
        if (!showsBack())
            return false;
        target = step_ - 1;
        break;
    case Control::next:
        target = step_ + 1;
        break;
    }
    // Compared before step_ is overwritten, or the direction would be lost. Skipping from 1 gives
    // target 4, so forward; going back from 2 gives 1, so not forward.
    forward_ = target > step_;
    step_ = target;
    return true;
}

} // namespace kol
