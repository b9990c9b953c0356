#pragma once
// The question of an upload that meets a name already taken in the remote folder: keep both (the
// new one gets a number), replace (file onto file only) or cancel, with "Appliquer à tous" when
// the upload may meet more. Remote names are shown as plain text.

#include "files/RemoteFileClient.h"
#include "files/UploadPlan.h"

#include <QMessageBox>
#include <functional>

namespace kol {

// A message box whose texts are never read as rich text (remote names and paths go in them).
void makePlainText(QMessageBox& box);

namespace UploadConflictAlert {

// The box for one conflict, not shown; its buttons in order: "Garder les deux", "Remplacer" (file
// onto file only), "Annuler".
QMessageBox* make(const UploadConflict& conflict, bool offerApplyToAll, QWidget* parent = nullptr);
// The answer for the button clicked (its place in the order above; any other number is a
// cancellation) and the check box.
std::pair<UploadConflictChoice, bool> answer(const UploadConflict& conflict, int clickedButton, bool checked);
// Shows the box over `window` (window-modal; application-modal without one) and gives the answer
// once the user has chosen.
void ask(const UploadConflict& conflict, bool offerApplyToAll, QWidget* window,
         std::function<void(UploadConflictChoice, bool applyToAll)> reply);

} // namespace UploadConflictAlert

// The question of a replace whose file cannot keep its mode: "Remplacer quand même ?", with the
// mode it has and the one it will have.
namespace ModeChangeAlert {

// "rw-r--r-- (644)".
QString modeText(uint32_t mode);
// The explanation under the question.
QString explanation(const ModeChange& change);
// The box, not shown: "Remplacer" (objectName "modeChangeReplace") and "Annuler" (the default).
QMessageBox* make(const ModeChange& change, QWidget* parent = nullptr);
// Shows the box over `window` (window-modal; application-modal without one) and gives the
// answer once; a box closed without a click answers false.
void ask(const ModeChange& change, QWidget* window, std::function<void(bool replace)> reply);

} // namespace ModeChangeAlert

} // namespace kol
