#pragma once
// What the application state asks of an editor tab's document: its name, whether it holds unsaved
// edits, writing it back and showing its find bar. The editor implements it; the tab and the quit
// flow only call it.

#include <QObject>
#include <QString>
#include <functional>

namespace kol {

class TabDocument : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString fileName() const = 0;
    virtual bool isModified() const = 0;
    // Writes the file back; `done` gets true when it was written.
    virtual void save(std::function<void(bool saved)> done) = 0;
    // Why the last save did not write the file, in French; empty when there is nothing to say.
    virtual QString saveProblem() const { return {}; }
    virtual void showFind(bool replace) = 0;
    // Unsaved text written to its recovery copy now (the quit, whoever asked for it).
    virtual void keepForRecovery() {}
    // The user gave the unsaved text up: its recovery copy goes.
    virtual void dropRecovery() {}
};

} // namespace kol
