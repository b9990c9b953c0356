#pragma once
// Copies of the unsaved text of editor documents, so that an end nobody could answer (a logout,
// SIGHUP, Ctrl+C, a kill, a crash) loses none of it: one private file per document in the
// "récupération" folder of the application's data, written every few seconds while the text is
// edited and at the quit, removed once the text is saved or the user dismisses it. The next start
// offers each copy with the file it belongs to.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace kol::EditorRecovery {

struct Copy {
    QUuid id;          // names the copy's file
    QString fileName;  // the document's name as its tab shows it
    QString path;      // the file the text belongs to (on the server when `host` is set)
    QString host;      // empty for a file of this computer
    QString text;      // the whole text, LF line breaks
    QDateTime written; // when the copy was made
};

// $XDG_DATA_HOME/Kolvenmark/récupération.
QString folder();
// The copy's file.
QString filePath(const QUuid& id);

// Writes the copy (folder 0700, file 0600, replaced whole); throws FileError.
void write(const Copy& copy);
// Removes the copy; nothing happens when there is none.
void remove(const QUuid& id);
// Every readable copy, oldest first. An unreadable file is left where it is, never offered.
QList<Copy> list();

// The question the next start puts for one copy.
QString offerQuestion(const Copy& copy);
QString offerDetails(const Copy& copy);

} // namespace kol::EditorRecovery
