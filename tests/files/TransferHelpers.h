#pragma once
// Helpers of the transfer tests: big files of known content, their digests, and a real
// sftp-server spoken to over pipes (alone, or behind the misbehaving proxy).

#include "files/SFTPClient.h"
#include "peers/TestData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace kol::test {

// SHA-256 of a file's content, empty when it cannot be read.
QByteArray sha256OfFile(const QString& path);
// The names of ".kol-*.part" files in a folder.
QStringList partFilesIn(const QString& folder);
// Permission bits of a path (links not followed); -1 when it does not exist.
int modeOf(const QString& path);

// A client over /usr/lib/openssh/sftp-server started in `folder`, or over the misbehaving proxy in
// front of it (tests/peers/SftpFaultProxy.cpp; `proxyOptions` such as "--halve-reads").
std::shared_ptr<SFTPClient> connectToSftpServer(const QString& folder);
std::shared_ptr<SFTPClient> connectThroughFaultProxy(const QString& folder, const QStringList& proxyOptions);

} // namespace kol::test
