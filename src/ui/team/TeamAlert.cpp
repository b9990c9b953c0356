/*
 * Builds and runs the modal alert for a failed team operation, and turns a stored exception into
 * the text a sheet can show inline.
 */
#include "ui/team/TeamAlert.h"

#include "team/TeamError.h"
#include "ui/brand/AlertBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace kol::TeamAlert {

QMessageBox* make(const std::exception& error, QWidget* parent)
{
    if (!parent)
        parent = QApplication::activeWindow();
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("teamAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    // Never a retry delay here: the alert tells what failed, not when it will be tried again.
    AlertBox::setTexts(*box, QStringLiteral("Coffre d'équipe"), TeamError::failure(error).message);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void show(const std::exception& error, QWidget* parent)
{
    QPointer<QMessageBox> box = make(error, parent);
    // exec() runs a nested event loop, and the box can be deleted before it returns; the QPointer
    // then reads null and deleteLater() is not called on a dead object.
    box->exec();
    if (box)
        box->deleteLater();
}

// Rethrowing is how the stored exception gets its type back. `error` must not be null, so callers
// test for success first.
QString message(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return TeamError::failure(e).message;
    } catch (...) {
        return TeamError::messageFor(TeamError::Kind::unavailable);
    }
}

} // namespace kol::TeamAlert
