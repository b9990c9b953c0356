#pragma once
// Plays a macro into one terminal: each text step's bytes go straight to the child process, each
// pause is waited out, until the steps run out, the user stops it, or the terminal's process ends.

#include "terminal/macros/Macro.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

namespace kol {

// What the player needs of a terminal: whether its process runs, and a way to write to it. The
// owner is watched: once it is gone, the run ends before its next step.
struct MacroTarget {
    QPointer<QObject> owner;
    std::function<bool()> isRunning;
    std::function<void(const QByteArray&)> write;
};

class MacroPlayer : public QObject {
    Q_OBJECT
public:
    explicit MacroPlayer(QObject* parent = nullptr);

    // Stops any playback, then plays `macro` if the target's process is running. Returns at once.
    void play(const Macro& macro, const MacroTarget& target);
    void stop();

    const std::optional<Macro>& playing() const { return playing_; }

Q_SIGNALS:
    void playingChanged();

private:
    void runSteps(quint64 run);
    void finish(quint64 run);

    std::optional<Macro> playing_;
    MacroTarget target_;
    qsizetype next_ = 0;
    // Every run has its own number: a run that has been replaced never touches the newer one.
    quint64 run_ = 0;
    bool active_ = false;
    QTimer pause_;
};

} // namespace kol
