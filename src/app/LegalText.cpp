/*
 * Supplies the licence and security texts from two kinds of source. Licence files are read from
 * disk on request: their folder is a parameter, folder() computes the installed place, and load
 * turns a failure into a sentence that can be displayed. The security page is built in memory on
 * first use, from a translated template filled with this machine's paths and the replaceable
 * components. Both licence functions end in load, while noticesPath only hands out a path and
 * leaves the reading to its caller.
 */
#include "app/LegalText.h"

#include "app/FeedbackLinks.h"
#include "app/ThirdPartyComponent.h"
#include "model/Text.h"
#include "platform/PlatformDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

namespace kol::LegalText {

namespace {

// The context and the French literal together form the lookup key, so editing a literal detaches
// it from its translation. When none is found, the French text itself comes back.
QString tr(const char* text) { return QCoreApplication::translate("LegalText", text); }

// A path under the home folder written the way a user types it.
QString homeRelative(const QString& path)
{
    const QString home = QDir::homePath();
    // The slash in the prefix test keeps a sibling folder from matching. With a home of /home/ana
    // (9 characters), /home/ana/.cache becomes ~ plus mid(9), so ~/.cache, and the home itself
    // becomes ~, while /home/anatole/x stays as it is. An empty home is ruled out first, since the
    // prefix would shrink to a bare slash and match every absolute path.
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace

QString folder()
{
    // Goes from the executable's folder to the share tree beside it, so the install prefix can
    // vary: /usr/bin gives /usr/share/kolvenmark/Licenses. cleanPath removes the .. as text,
    // without looking at the disk, so the folder may not exist; load and noticesPath handle that.
    // The application object must exist before this is called.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kolvenmark/Licenses"));
}

// Returned by load in place of a licence. A caller that has to tell a failure apart can only
// compare with this text.
QString missingText() { return tr("Texte de licence introuvable dans cette version."); }

// Gives the whole text or missingText, never a partial or garbled text. An empty but readable file
// is no failure and yields an empty string.
QString load(const QString& name, const QString& licences)
{
    // The name is joined as given and .txt is added here, so callers pass a bare base name such as
    // LICENCE-en. Constructing the QFile touches nothing on disk.
    QFile file(licences + QLatin1Char('/') + name + QStringLiteral(".txt"));
    // The folder is tested before open is called: with an empty one the path would be
    // /LICENCE.txt, an unrelated file at the root of the filesystem.
    if (licences.isEmpty() || !file.open(QIODevice::ReadOnly))
        return missingText();
    const QByteArray bytes = file.readAll();
    // readAll has no failure value of its own and may return only what it got before an error.
    // This test separates a broken read from a short file.
    if (file.error() != QFileDevice::NoError)
        return missingText();
    // Stateless makes a sequence cut off at the end of the data an error. By default the decoder
    // would hold the incomplete bytes for a next call, and a file truncated in the middle of an
    // accented letter would pass.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy object, and the bytes are converted when it becomes a QString. The
    // explicit type matters: with auto, hasError would be asked before anything was decoded.
    const QString text = decoder.decode(bytes);
    // Invalid bytes do not stop the conversion, they only set this flag. A file saved as Latin-1,
    // where é is the single byte E9, is refused here instead of being shown with replacement
    // characters.
    if (decoder.hasError())
        return missingText();
    return Text::trimmedWhitespaceAndNewlines(text);
}

// Only the first entry decides: {en, fr} gives the English file although French is listed, and so
// does an empty list. If the chosen file is missing, the other language is not tried.
QString licence(const QStringList& localizations, const QString& licences)
{
    // The list is tested before first(), which needs an entry. The two section calls cut at the
    // first underscore and the first hyphen, so fr, fr_CA and fr-BE all leave fr. Comparing the
    // whole language part keeps fry from counting as French, as a prefix test would not. The
    // comparison is case-sensitive.
    const bool french = !localizations.isEmpty()
                        && localizations.first().section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0)
                               == QLatin1String("fr");
    return load(french ? QStringLiteral("LICENCE") : QStringLiteral("LICENCE-en"), licences);
}

// Always the French text, whatever the user's languages are; the braces build a one-entry list for
// the function above.
QString licence(const QString& licences) { return licence({QStringLiteral("fr")}, licences); }

// Checks that the file is there but does not open it, so a file without read permission still gets
// its path returned.
std::optional<QString> noticesPath(const QString& licences)
{
    // An empty folder would otherwise lead to a file at the filesystem root.
    if (licences.isEmpty())
        return std::nullopt;
    const QString path = licences + QStringLiteral("/THIRD-PARTY-NOTICES.txt");
    // isFile is false for a missing path and for a directory of that name; a symbolic link is
    // judged by its target.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

// The reference stays valid until static objects are destroyed at exit, so callers need no copy of
// this long text.
const QString& security()
{
    // The lambda runs on the first call only, and concurrent first calls wait for that one
    // initialisation. What it reads is frozen then: translation, paths and component names. A
    // translator must therefore be installed before the first call, as a later one does not change
    // the page.
    static const QString text = [] {
        // Joined further down as a French enumeration: A, B and C become "A, B et C", a single
        // name stands alone, and an empty list gives an empty string. The size test there also
        // protects last(), which needs an entry.
        const QStringList replaceable = ThirdPartyComponent::replaceable();
        // The adjacent literals form one string before tr sees them, so a change to any line
        // changes the lookup key of the whole page. A single arg call fills %1 to %6 in this
        // order: data, settings, caches, replaceable components, download folder, releases
        // address. Filling them at once leaves a percent sign and digit inside a path alone, where
        // chained calls would take them for a marker. A translation must keep all six markers.
        return tr(
                   "CE QUE KOLVENMARK FAIT, ET NE FAIT PAS\n"
                   "\n"
                   "• Aucun suivi. Pas de compte, pas de statistiques d'usage, pas de publicité. Kolvenmark ne contacte "
                   "le site de son auteur que dans ces cas : le compteur d'installations, envoyé une seule fois au tout "
                   "premier lancement et qui ne porte que le numéro de version (aucun identifiant, aucun nom de "
                   "machine ; le site ne garde que le total par jour et par version) ; la liste des versions, lue à "
                   "chaque lancement et par « Rechercher les mises à jour… » du menu Aide ; la synchronisation "
                   "facultative entre vos ordinateurs et le partage en équipe, qui passent par le relais de l'auteur. "
                   "Quand vous avez rejoint une équipe, ses dossiers partagés sont relus sur le relais toutes les "
                   "30 secondes, et une invitation en attente y est consultée toutes les 5 secondes.\n"
                   "\n"
                   "• Synchronisation (facultative). Vos sessions, identifiants et réglages sont chiffrés sur vos "
                   "appareils avant de partir (XChaCha20-Poly1305, clé que seuls vos appareils possèdent). Ils "
                   "transitent par le serveur de l'auteur, qui ne peut ni les lire ni les modifier sans que cela se "
                   "voie, et qui efface chaque fichier au plus tard 365 jours après sa dernière écriture. Le serveur "
                   "voit la taille et la date des fichiers, le nombre d'appareils et l'adresse IP de la requête, jamais "
                   "un nom de serveur, une session ou un mot de passe. Il n'y a pas de compte : la boîte et le droit "
                   "d'y écrire sont dérivés de la clé de synchronisation. Sans la clé et sans vos appareils, personne "
                   "ne peut récupérer vos données.\n"
                   "\n"
                   "• Mises à jour. La liste des versions est une requête sans information sur votre ordinateur. Elle "
                   "est lue à chaque lancement, même si vous désactivez les propositions de mise à jour : l'auteur peut "
                   "y déclarer une version périmée (faille de sécurité, par exemple), et l'app demande alors de la "
                   "mettre à jour avant de continuer. La liste est signée (Ed25519) : une liste modifiée en route est "
                   "refusée. Rien n'est téléchargé sans votre accord ; l'archive téléchargée est vérifiée (empreinte "
                   "SHA-256 donnée par la liste signée) puis laissée dans votre dossier Téléchargements. Kolvenmark ne "
                   "se remplace pas lui-même : vous installez la nouvelle version avec les outils de votre système.\n"
                   "\n"
                   "• Vos connexions. Toutes les autres sont celles que vous ouvrez, directement de cet ordinateur, "
                   "sans relais : vos serveurs (SSH, SFTP, FTP, S3, RDP, VNC…), les pages ouvertes dans le navigateur "
                   "intégré, le paquet Wake-on-LAN que vous envoyez et l'analyse du réseau local quand vous la "
                   "lancez.\n"
                   "\n"
                   "• Mots de passe dans le Service Secret. Les mots de passe enregistrés sont rangés dans un seul "
                   "élément du Service Secret de votre bureau (GNOME Keyring, KWallet, KeePassXC), jamais dans un "
                   "fichier ; les afficher ou les copier demande le mot de passe de votre session, vérifié par PAM, et "
                   "l'accès est refusé quand il ne peut pas être vérifié. L'export .kolvenmark ne contient aucun mot "
                   "de passe. L'historique des commandes n'enregistre pas celles qui contiennent un mot de passe ou un jeton, ni celles qui "
                   "commencent par une espace.\n"
                   "\n"
                   "• SSH et SFTP par OpenSSH. Kolvenmark lance l'OpenSSH du système (/usr/bin/ssh et /usr/bin/sftp) : "
                   "ses algorithmes, vos clés et votre ~/.ssh/config s'appliquent. Vos clés restent dans votre agent "
                   "SSH (ssh-agent, GNOME Keyring, Bitwarden…) ou dans ~/.ssh, comme dans un terminal. Les tunnels "
                   "tournent en arrière-plan et s'authentifient par clé ou par l'agent ; quand vous enregistrez un mot "
                   "de passe pour un tunnel, ssh le demande à Kolvenmark par son programme d'aide (kolvenmark-askpass), "
                   "sur une prise Unix privée qui ne répond qu'au ssh de ce tunnel.\n"
                   "\n"
                   "• S3. Les requêtes sont signées (AWS Signature V4) avec votre clé secrète, qui n'est jamais écrite "
                   "dans un fichier ; elles passent en HTTPS par défaut, et aucune redirection n'est suivie. Un "
                   "certificat non reconnu (NAS, MinIO local) n'est retenu qu'après votre accord, empreinte à l'appui, "
                   "et son changement est signalé. Un lien présigné donne accès à un fichier à quiconque le possède, "
                   "jusqu'à son expiration.\n"
                   "\n"
                   "• FTP. Le FTP simple n'est pas chiffré, c'est une limite du protocole : préférez SFTP ou FTPS (TLS "
                   "explicite).\n"
                   "\n"
                   "• RDP. Le client est FreeRDP, la bibliothèque de votre système. TLS et NLA sont utilisés par "
                   "défaut ; le chiffrement RDP classique, interceptable, n'est proposé que pour les très anciens "
                   "serveurs, par une option désactivée par défaut. Le certificat du serveur est vérifié par empreinte, "
                   "et son changement est signalé. Le mot de passe de la passerelle RD est rangé à part dans le Service "
                   "Secret.\n"
                   "\n"
                   "• RDP : ce que la session partage. Par défaut, le presse-papiers et le son joué sur cet ordinateur. "
                   "Vos dossiers (seulement ceux que vous choisissez), les imprimantes et les cartes à puce sont "
                   "désactivés par défaut. Ni micro, ni caméra, ni USB, ni ports série. Tant que le presse-papiers est "
                   "partagé, le serveur peut lire ce que vous copiez sur cet ordinateur, comme avec tout client RDP : "
                   "désactivez-le pour un serveur auquel vous ne faites pas confiance. Les fichiers reçus de Windows "
                   "(128 Mo et 500 éléments au plus) sont écrits dans un dossier privé, vidé à la copie suivante, avec "
                   "des noms assainis ; un fichier que vous copiez ici n'est lu que dans la liste que vous avez copiée, "
                   "jamais d'après un chemin donné par le serveur.\n"
                   "\n"
                   "• Capture du réseau. tcpdump est lancé avec les droits d'administrateur par pkexec, après votre mot "
                   "de passe, par un script dont chaque valeur (carte réseau, filtre) est vérifiée. La capture s'arrête "
                   "au plus tard après 10 minutes ou 100 000 paquets, ne garde que les 600 premiers octets de chaque "
                   "paquet, et se fait dans un dossier neuf, réservé à votre compte. Rien n'est conservé tant que vous "
                   "n'enregistrez pas le fichier.\n"
                   "\n"
                   "• Données sur votre ordinateur. Sessions, identifiants (sans leurs mots de passe) et autres données "
                   "sont dans %1, les réglages dans %2 et les fichiers de travail dans %3. Pour tout supprimer : "
                   "désinstallez Kolvenmark, supprimez ces trois emplacements et, si vous avez enregistré des mots de "
                   "passe, l'élément « Kolvenmark — coffre » de votre Service Secret (avec Mots de passe et clés ou "
                   "KWalletManager, par exemple).\n"
                   "\n"
                   "• Bibliothèques du système. Kolvenmark utilise les bibliothèques de Debian installées par votre "
                   "gestionnaire de paquets (Qt, libvterm, OpenSSL, libsodium…) : leurs correctifs de sécurité arrivent "
                   "avec les mises à jour du système. Il ne télécharge ni n'installe rien à côté.\n"
                   "\n"
                   "PROTECTIONS CONTRE LES SERVEURS ET LES FICHIERS HOSTILES\n"
                   "\n"
                   "• Pas d'injection dans les commandes. Un nom d'hôte ou d'utilisateur qui ressemble à une option "
                   "(« -oProxyCommand=… ») est refusé, et ssh, sftp et telnet reçoivent « -- » avant l'hôte : rien de ce "
                   "qui est saisi ou importé ne peut être pris pour une option.\n"
                   "\n"
                   "• Sessions importées. Une session reçue d'un fichier (.kolvenmark, .mxtsessions, Termius, .rdp) perd "
                   "par défaut ce qui agit sans votre accord : transfert de l'agent SSH, X11, options ssh libres, "
                   "commande exécutée sur cet ordinateur ou à la connexion, macro au démarrage ; pour le RDP, dossiers "
                   "et imprimantes partagés, cartes à puce, programme à lancer, passerelle et ses identifiants, "
                   "chiffrement classique. Vous êtes prévenu et pouvez les garder si vous faites confiance au fichier. "
                   "Une session « série » doit viser un périphérique /dev, une session « navigateur » une adresse "
                   "HTTP(S).\n"
                   "\n"
                   "• Noms de fichiers d'un serveur. Un serveur SFTP, FTP, S3 ou RDP malveillant ne peut pas faire "
                   "écrire hors du dossier choisi (« ../../.bashrc ») : ces noms sont écartés ou neutralisés.\n"
                   "\n"
                   "• Fichiers reçus. Un fichier reçu par SFTP, FTP, S3, le presse-papiers RDP ou le navigateur intégré "
                   "garde l'adresse d'où il vient dans l'attribut étendu user.xdg.origin.url, comme avec les "
                   "navigateurs web sous Linux. Cet attribut n'empêche pas de l'ouvrir : Linux n'a pas de contrôle des "
                   "programmes téléchargés, vérifiez un programme ou un script reçu avant de le lancer.\n"
                   "\n"
                   "• Mot de passe enregistré. Il n'est envoyé qu'à l'invite de connexion du compte prévu, jamais à "
                   "celle d'un hôte de rebond ni d'un autre compte, une seule fois et dans les deux premières minutes. "
                   "Ce qui est tapé à une invite de mot de passe n'est jamais enregistré dans une macro.\n"
                   "\n"
                   "• Terminal. Le serveur ne peut ni lire ni modifier votre presse-papiers (OSC 52 désactivé), ni "
                   "obtenir le titre de la fenêtre. Un lien qui n'est pas une page web demande confirmation avant de "
                   "s'ouvrir.\n"
                   "\n"
                   "• Navigateur intégré. HTTP et HTTPS uniquement ; un certificat non reconnu est accepté site par "
                   "site, d'après son empreinte (un autre certificat redemande l'accord) ; les noms de fichiers "
                   "téléchargés sont nettoyés ; une demande de mot de passe en HTTP non chiffré est signalée.\n"
                   "\n"
                   "• Données de l'app. Sessions, tunnels, macros, machines Wake-on-LAN, certificats de confiance et "
                   "historique sont réservés à votre compte (dossier 0700, fichiers 0600). Les connexions SSH partagées "
                   "et la prise du programme d'aide aux mots de passe utilisent un dossier privé ($XDG_RUNTIME_DIR), "
                   "jamais un nom prévisible dans /tmp.\n"
                   "\n"
                   "• Composants. Kolvenmark n'embarque aucune bibliothèque : il utilise celles de votre système, "
                   "compilées et signées par Debian. %4 sont sous licence LGPL ; vous pouvez les remplacer par une "
                   "autre version compatible sans toucher à Kolvenmark. La liste complète, avec les licences, est dans "
                   "« Composants ».\n"
                   "\n"
                   "VÉRIFIER PAR VOUS-MÊME\n"
                   "\n"
                   "• Empreinte. Comparez le SHA-256 de l'archive reçue (sha256sum %5/Kolvenmark-*) avec celui affiché "
                   "sur %6. C'est la vérification qui compte pour une archive téléchargée à la main ; une "
                   "mise à jour proposée par l'app est vérifiée d'après la liste signée.\n"
                   "\n"
                   "• Réseau. Un pare-feu applicatif (OpenSnitch ou Portmaster, par exemple) montre que Kolvenmark "
                   "n'ouvre aucune connexion sans action de votre part, en dehors des cas décrits en tête : le compteur "
                   "du premier lancement, la liste des versions au lancement, la synchronisation si vous l'avez "
                   "activée, et le partage en équipe si vous avez rejoint une équipe (toutes les 30 secondes, et toutes "
                   "les 5 secondes tant qu'une invitation attend).\n"
                   "\n"
                   "• Pas de bac à sable. Kolvenmark n'est pas isolé (ni Flatpak, ni Snap, ni profil AppArmor) : il "
                   "lance un terminal local et OpenSSH, ce qu'un bac à sable interdirait. Il agit avec vos droits "
                   "d'utilisateur, comme un terminal.")
            .arg(homeRelative(PlatformDirs::applicationData()), homeRelative(PlatformDirs::settingsFile()),
                 homeRelative(PlatformDirs::caches()),
                 replaceable.size() > 1
                     ? QStringList(replaceable.mid(0, replaceable.size() - 1)).join(QStringLiteral(", ")) + tr(" et ") +
                           replaceable.last()
                     : replaceable.join(QString()),
                 homeRelative(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)),
                 FeedbackLinks::repository().toString() + QStringLiteral("/releases"));
    }();
    return text;
}

} // namespace kol::LegalText
