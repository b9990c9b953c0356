#pragma once
// Helpers shared by the SFTP tests: a real sftp-server spoken to over pipes, and fake servers.

#include "files/SFTPClient.h"

#include <QString>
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

void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

} // namespace kol::test

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
