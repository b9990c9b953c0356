#include "ui/team/TeamAlert.h"

#include "team/TeamError.h"
#include "ui/main/AlertBox.h"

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
    box->exec();
    if (box)
        box->deleteLater();
}

} // namespace kol::TeamAlert
