/*
 * Builds the general settings form and ties each control to its setting in both directions. The
 * constructor makes the sections from top to bottom, then connects the controls, and ends with a
 * first refresh. A user's action calls a setter on the shared AppSettings; its changed signal runs
 * refresh, which copies the stored values back into the controls. The controls are connected
 * through signals that only user input emits (clicked, idClicked, textEdited), so the values
 * refresh writes do not turn into new writes. The Mode segments also need repainting when the
 * palette changes, which changeEvent takes care of.
 */
#include "ui/settings/GeneralSettingsPage.h"

#include "model/AppSettings.h"
#include "ui/brand/Stepper.h"

#include <QButtonGroup>
#include <QEvent>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace kol {

QString GeneralSettingsPage::attemptsCaption(qint64 attempts)
{
    return tr("Essais avant d'abandonner : %1").arg(attempts);
}

// The sections appear in the order of the addSection calls. Each pointer member must be set before
// the tables and the refresh at the end, since those use them without a null check.
GeneralSettingsPage::GeneralSettingsPage(AppSettings& settings, X11StatusRow::Probe x11, QWidget* parent, bool hasService)
    : SettingsPage(QStringLiteral("generalSettings"), parent), settings_(settings)
{
    // Apparence: one segment per appearance, applied to every window at once by the setting.
    QFormLayout* look = addSection(tr("Apparence"));
    // Parented to the group box that holds the form, so the segments live and die with their
    // section.
    auto* segments = new QWidget(look->parentWidget());
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    appearance_ = new QButtonGroup(this);
    appearance_->setExclusive(true);
    // The button's id is the integer value of the appearance, not its position. The click handler
    // casts it back and refresh looks the button up by the same value, so the two must keep
    // agreeing.
    for (InterfaceAppearance a : allCases<InterfaceAppearance>()) {
        auto* button = new QPushButton(label(a), segments);
        button->setObjectName(QStringLiteral("appearance_") + toString(a));
        button->setCheckable(true);
        segmentRow->addWidget(button);
        appearance_->addButton(button, int(a));
    }
    // The stretch takes the spare width, so the segments stay together at the left.
    segmentRow->addStretch();
    look->addRow(tr("Mode"), segments);
    connect(appearance_, &QButtonGroup::idClicked, this,
            [this](int id) { settings_.setInterfaceAppearance(InterfaceAppearance(id)); });

    QFormLayout* updates = addSection(tr("Mises à jour"));
    // Both branches make the same checkbox, with the same object name and the same setting; only
    // the help and the footer differ. updates_ is therefore set either way, as the tables below
    // require.
    if (hasService) {
        updates_ = addToggle(updates, QStringLiteral("autoCheckUpdates"), tr("Proposer les mises à jour au lancement"),
                             tr("À chaque lancement, Kolvenmark lit la liste des versions sur son site (une requête, sans "
                                "information sur votre ordinateur), même si ce réglage est décoché : c'est ce qui permet de "
                                "signaler une version devenue trop ancienne. Ce réglage décide seulement si une nouvelle "
                                "version vous est proposée. Rien n'est installé sans votre accord."));
        addFooter(tr("Au tout premier lancement, Kolvenmark signale à son auteur qu'un ordinateur de plus l'utilise : le "
                     "numéro de version, rien d'autre."),
                  QStringLiteral("updatesFooter"));
    } else {
        // A build without a service sends nothing at all: the page does not promise otherwise.
        updates_ = addToggle(updates, QStringLiteral("autoCheckUpdates"), tr("Proposer les mises à jour au lancement"),
                             tr("Sans service en ligne, Kolvenmark ne lit aucune liste de versions et ne signale rien "
                                "à son auteur : ce réglage ne servira qu'à une version construite avec un service."));
        addFooter(ServiceConfig::noServiceText(), QStringLiteral("updatesFooter"));
    }

    QFormLayout* terminal = addSection(tr("Terminal"));
    keywords_ = addToggle(terminal, QStringLiteral("highlightKeywords"), tr("Colorer les mots-clés dans le terminal"),
                          tr("Erreurs en rouge, alertes en jaune, réussites en vert, adresses IP en cyan. Sans effet sur "
                             "les programmes qui colorent déjà leur sortie ni sur vim, htop, less…"));

    QFormLayout* launch = addSection(tr("Au lancement"));
    restore_ = addToggle(launch, QStringLiteral("restoreTabs"), tr("Rouvrir les onglets de la dernière fois"),
                         tr("Les sessions SSH se reconnectent toutes ensemble (l'agent peut demander une approbation "
                            "par session). Les pages web, le FTP et le S3 sont rouverts ; les outils, l'éditeur et le "
                            "VNC ne le sont pas."));

    QFormLayout* connections = addSection(tr("Connexions"));
    username_ = new QLineEdit(connections->parentWidget());
    username_->setObjectName(QStringLiteral("defaultUsername"));
    username_->setPlaceholderText(tr("aucun"));
    username_->setAccessibleName(tr("Utilisateur par défaut"));
    connections->addRow(tr("Utilisateur par défaut"), username_);
    // textEdited is emitted for typing but not for setText, so refresh can rewrite the field
    // without storing the text a second time.
    connect(username_, &QLineEdit::textEdited, this, [this](const QString& text) { settings_.setDefaultUsername(text); });
    reconnect_ = addToggle(connections, QStringLiteral("autoReconnect"), tr("Se reconnecter si la connexion tombe"),
                           tr("Seulement quand une connexion qui avait tenu au moins 10 s tombe (pas après « exit » ou "
                              "Ctrl+D, ni quand la connexion n'a jamais abouti) : attente de 3, 5, 10 puis 15 s entre "
                              "les essais, une touche annule."));
    attempts_ = new Stepper(QStringLiteral("autoReconnectAttempts"), tr("essais avant d'abandonner"),
                            connections->parentWidget());
    connections->addRow(attempts_);
    // The handler starts from the stored value at the time of the press, not from anything the
    // stepper holds. With 5 stored, it hands over 5, a step of -1 and the bounds 1 and 20. The
    // caption is not touched here; refresh rewrites it once the setting reports its change.
    connect(attempts_, &Stepper::stepDown, this, [this] {
        settings_.setAutoReconnectAttempts(qint64(Stepper::stepped(double(settings_.autoReconnectAttempts()), -1,
                                                                   minimumAttempts, maximumAttempts)));
    });
    connect(attempts_, &Stepper::stepUp, this, [this] {
        settings_.setAutoReconnectAttempts(qint64(Stepper::stepped(double(settings_.autoReconnectAttempts()), 1,
                                                                   minimumAttempts, maximumAttempts)));
    });
    // The probe is moved into the row, so x11 must not be used after this line.
    connections->addRow(new X11StatusRow(std::move(x11), connections->parentWidget()));

    QFormLayout* sessions = addSection(tr("Sessions"));
    sftp_ = addToggle(sessions, QStringLiteral("autoOpenSFTP"), tr("Ouvrir le navigateur SFTP avec chaque session SSH"));
    follow_ = addToggle(sessions, QStringLiteral("followShellDirectory"), tr("Suivre le dossier courant du shell"),
                        tr("Kolvenmark lit le dossier du shell distant par SFTP (serveurs Linux), sans rien écrire dans "
                           "le terminal ni sur le serveur. Ailleurs, seul un shell qui annonce lui-même son dossier est "
                           "suivi."));
    monitoring_ = addToggle(sessions, QStringLiteral("monitoringByDefault"),
                            tr("Afficher le monitoring avec chaque session SSH"),
                            tr("CPU, mémoire, disque et réseau sous le terminal (serveurs Linux et macOS). Le bouton "
                               "Monitoring du ruban l'affiche ou le masque pour un onglet."));
    confirmClose_ = addToggle(sessions, QStringLiteral("confirmOnCloseTab"), tr("Demander avant de fermer un onglet actif"));
    // Closes the column with a stretch, so it has to follow the last section; one added later
    // would sit below the empty space.
    finish();

    // Pairs each checkbox with the setter it drives. The pointers are copied, so the table has to
    // come after the last addToggle. A new toggle needs a row here, to be stored, and one in the
    // table of refresh, to be shown.
    const std::pair<QCheckBox*, void (AppSettings::*)(bool)> toggles[] = {
        {updates_, &AppSettings::setAutoCheckUpdates},     {keywords_, &AppSettings::setHighlightKeywords},
        {restore_, &AppSettings::setRestoreTabs},          {reconnect_, &AppSettings::setAutoReconnect},
        {sftp_, &AppSettings::setAutoOpenSFTP},            {follow_, &AppSettings::setFollowShellDirectory},
        {monitoring_, &AppSettings::setMonitoringByDefault}, {confirmClose_, &AppSettings::setConfirmOnCloseTab},
    };
    // The setter is copied into the lambda, because the table is gone once the constructor returns
    // while the connection lives on. A structured binding needs this explicit form of capture
    // before C++20.
    for (const auto& [box, setter] : toggles)
        connect(box, &QCheckBox::clicked, this, [this, setter = setter](bool on) { (settings_.*setter)(on); });

    // One signal stands for a change of any setting, whoever made it, so refresh rewrites the
    // whole page each time instead of working out what changed.
    connect(&settings_, &AppSettings::changed, this, &GeneralSettingsPage::refresh);
    refresh();
}

// The segments carry colours copied from the page's palette, which would stay those of the old
// look after a switch between light and dark. Setting a segment's palette sends the event to the
// segment and not to the page, so this does not call itself again.
void GeneralSettingsPage::changeEvent(QEvent* event)
{
    SettingsPage::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        markSegments();
}

void GeneralSettingsPage::markSegments()
{
    // Read from the page and not from a segment, whose own palette may already hold the colours
    // set below.
    const QPalette look = palette();
    for (QAbstractButton* segment : appearance_->buttons()) {
        if (!segment->isChecked()) {
            // An empty palette drops the segment's own colours and lets it inherit again; without
            // this, a segment that was chosen earlier would stay highlighted.
            segment->setPalette(QPalette());
            continue;
        }
        QPalette chosen;
        // Only these two roles are set, so the segment goes on inheriting the others.
        chosen.setColor(QPalette::Button, look.color(QPalette::Highlight));
        chosen.setColor(QPalette::ButtonText, look.color(QPalette::HighlightedText));
        segment->setPalette(chosen);
    }
}

void GeneralSettingsPage::refresh()
{
    // Values written back without the controls answering them.
    if (QAbstractButton* segment = appearance_->button(int(settings_.interfaceAppearance())))
        segment->setChecked(true);
    // Has to follow setChecked, since it reads which segment is checked.
    markSegments();
    // The same eight checkboxes as in the constructor's table, here with the getters.
    const std::pair<QCheckBox*, bool> values[] = {
        {updates_, settings_.autoCheckUpdates()},       {keywords_, settings_.highlightKeywords()},
        {restore_, settings_.restoreTabs()},            {reconnect_, settings_.autoReconnect()},
        {sftp_, settings_.autoOpenSFTP()},              {follow_, settings_.followShellDirectory()},
        {monitoring_, settings_.monitoringByDefault()}, {confirmClose_, settings_.confirmOnCloseTab()},
    };
    for (const auto& [box, on] : values) {
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    // Typing stores each keystroke; the field is only rewritten when the setting changed elsewhere.
    if (username_->text() != settings_.defaultUsername())
        username_->setText(settings_.defaultUsername());
    // The two flags tell whether there is room to go down and up. At 1 the first is false, at 20
    // the second is false, and at 5 both are true.
    const qint64 attempts = settings_.autoReconnectAttempts();
    attempts_->setState(attemptsCaption(attempts), attempts > minimumAttempts, attempts < maximumAttempts);
    // The number of attempts means nothing without automatic reconnection, so the stepper is
    // hidden then; the stored number is kept.
    attempts_->setVisible(settings_.autoReconnect());
}

} // namespace kol
