#pragma once
// The questions and messages the import and export flows put to the user. The application
// answers them with its file panels and modal alerts; tests answer them with a script.

#include "app/AlertKind.h"
#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

struct OpenPanel {
    QString title;
    QString message;
    QString prompt;             // the confirming button; empty: the panel's own
    QStringList extensions;     // offered first; other files stay selectable
    bool plainText = false;     // plain text files are offered too
    bool folders = false;       // folders may be chosen
    bool multiple = false;      // several items at once
    QString checkbox;           // label of an extra check box; empty: none
    bool checkboxInitial = false;
};

struct OpenChoice {
    QStringList paths;          // at least one
    bool checked = false;       // the extra check box, when there was one
};

struct SavePanel {
    QString title;
    QString message;
    QString proposedName;       // file name with its extension
    QString extension;          // the only offered type
};

struct Question {
    QString message;
    QString informative;
    QStringList buttons;        // in the order shown; the first is the default
    QString checkbox;           // empty: none
};

struct Answer {
    int button = -1;            // index into Question::buttons; -1 when dismissed otherwise
    bool checked = false;
};

class ImportPrompts {
public:
    virtual ~ImportPrompts() = default;
    // None when the user cancels.
    virtual std::optional<OpenChoice> chooseOpen(const OpenPanel& panel) = 0;
    virtual std::optional<QString> chooseSave(const SavePanel& panel) = 0;
    // Modal: returns once answered.
    virtual Answer ask(const Question& question) = 0;
    // A message with one "OK" button, its icon from its kind; does not need to wait.
    virtual void alert(AlertKind kind, const QString& title, const QString& message) = 0;
};

} // namespace kol
