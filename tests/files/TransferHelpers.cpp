#include "TransferHelpers.h"

#include "support/Screenshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <stdexcept>
#include <sys/stat.h>

namespace kol::test {

void writeRandomFile(const QString& path, int64_t size, uint32_t seed, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    std::vector<uint64_t> chunk(1 << 17);
    for (int64_t left = size; left > 0;) {
        for (uint64_t& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const int64_t n = std::min<int64_t>(left, int64_t(chunk.size() * sizeof(uint64_t)));
        if (file.write(reinterpret_cast<const char*>(chunk.data()), n) != n)
            throw std::runtime_error("short write to " + path.toStdString());
        left -= n;
    }
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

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
    return QDir(folder).entryList({QStringLiteral(".kol-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}

int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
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
