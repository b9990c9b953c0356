/*
 * Lets the user tick the rights of one member and writes them through TeamController::setRights().
 * The constructor fills checked_ from the member, then each tick edits checked_ and calls
 * refresh(), which decides what is enabled. The same refresh() runs on the controller's changed
 * signal, so the sheet follows the folder while it is open. save() gets its answer in a callback
 * that either closes the sheet or shows the error and lets the user try again.
 */
#include "ui/team/TeamRightsSheet.h"
#include "ui/team/TeamAlert.h"

#include "team/TeamController.h"
#include "team/TeamError.h"
#include "team/TeamSheetRules.h"
#include "ui/brand/InfoMark.h"
#include "ui/team/TeamHelp.h"
#include "ui/team/TeamFolderWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

using namespace TeamFolderWidgets;

TeamRightsSheet::TeamRightsSheet(TeamController& team, const TeamSelection& selection, const TeamMember& member,
                                 QWidget* parent)
    : QDialog(parent), team_(team), selection_(selection), member_(member),
      checked_(TeamSheetRules::initialRights(member))
{
    setObjectName(QStringLiteral("teamRightsSheet"));
    setWindowTitle(tr("Droits de %1").arg(member.name));
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* title = new QHBoxLayout;
    title->addWidget(sheetTitle(tr("Droits de %1").arg(member.name), this, QStringLiteral("teamRightsTitle")));
    title->addWidget(new TeamHelpBubble(
        tr("Droits d'un membre"),
        {{QStringLiteral("eye.slash"),
          tr("« Voir et copier les mots de passe » est une protection de confort : Kolvenmark doit déchiffrer le mot "
             "de passe pour se connecter, un membre déterminé pourrait donc l'extraire.")},
         {QStringLiteral("key"),
          tr("Si le membre perd le droit de créer, de modifier ou de supprimer, Kolvenmark change la clé du dossier.")}},
        false, this));
    title->addStretch(1);
    column->addLayout(title);

    auto* list = new QVBoxLayout;
    list->setSpacing(8);
    for (const QString& key : TeamRights::all()) {
        auto* box = new QCheckBox(TeamRights::label(key), this);
        box->setObjectName(QStringLiteral("right-") + key);
        // The tick is set before toggled is connected; otherwise a checked box would run refresh()
        // here, while save_ is still null.
        box->setChecked(checked_.contains(key));
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
            if (on)
                checked_.insert(key);
            else
                checked_.remove(key);
            refresh();
        });
        // boxes_ keeps the order of TeamRights::all(), and refresh() pairs boxes_[i] with rules[i]
        // by position, so both lists must stay in the same order.
        boxes_.append(box);
        list->addWidget(box);
    }
    column->addLayout(list);

    error_ = errorLine(QString(), this);
    error_->hide();
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Annuler"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    save_ = new QPushButton(tr("Enregistrer"), this);
    save_->setObjectName(QStringLiteral("teamRightsSave"));
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, &TeamRightsSheet::save);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // Which boxes may change follows the folder as it is now; the ticks stay as the user left them.
    connect(&team_, &TeamController::changed, this, &TeamRightsSheet::refresh);
    refresh();
}

// The setRights() callback holds its own copy of alive_, so clearing the flag here makes a late
// answer return before it touches the destroyed sheet.
TeamRightsSheet::~TeamRightsSheet() { *alive_ = false; }

QCheckBox* TeamRightsSheet::box(const QString& key) const
{
    for (QCheckBox* box : boxes_)
        if (box->objectName() == QStringLiteral("right-") + key)
            return box;
    return nullptr;
}

QString TeamRightsSheet::errorText() const { return error_->isVisible() || !error_->text().isEmpty() ? error_->text() : QString(); }

void TeamRightsSheet::refresh()
{
    // When the controller returns no state for the folder, the rules get a null pointer. A
    // disabled box keeps its tick, and its right stays in checked_, which save() hands over whole.
    const std::optional<TeamFolderState> state = team_.folder(selection_);
    const QList<TeamSheetRules::RightBox> rules = TeamSheetRules::rightBoxes(member_, state ? &*state : nullptr);
    for (qsizetype i = 0; i < rules.size() && i < boxes_.size(); ++i)
        boxes_[i]->setEnabled(rules[i].enabled);
    save_->setEnabled(TeamSheetRules::canSaveRights(checked_, member_, working_));
}

void TeamRightsSheet::save()
{
    // save() is public and can be called without the button, so it repeats the test that refresh()
    // uses to enable it.
    if (!TeamSheetRules::canSaveRights(checked_, member_, working_))
        return;
    working_ = true;
    refresh();
    team_.setRights(TeamSheetRules::savedRights(checked_), member_.id, selection_,
                    [this, alive = alive_](std::exception_ptr error) {
                        if (!*alive)
                            return;
                        // Cleared before both exits, so that after a failure the refresh() below
                        // works out the button again with the ticks unchanged.
                        working_ = false;
                        if (!error) {
                            accept();
                            return;
                        }
                        error_->setText(TeamAlert::message(error));
                        error_->show();
                        // Tall enough for the wrapped message.
                        adjustSize();
                        refresh();
                    });
}

} // namespace kol
