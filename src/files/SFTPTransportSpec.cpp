#include "files/SFTPTransportSpec.h"

#include <QFile>

namespace kol {

SpawnOptions SFTPTransportSpec::spawnOptions() const
{
    SpawnOptions options;
    options.program = QFile::encodeName(executable).toStdString();
    for (const QString& argument : arguments)
        options.arguments.push_back(argument.toStdString());
    std::vector<std::string> entries;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        entries.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    options.environment = std::move(entries);
    options.mergeStderr = false;
    return options;
}

} // namespace kol
