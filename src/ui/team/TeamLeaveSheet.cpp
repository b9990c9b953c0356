/*
 * Asks for confirmation before removing a member from a folder, runs the removal, then lists the
 * passwords worth changing. The constructor computes a preview of that list; remove() sends the
 * request, and its answer replaces the preview or sets an error. The sheet has no separate pages:
 * redraw() rebuilds the whole body from report_, done_, working_ and error_, so any change to
 * these fields must be followed by a redraw to become visible. Once done_ is set it stays set, and
 * the sheet can only be finished or closed.
 */
#include "ui/team/TeamLeaveSheet.h"
#include "ui/team/TeamAlert.h"

#include "platform/Clipboard.h"
#include "team/TeamController.h"
#include "team/TeamError.h"
#include "team/TeamFolderPageRules.h"
#include "ui/brand/InfoMark.h"
#include "ui/team/TeamHelp.h"
#include "ui/brand/RoundedPanel.h"
#include "ui/team/TeamFolderWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kol {

using namespace TeamFolderWidgets;

TeamLeaveSheet::TeamLeaveSheet(TeamController& team, const TeamSelection& selection, const TeamMember& member,
                               QWidget* parent)
    : QDialog(parent), team_(team), selection_(selection), member_(member)
{
    setObjectName(QStringLiteral("teamLeaveSheet"));
    setWindowTitle(tr("Retirer %1").arg(member.name));
    setFixedWidth(520);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Makes the dialog follow its content's size, so it grows or shrinks by itself when redraw()
    // swaps the body.
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    // The preview is computed once, as the folder is when the sheet opens.
    try {
        // A folder that cannot be read does not keep the sheet from opening: the exception leaves
        // report_ empty, and the question appears without a password list.
        const auto [vault, state] = team_.vault(selection_);
        report_ = vault.passwordsToChange(member_.id, state);
    } catch (const std::exception&) {
        report_.reset();
    }
    redraw();
}

// Callbacks hold their own copy of the shared pointer, so the flag outlives the sheet and tells a
// late answer that there is nothing left to update.
TeamLeaveSheet::~TeamLeaveSheet() { *alive_ = false; }

// Draws the same list for the preview and for the final report. The heading is optional and is
// orange when it is a warning, bold otherwise; an empty report ends with a sentence instead of the
// scroll area.
QWidget* TeamLeaveSheet::passwordList(const TeamDepartureReport& report, QWidget* parent)
{
    auto* part = new QWidget(parent);
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    if (const auto heading = TeamFolderPageRules::passwordHeading(report, member_.name)) {
        QLabel* label = plain(heading->text, part, QStringLiteral("teamLeaveHeading"));
        label->setWordWrap(true);
        if (heading->warning) {
            QPalette colours = label->palette();
            colours.setColor(QPalette::WindowText, orange());
            label->setPalette(colours);
        } else {
            QFont font = label->font();
            font.setBold(true);
            label->setFont(font);
        }
        column->addWidget(label);
    }
    if (report.passwords.isEmpty()) {
        column->addWidget(secondary(tr("Aucun mot de passe enregistré dans ce dossier n'est concerné."), part,
                                    QStringLiteral("teamLeaveNone")));
        return part;
    }
    auto* scroll = new QScrollArea(part);
    scroll->setObjectName(QStringLiteral("teamLeaveList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* panel = new RoundedPanel(6, 0.08, scroll);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(4);
    for (const TeamPasswordToChange& entry : report.passwords) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(symbol(QStringLiteral("key.fill"), palette().color(QPalette::PlaceholderText), panel));
        row->addWidget(plain(entry.credentialName, panel, QStringLiteral("teamLeaveEntry")), 1);
        rows->addLayout(row);
    }
    // Takes up the spare height so that a few rows stay together at the top.
    rows->addStretch(1);
    scroll->setWidget(panel);
    scroll->setMaximumHeight(160);
    // Measured after the rows are in, since the hint depends on them. A panel 60 high gets a
    // minimum of 60, so a short list shows whole; one 300 high is held to 160 and scrolls.
    scroll->setMinimumHeight(std::min(160, panel->sizeHint().height()));
    column->addWidget(scroll);
    return part;
}

// Replaces the body with one built from the current fields. It is called on opening, when a
// removal starts and when its answer arrives.
void TeamLeaveSheet::redraw()
{
    if (body_) {
        layout_->removeWidget(body_);
        body_->hide();
        // The old body may contain the very button whose click led here, through remove(), so
        // deleting it at once would destroy an object still emitting its signal. It is hidden and
        // taken out of the layout now, and deleted when control returns to the event loop.
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    body_->setFixedWidth(520);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    // Both conditions are needed because the branches below dereference report_ whenever departed
    // is true.
    const bool departed = done_ && report_;
    const auto title = [&](const QString& text) {
        column->addWidget(sheetTitle(text, body_, QStringLiteral("teamLeaveTitle")));
    };
    // Adds a sentence with its help bubble beside it; the stretch goes to the label, so the bubble
    // keeps to the right edge.
    const auto line = [&](const QString& text, const QString& helpLabel, const QList<std::pair<QString, QString>>& help,
                          bool dim) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        QLabel* label = dim ? secondary(text, body_) : plain(text, body_);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        row->addWidget(new TeamHelpBubble(helpLabel, help, false, body_));
        column->addLayout(row);
    };
    if (departed) {
        title(tr("%1 a été retiré").arg(member_.name));
        line(tr("La clé du dossier a changé : %1 ne lit plus les nouveaux éléments.").arg(member_.name),
             tr("Pourquoi changer des mots de passe ?"),
             {{QStringLiteral("eye"), tr("Ce que cette personne a déjà vu reste connu d'elle : c'est pourquoi la liste "
                                         "ci-dessous propose de changer ces mots de passe.")}},
             true);
        column->addWidget(passwordList(*report_, body_));
    } else {
        title(tr("Retirer %1 de ce dossier ?").arg(member_.name));
        line(tr("%1 n'aura plus accès au dossier.").arg(member_.name), tr("Ce qui change"),
             {{QStringLiteral("key.horizontal"), tr("Kolvenmark change la clé du dossier pour les autres membres.")},
              {QStringLiteral("list.bullet.rectangle"), tr("Ses actions passées restent dans le journal.")}},
             false);
        // Before the removal this list is a forecast from the state at opening, and it may be
        // absent.
        if (report_)
            column->addWidget(passwordList(*report_, body_));
    }
    if (error_) {
        column->addWidget(errorLine(*error_, body_));
    }
    auto* buttons = new QHBoxLayout;
    if (departed) {
        // With nothing to change there is nothing to copy, so the button appears only for a list
        // with entries.
        if (!report_->passwords.isEmpty()) {
            auto* copy = new QPushButton(tr("Copier la liste"), body_);
            copy->setObjectName(QStringLiteral("teamLeaveCopy"));
            copy->setAutoDefault(false);
            connect(copy, &QPushButton::clicked, this, &TeamLeaveSheet::copyList);
            buttons->addWidget(copy);
        }
        buttons->addStretch(1);
        auto* finish = new QPushButton(tr("Terminé"), body_);
        finish->setObjectName(QStringLiteral("teamLeaveDone"));
        finish->setDefault(true);
        connect(finish, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(finish);
    } else {
        buttons->addStretch(1);
        auto* cancel = new QPushButton(tr("Annuler"), body_);
        cancel->setObjectName(QStringLiteral("teamLeaveCancel"));
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(cancel);
        auto* confirm = new QPushButton(tr("Retirer %1").arg(member_.name), body_);
        confirm->setObjectName(QStringLiteral("teamLeaveRemove"));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would press
        // one. It is turned off here and on "Annuler", so Enter does not confirm a removal by
        // accident.
        confirm->setAutoDefault(false);
        // Disabled while a request is running; the redraw after the answer builds it anew, enabled
        // again if the attempt failed.
        confirm->setEnabled(!working_);
        connect(confirm, &QPushButton::clicked, this, &TeamLeaveSheet::remove);
        buttons->addWidget(confirm);
    }
    column->addLayout(buttons);
    layout_->addWidget(body_);
    // A child created under a parent that is already on screen starts hidden, which is the case
    // for every body after the first.
    body_->setVisible(true);
}

void TeamLeaveSheet::remove()
{
    // The guard in the code backs up the disabled button: a second call during a request, or after
    // a success, does nothing.
    if (working_ || done_)
        return;
    working_ = true;
    // A new attempt starts clean: the message of the one before no longer applies.
    error_.reset();
    // Drawn before the request goes out, so the button is already disabled while waiting, and the
    // redraw made by the answer comes last even if that answer arrives at once.
    redraw();
    team_.removeMember(member_.id, selection_,
                       [this, alive = alive_](std::optional<TeamDepartureReport> report, std::exception_ptr error) {
                           // This test must stay ahead of any use of a member, since this may
                           // point to a destroyed sheet.
                           if (!*alive)
                               return;
                           // Success needs both no error and a report. An answer with neither is
                           // treated as a failure and shows the "unavailable" message.
                           if (!error && report) {
                               // The report made by the removal itself takes the place of the
                               // preview, so the list shown and copied afterwards is the final
                               // one.
                               report_ = report;
                               done_ = true;
                               working_ = false;
                           } else {
                               // report_ and done_ are left as they were, so the sheet returns to
                               // the question, with its preview and the error line, and the user
                               // can try again.
                               error_ = error ? TeamAlert::message(error)
                                              : TeamError::messageFor(TeamError::Kind::unavailable);
                               working_ = false;
                           }
                           redraw();
                       });
}

void TeamLeaveSheet::copyList()
{
    if (!report_)
        return;
    // A board set in board_ takes precedence over the system clipboard. The cast brings the system
    // board to the common Pasteboard type, so both go through the same interface.
    Pasteboard& board = board_ ? *board_ : static_cast<Pasteboard&>(SystemPasteboard::instance());
    board.clear();
    board.setText(TeamFolderPageRules::passwordList(*report_), false);
}

} // namespace kol
