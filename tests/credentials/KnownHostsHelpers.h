#pragma once
// Small fixtures of the known-hosts tests: keys made by ssh-keygen, files written and read back.

#include <QByteArray>
#include <QString>

namespace kol::test {

// A fresh ed25519 key pair at `path`; returns "ssh-ed25519 AAAA…" of its public half.
QByteArray makeHostKey(const QString& path, const QString& type = QStringLiteral("ed25519"));
// "SHA256:…" of a public key file, as ssh-keygen -l prints it.
QString fingerprintOf(const QString& publicKeyFile);
// The known_hosts line of a key ("type base64") hashed as ssh-keygen -H writes it for `host`.
QByteArray hashedLine(const QString& host, const QByteArray& key);

void writeBytes(const QString& path, const QByteArray& bytes, int mode = 0600);
QByteArray readBytes(const QString& path);
int modeOf(const QString& path);

} // namespace kol::test
