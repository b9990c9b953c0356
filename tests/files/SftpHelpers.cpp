#include "SftpHelpers.h"

#include "support/Screenshot.h"

#include <QFile>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kol::test {

void waitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}


SpawnOptions sftpServerTransport(const QString& folder)
{
    SpawnOptions options;
    options.program = sftpServerProgram;
    options.workingDirectory = folder.toStdString();
    return options;
}

SpawnOptions fakeServer(std::vector<std::string> options)
{
    SpawnOptions spawn;
    spawn.program = (buildDir() + QStringLiteral("/tests/files/files_FakeSftpServer")).toStdString();
    spawn.arguments = std::move(options);
    return spawn;
}

QString fakeServerLog(SFTPClient& client)
{
    return client.realPath(QStringLiteral("."), {});
}

LocalServer::LocalServer()
{
    if (!folder.isValid())
        throw std::runtime_error("no temporary folder");
    client = SFTPClient::connect(sftpServerTransport(folder.path()), 10);
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace kol::test
