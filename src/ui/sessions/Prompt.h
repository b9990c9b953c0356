#pragma once
// Blocking dialogs that ask for one answer: a line of text, or one member of a list. They return
// only when the user has answered; every way out but the first button is a cancellation.

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace kol::Prompt {

// The entered line without its leading and trailing spaces and tabs (Unicode space separators
// included; line breaks are kept); none when nothing else is left.
std::optional<QString> trimmedAnswer(const QString& text);

// An alert with `title`, `message` and a field holding `defaultValue`; "OK" and "Annuler".
std::optional<QString> text(QWidget* parent, const QString& title, const QString& message,
                            const QString& defaultValue);

// A choice among members (id, name); the explanation follows the choice. `action` names the first,
// destructive button. None with no members (nothing is shown) or when cancelled.
std::optional<QString> chooseHeir(QWidget* parent, const QString& title,
                                  const std::function<QString(const QString& name)>& message,
                                  const QList<std::pair<QString, QString>>& members, const QString& defaultID,
                                  const QString& action);
// The row preselected for `defaultID`: its first member, else the first row.
int heirRow(const QList<std::pair<QString, QString>>& members, const QString& defaultID);

} // namespace kol::Prompt
