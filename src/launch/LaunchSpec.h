#pragma once
// The exact program, arguments and environment a terminal tab starts for a session.

#include "platform/Process.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kol {

using Environment = QMap<QString, QString>;

// Something a launch keeps for as long as its tab lives (a serial line's own descriptor).
class LaunchHold {
public:
    virtual ~LaunchHold() = default;
    // The program started for the tab has ended; it may be started again in the same tab.
    virtual void ended() {}
};

struct LaunchSpec {
    QString executable;             // absolute path
    QStringList arguments;          // after argv[0], in order
    Environment environment;        // the child's whole environment (replaces ours)
    std::optional<QString> execName; // argv[0] to show instead of the path ("-bash" for a login shell)
    std::shared_ptr<LaunchHold> hold; // none for most sessions

    bool operator==(const LaunchSpec&) const = default;

    // "KEY=value" entries, as the child receives them.
    QStringList environmentList() const;
    std::vector<std::string> environmentEntries() const;
    std::vector<std::string> argumentVector() const;
};

} // namespace kol
