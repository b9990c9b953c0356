#pragma once
// Helpers of the transfer tests: big files of known content, their digests, and a real
// sftp-server spoken to over pipes (alone, or behind the misbehaving proxy).

#include "files/SFTPClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace kol::test {

// Writes `size` pseudo-random bytes (the same for the same seed) with the given mode.
void writeRandomFile(const QString& path, int64_t size, uint32_t seed, int mode = 0644);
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
