/*
 * Sets up the SFTP clients and the local files that tests work with. A transport is a SpawnOptions
 * naming a program, its arguments and its starting folder, and SFTPClient::connect turns it into a
 * client. The proxy receives its own options first and the real server's path as its last
 * argument. Helpers that write throw on failure, so a broken setup ends the test, while those that
 * read a file answer with empty content.
 */
#include "SftpHelpers.h"

#include "support/Screenshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <sys/stat.h>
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
    // The log travels as the reply to an ordinary realPath request for ".", so no extra channel to
    // the server is needed.
    return client.realPath(QStringLiteral("."), {});
}

std::shared_ptr<SFTPClient> connectToSftpServer(const QString& folder)
{
    return SFTPClient::connect(sftpServerTransport(folder), 10);
}

std::shared_ptr<SFTPClient> connectThroughFaultProxy(const QString& folder, const QStringList& proxyOptions)
{
    SpawnOptions proxy;
    proxy.program = (buildDir() + QStringLiteral("/tests/files/sftp_fault_proxy")).toStdString();
    for (const QString& option : proxyOptions)
        proxy.arguments.push_back(option.toStdString());
    proxy.arguments.push_back(sftpServerProgram);
    proxy.workingDirectory = folder.toStdString();
    return SFTPClient::connect(proxy, 10);
}

// The folder is declared before the client, so it exists when the connection starts and is removed
// only after this object has let go of the client.
LocalServer::LocalServer()
{
    if (!folder.isValid())
        throw std::runtime_error("no temporary folder");
    client = connectToSftpServer(folder.path());
}

void writeFile(const QString& path, const QByteArray& content, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.close();
    // An explicit chmod sets the exact bits, which the umask would otherwise trim at creation.
    if (mode >= 0 && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) != 0)
        throw std::runtime_error("cannot chmod " + path.toStdString());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error gives an empty result, not the hash of a partial file.
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QStringList partFilesIn(const QString& folder)
{
    // The names start with a dot, so without QDir::Hidden the list would leave them out.
    return QDir(folder).entryList({QStringLiteral(".kol-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}

int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace kol::test
