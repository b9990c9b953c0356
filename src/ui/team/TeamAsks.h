#pragma once
// The questions the team views put to the user, behind functions so that a test can answer them:
// a confirmation, a line of text, the choice of an heir, the owner check before a password leaves
// this computer, and the team alert. dialogs() gives the application's real dialogs.

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace kol {

class CredentialAccess;

struct TeamAsks {
    // A warning with a destructive first button named `action` and "Annuler"; true for the first.
    std::function<bool(const QString& message, const QString& informative, const QString& action)> confirm;
    // A line of text; none when cancelled or blank.
    std::function<std::optional<QString>(const QString& title, const QString& message, const QString& value)> text;
    // One of the members (id, name), the explanation naming the one chosen; none when cancelled.
    std::function<std::optional<QString>(const QString& title,
                                         const std::function<QString(const QString& name)>& message,
                                         const QList<std::pair<QString, QString>>& members, const QString& defaultID,
                                         const QString& action)>
        heir;
    // The owner proves who they are; `done` once, with true only when they did.
    std::function<void(const QString& reason, std::function<void(bool)> done)> authorize;
    std::function<void(const std::exception& error)> alert;

    // Modal dialogs over `parent`; `access` checks the owner (none: always refused).
    static TeamAsks dialogs(QWidget* parent, CredentialAccess* access);
};

} // namespace kol
