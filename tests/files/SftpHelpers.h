#pragma once
// Helpers shared by the SFTP tests: a real sftp-server spoken to over pipes (alone, or behind the
// misbehaving proxy), the misbehaving server, and files of known content.

#include "files/SFTPClient.h"
#include "peers/TestData.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

namespace kol::test {

// Spins until `condition` holds (the test's own time limit ends a hang).
void waitUntil(const std::function<bool()>& condition);

constexpr const char* sftpServerProgram = "/usr/lib/openssh/sftp-server";

// The real sftp-server as a transport, starting in `folder`.
SpawnOptions sftpServerTransport(const QString& folder);
// A client over the real sftp-server started in `folder`, or over the misbehaving proxy in front
// of it (tests/peers/SftpFaultProxy.cpp; `proxyOptions` such as "--halve-reads").
std::shared_ptr<SFTPClient> connectToSftpServer(const QString& folder);
std::shared_ptr<SFTPClient> connectThroughFaultProxy(const QString& folder, const QStringList& proxyOptions);
// The misbehaving test server (FakeSftpServer.cpp) with its options, e.g. {"version=2"}.
SpawnOptions fakeServer(std::vector<std::string> options);
// The packet types the fake server has received so far, as it reports them ("1,200,16").
QString fakeServerLog(SFTPClient& client);

// A connected client over the real sftp-server, in a fresh folder of its own.
struct LocalServer {
    QTemporaryDir folder;
    std::shared_ptr<SFTPClient> client;

    LocalServer();
    QString path(const QString& name) const { return folder.path() + QLatin1Char('/') + name; }
};

// Writes the file, then gives it `mode` when one is given.
void writeFile(const QString& path, const QByteArray& content, int mode = -1);
// The content, empty when the file cannot be read.
QByteArray readFile(const QString& path);
// SHA-256 of a file's content, empty when it cannot be read.
QByteArray sha256OfFile(const QString& path);
// The names of ".kol-*.part" files in a folder.
QStringList partFilesIn(const QString& folder);
// Permission bits of a path (links not followed); -1 when it does not exist.
int modeOf(const QString& path);

} // namespace kol::test

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
