/*
 * Fills a TeamAsks with functions that open real modal dialogs. Each function holds the parent
 * window through a QPointer, so the set may outlive that window: a dialog asked for later simply
 * opens without a parent. `access` is held as a plain pointer and has to live as long as the
 * returned functions.
 */
#include "ui/team/TeamAsks.h"

#include "credentials/CredentialAccess.h"
#include "ui/brand/AlertBox.h"
#include "ui/sessions/Prompt.h"
#include "ui/team/TeamAlert.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace kol {

TeamAsks TeamAsks::dialogs(QWidget* parent, CredentialAccess* access)
{
    QPointer<QWidget> window = parent;
    TeamAsks asks;
    asks.confirm = [window](const QString& message, const QString& informative, const QString& action) {
        QMessageBox box(window.data());
        box.setObjectName(QStringLiteral("teamConfirmation"));
        box.setIcon(QMessageBox::Warning);
        AlertBox::setTexts(box, message, informative);
        QPushButton* first = box.addButton(action, QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
        // Enter and Escape both lead to "Annuler", so the destructive action takes a deliberate
        // choice of its own button.
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        // Compared with the action button rather than with the cancel one: anything other than a
        // click on it reads as a refusal.
        return box.clickedButton() == first;
    };
    asks.text = [window](const QString& title, const QString& message, const QString& value) {
        return Prompt::text(window.data(), title, message, value);
    };
    asks.heir = [window](const QString& title, const std::function<QString(const QString&)>& message,
                         const QList<std::pair<QString, QString>>& members, const QString& defaultID,
                         const QString& action) {
        return Prompt::chooseHeir(window.data(), title, message, members, defaultID, action);
    };
    asks.authorize = [window, access](const QString& reason, std::function<void(bool)> done) {
        // Without a way to check the owner, nothing secret leaves this computer.
        if (!access) {
            // The refusal still goes through `done`, as the caller goes on only from that
            // callback.
            done(false);
            return;
        }
        access->authorize(reason, window.data(), std::move(done));
    };
    asks.alert = [window](const std::exception& error) { TeamAlert::show(error, window.data()); };
    return asks;
}

} // namespace kol
