/*
 * Gives the transfer tests ways to look at files on disk and to open an SFTP client on a child
 * process started in a chosen folder, either the server itself or the proxy, which gets the
 * server's path as its last argument.
 */
#include "TransferHelpers.h"

#include "support/Screenshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <stdexcept>
#include <sys/stat.h>

namespace kol::test {

QByteArray sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QStringList partFilesIn(const QString& folder)
{
    // QDir leaves out dot files unless Hidden is asked for, and these names begin with a dot.
    return QDir(folder).entryList({QStringLiteral(".kol-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}

int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type but keeps the set-id and sticky bits, so 0100644 comes back as
    // 0644.
    return int(st.st_mode & 07777);
}

std::shared_ptr<SFTPClient> connectToSftpServer(const QString& folder)
{
    SpawnOptions server;
    server.program = "/usr/lib/openssh/sftp-server";
    server.workingDirectory = folder.toStdString();
    return SFTPClient::connect(server, 10);
}

std::shared_ptr<SFTPClient> connectThroughFaultProxy(const QString& folder, const QStringList& proxyOptions)
{
    SpawnOptions proxy;
    proxy.program = (buildDir() + QStringLiteral("/tests/files/sftp_fault_proxy")).toStdString();
    for (const QString& option : proxyOptions)
        proxy.arguments.push_back(option.toStdString());
    proxy.arguments.push_back("/usr/lib/openssh/sftp-server");
    proxy.workingDirectory = folder.toStdString();
    return SFTPClient::connect(proxy, 10);
}

} // namespace kol::test
