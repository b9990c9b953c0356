#include "ui/files/UploadConflictAlert.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace kol {

void makePlainText(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

namespace UploadConflictAlert {

namespace {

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
    if (!folderInvolved(conflict))
        box->addButton(QObject::tr("Remplacer"), QMessageBox::DestructiveRole)->setObjectName(QStringLiteral("conflictReplace"));
    QPushButton* cancel = box->addButton(QObject::tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("conflictCancel"));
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

std::pair<UploadConflictChoice, bool> answer(const UploadConflict& conflict, int clickedButton, bool checked)
{
    UploadConflictChoice choice = UploadConflictChoice::cancel;
    if (clickedButton == 0)
        choice = UploadConflictChoice::keepBoth;
    else if (clickedButton == 1 && !folderInvolved(conflict))
        choice = UploadConflictChoice::replace;
    return {choice, checked && choice != UploadConflictChoice::cancel};
}

void ask(const UploadConflict& conflict, bool offerApplyToAll, QWidget* window,
         std::function<void(UploadConflictChoice, bool)> reply)
{
    QMessageBox* box = make(conflict, offerApplyToAll, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, conflict, reply, answered] {
        if (std::exchange(*answered, true))
            return;
        const QString name = box->clickedButton() ? box->clickedButton()->objectName() : QString();
        const int clicked = name == QLatin1String("conflictKeepBoth") ? 0
                            : name == QLatin1String("conflictReplace") ? 1
                                                                       : 2;
        const auto [choice, all] = answer(conflict, clicked, box->checkBox() && box->checkBox()->isChecked());
        reply(choice, all);
    });
    // A box closed without an answer (the window went away) still answers: cancel.
    QObject::connect(box, &QObject::destroyed, [reply, answered] {
        if (!std::exchange(*answered, true))
            reply(UploadConflictChoice::cancel, false);
    });
    box->open();
}

} // namespace UploadConflictAlert

} // namespace kol
