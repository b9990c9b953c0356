#pragma once
// The three questions about opening a file of a remote browser: the one-time choice of a program,
// the application picker and the warning before the system's program opens a risky file. Each is
// modal and returns once answered.

#include "model/FileOpenPolicy.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace kol::FileOpenPrompt {

// The name with invisible and control characters made visible, shortened in the middle to
// `limit` characters: its first limit - limit/2 - 1, "…", its last limit/2.
QString shownName(const QString& fileName, int limit);

// "Avec quel programme ouvrir vos fichiers ?": the built-in editor, the system's program or a
// chosen application; none when cancelled (also when the picker is cancelled).
std::optional<FileOpenChoice> ask(QWidget* parent, const QString& fileName);

// The path of the chosen application's desktop entry; none when cancelled.
std::optional<QString> chooseApplication(QWidget* parent);

// "Ouvrir ce fichier avec le système ?": true only for "Ouvrir".
bool confirmSystemOpen(QWidget* parent, const QString& fileName);

// One application the picker offers.
struct Application {
    QString path;  // its desktop entry
    QString name;
    QString icon;  // the entry's Icon value
    friend bool operator==(const Application&, const Application&) = default;
};
// The applications of the given folders (earlier folders first; an entry of the same name in a
// later folder is hidden by the earlier one, as the desktop does), those a user would pick,
// sorted by name without regard to case.
QList<Application> applications(const QStringList& folders);
// The desktop's application folders: the user's first, then the system's.
QStringList applicationFolders();

// Called with each dialog just before it runs (tests answer it from there).
extern std::function<void(QWidget* dialog)> aboutToShow;

} // namespace kol::FileOpenPrompt
