#include "credentials/SSHKeyStore.h"

#include "platform/Error.h"
#include "platform/Process.h"

#include <QFile>

namespace kol {

ProgramOutput SSHKeyStore::run(const QString& program, const QStringList& arguments,
                               const std::optional<QMap<QString, QString>>& environment,
                               const std::optional<QString>& input)
{
    ProcessRequest request;
    request.program = QFile::encodeName(program).toStdString();
    for (const QString& argument : arguments)
        request.arguments.push_back(argument.toStdString());
    if (environment) {
        std::vector<std::string> entries;
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            entries.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
        request.environment = std::move(entries);
    }
    if (input)
        request.stdinData = input->toStdString();
    request.mergeStderr = true;
    request.stdoutCap = maxOutput;

    const ProcessResult result = runProcess(request);
    if (result.end == ProcessResult::End::FailedToStart)
        return {-1, FileError(result.startError, program).message()};
    const int status = result.end == ProcessResult::End::Exited ? result.exitCode : result.statusCode();
    return {status, QString::fromUtf8(result.out)};
}

} // namespace kol
