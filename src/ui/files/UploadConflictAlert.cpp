/*
 * Asks the user, in message boxes that do not block the caller, what to do when a transferred name
 * already exists and whether to replace a file whose permissions cannot be kept. In both
 * namespaces make builds the box and ask shows it, then hands the answer to the reply callback
 * once. The buttons are recognised by their object names, so a name set in make must match the one
 * tested in ask. Closing or destroying a box counts as a refusal.
 */
#include "ui/files/UploadConflictAlert.h"

#include "files/SFTPPath.h"
#include "model/PermissionBits.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace kol {

// Names from a server or a disk go into these texts, and automatic detection would read markup in
// them. The box's own setting is backed by a pass over its labels, which reaches only labels that
// exist already: call this after the texts are set.
void makePlainText(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

namespace UploadConflictAlert {

namespace {

// One folder on either side is enough to rule out replacing, even when both are folders.
bool folderInvolved(const UploadConflict& conflict)
{
    return conflict.localIsDirectory || conflict.remoteIsDirectory;
}

} // namespace

QMessageBox* make(const UploadConflict& conflict, bool offerApplyToAll, QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("uploadConflictAlert"));
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QObject::tr("Élément existant"));
    // Both values go into one arg call, so a "%2" inside a file name stays as it is instead of
    // being filled with the directory.
    box->setText(QObject::tr("« %1 » existe déjà dans %2.").arg(conflict.name, conflict.remoteDirectory));
    box->setInformativeText(
        folderInvolved(conflict)
            ? QObject::tr("Un dossier et un fichier ne peuvent pas se remplacer. Avec « Garder les deux », le nouveau "
                          "reçoit un numéro dans son nom.")
            : conflict.incoming
                ? QObject::tr("Voulez-vous le remplacer par celui que vous téléchargez ? L'ancien n'est remplacé qu'une "
                              "fois le nouveau entièrement reçu. Avec « Garder les deux », le nouveau reçoit un numéro "
                              "dans son nom.")
                : QObject::tr("Voulez-vous le remplacer par celui que vous envoyez ? L'ancien n'est supprimé qu'une fois le "
                              "nouveau entièrement envoyé. Avec « Garder les deux », le nouveau reçoit un numéro dans son nom."));
    QPushButton* keep = box->addButton(QObject::tr("Garder les deux"), QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("conflictKeepBoth"));
    // With a folder involved the button is left out, and answer refuses that choice as well.
    if (!folderInvolved(conflict))
        box->addButton(QObject::tr("Remplacer"), QMessageBox::DestructiveRole)->setObjectName(QStringLiteral("conflictReplace"));
    QPushButton* cancel = box->addButton(QObject::tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("conflictCancel"));
    // Enter keeps both and Escape cancels, so neither key replaces anything.
    box->setDefaultButton(keep);
    box->setEscapeButton(cancel);
    if (offerApplyToAll) {
        auto* all = new QCheckBox(QObject::tr("Appliquer à tous"), box);
        all->setObjectName(QStringLiteral("conflictApplyToAll"));
        box->setCheckBox(all);
    }
    makePlainText(*box);
    return box;
}

// Button 0 keeps both, 1 replaces, and any other number cancels. For two files (1, checked) gives
// replace for all; with a folder involved the same input gives cancel, and cancel drops the
// checkbox, so it applies to this conflict alone.
std::pair<UploadConflictChoice, bool> answer(const UploadConflict& conflict, int clickedButton, bool checked)
{
    UploadConflictChoice choice = UploadConflictChoice::cancel;
    if (clickedButton == 0)
        choice = UploadConflictChoice::keepBoth;
    else if (clickedButton == 1 && !folderInvolved(conflict))
        choice = UploadConflictChoice::replace;
    return {choice, checked && choice != UploadConflictChoice::cancel};
}

// Returns as soon as the box is open; reply runs later, so the handlers hold copies of the
// conflict and the callback.
void ask(const UploadConflict& conflict, bool offerApplyToAll, QWidget* window,
         std::function<void(UploadConflictChoice, bool)> reply)
{
    QMessageBox* box = make(conflict, offerApplyToAll, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Shared by both handlers, so it outlives the box. After a normal answer the box deletes
    // itself on close and destroyed fires too; the flag stops a second reply.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, conflict, reply, answered] {
        if (std::exchange(*answered, true))
            return;
        // No clicked button gives an empty name, which falls through to 2, cancel.
        const QString name = box->clickedButton() ? box->clickedButton()->objectName() : QString();
        const int clicked = name == QLatin1String("conflictKeepBoth") ? 0
                            : name == QLatin1String("conflictReplace") ? 1
                                                                       : 2;
        const auto [choice, all] = answer(conflict, clicked, box->checkBox() && box->checkBox()->isChecked());
        reply(choice, all);
    });
    // A box closed without an answer (the window went away) still answers: cancel.
    QObject::connect(box, &QObject::destroyed, [reply, answered] {
        // Nothing is read from the box here: its QMessageBox part is already gone when destroyed
        // is emitted. The reply may thus run while the window itself is being torn down.
        if (!std::exchange(*answered, true))
            reply(UploadConflictChoice::cancel, false);
    });
    box->open();
}

} // namespace UploadConflictAlert

namespace ModeChangeAlert {

// The mask keeps the permission and special bits and drops the file type: 0100644 becomes 0644.
// The first character of the symbolic form is cut off before the octal form is added in brackets.
QString modeText(uint32_t mode)
{
    const PermissionBits bits{mode & 07777};
    return bits.symbolic(false).mid(1) + QStringLiteral(" (") + bits.octal() + QLatin1Char(')');
}

// Without a new mode the resulting permissions are not known, so the text names only the old ones
// and says the server will choose.
QString explanation(const ModeChange& change)
{
    const QString name = SFTPPath::name(change.path);
    const QString refused = QObject::tr("Le serveur refuse de donner au nouveau contenu les droits du fichier remplacé.");
    if (!change.newMode)
        return refused + QLatin1Char(' ')
               + QObject::tr("« %1 » perdra ses droits %2 et prendra ceux que le serveur donne aux nouveaux fichiers.")
                     .arg(name, modeText(change.oldMode));
    return refused + QLatin1Char(' ')
           + QObject::tr("« %1 » passera de %2 à %3.").arg(name, modeText(change.oldMode), modeText(*change.newMode));
}

QMessageBox* make(const ModeChange& change, QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("modeChangeAlert"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QObject::tr("Remplacer quand même ?"));
    box->setText(QObject::tr("Remplacer quand même ?"));
    box->setInformativeText(explanation(change) + QLatin1Char(' ')
                            + QObject::tr("Sans votre accord, le fichier n'est pas remplacé."));
    QPushButton* replace = box->addButton(QObject::tr("Remplacer"), QMessageBox::DestructiveRole);
    replace->setObjectName(QStringLiteral("modeChangeReplace"));
    QPushButton* cancel = box->addButton(QObject::tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("modeChangeCancel"));
    // Unlike in the conflict box, Enter cancels here just as Escape does; replacing takes a
    // deliberate choice of its button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    makePlainText(*box);
    return box;
}

// Same single-reply scheme as for conflicts: true comes only from the replace button, and false
// from cancelling, closing or losing the window.
void ask(const ModeChange& change, QWidget* window, std::function<void(bool)> reply)
{
    QMessageBox* box = make(change, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, reply, answered] {
        if (!std::exchange(*answered, true))
            reply(box->clickedButton() && box->clickedButton()->objectName() == QLatin1String("modeChangeReplace"));
    });
    QObject::connect(box, &QObject::destroyed, [reply, answered] {
        if (!std::exchange(*answered, true))
            reply(false);
    });
    box->open();
}

} // namespace ModeChangeAlert

} // namespace kol
