#pragma once
// Why a session could not be turned into a program to start; the message is shown to the user.

#include "model/SessionType.h"
#include "platform/Error.h"

namespace kol {

class LaunchError : public Error {
public:
    enum class Case { unsafeValue, missingExecutable, notTerminalSession, missingHost, missingDevice,
                      jumpHostUnsupported, deviceBusy, deviceRefused };

    // The validator's own text, unchanged.
    static LaunchError unsafeValue(const QString& description);
    static LaunchError missingExecutable(const QString& name, const QString& hint);
    static LaunchError notTerminalSession(SessionType type);
    static LaunchError missingHost();
    // A serial session whose line was never chosen.
    static LaunchError missingDevice();
    // mosh reaches the server directly over UDP: it cannot go through a bastion.
    static LaunchError jumpHostUnsupported(const QString& jumpHost);
    // A serial line that another program holds open; `holder` names it ("screen", processus 812).
    static LaunchError deviceBusy(const QString& device, const QString& holder);
    // The system refused to open the line (`code`: the errno of the open).
    static LaunchError deviceRefused(const QString& device, int code);

    static QString telnetHint();
    static QString moshHint();

    Case kind() const { return case_; }

private:
    LaunchError(Case c, QString message) : Error(std::move(message)), case_(c) {}
    Case case_;
};

} // namespace kol
