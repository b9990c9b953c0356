#pragma once
// What to launch for the SFTP subsystem: the ssh process whose standard input and output carry
// the protocol.

#include "platform/Process.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace kol {

struct SFTPTransportSpec {
    QString executable;                  // absolute path of the program
    QStringList arguments;               // without the program name
    QMap<QString, QString> environment;  // the complete environment of the process

    bool operator==(const SFTPTransportSpec&) const = default;

    // The same as options of the process helper: the environment replaces ours entirely and
    // standard error stays apart (its tail is the text of a closed connection).
    SpawnOptions spawnOptions() const;
};

} // namespace kol
