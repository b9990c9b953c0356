/*
 * Converts a launch description held in Qt strings into the process helper's options.
 */
#include "files/SFTPTransportSpec.h"

#include <QFile>

namespace kol {

SpawnOptions SFTPTransportSpec::spawnOptions() const
{
    SpawnOptions options;
    // The path takes Qt's file name encoding, while toStdString() makes arguments UTF-8.
    options.program = QFile::encodeName(executable).toStdString();
    for (const QString& argument : arguments)
        options.arguments.push_back(argument.toStdString());
    options.environment = environmentEntries(environment);
    options.mergeStderr = false;
    return options;
}

} // namespace kol
