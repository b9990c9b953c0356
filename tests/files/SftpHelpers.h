#pragma once
// Helpers shared by the SFTP tests: a real sftp-server spoken to over pipes, and fake servers.

#include "files/SFTPClient.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace kol::test {

constexpr const char* sftpServerProgram = "/usr/lib/openssh/sftp-server";

// The real sftp-server as a transport, starting in `folder`.
SpawnOptions sftpServerTransport(const QString& folder);
// A shell script as a transport: it reads our requests on its input and answers on its output.
SpawnOptions scriptTransport(const std::string& script);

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
