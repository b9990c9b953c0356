/*
 * Converts a launch's environment and arguments into the string lists used to start its process.
 */
#include "launch/LaunchSpec.h"

namespace kol {

QStringList LaunchSpec::environmentList() const
{
    QStringList list;
    // QMap iterates in key order, so equal environments give identical lists.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        list.append(it.key() + QLatin1Char('=') + it.value());
    return list;
}

std::vector<std::string> LaunchSpec::environmentEntries() const
{
    return kol::environmentEntries(environment);
}

std::vector<std::string> LaunchSpec::argumentVector() const
{
    std::vector<std::string> args;
    // argv[0] is not included here.
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    return args;
}

} // namespace kol
