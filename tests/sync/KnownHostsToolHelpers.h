#pragma once
// OpenSSH's own tools for the known_hosts tests: key blobs made by ssh-keygen, hashed lines made by
// ssh-keygen -H. Every run is bounded.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kol::test {

struct ToolRun {
    int exitCode = -1;
    QByteArray output; // stdout and stderr together
};

// Runs a program with a bounded wait (30 s); exitCode -1 when it did not finish.
ToolRun runTool(const QString& program, const QStringList& arguments);
// "TYPE BASE64" of a fresh public key: `type` is "ed25519", "rsa", "ecdsa-256", "ecdsa-384" or
// "ecdsa-521". Each type is made once per test program.
QStringList toolKey(const QString& type);
// The line ssh-keygen -H makes of "host TYPE KEY".
QByteArray hashedLine(const QString& host, const QString& keyType, const QString& key);
QByteArray readFileBytes(const QString& path);
void writeFileBytes(const QString& path, const QByteArray& bytes);
int modeOf(const QString& path);

} // namespace kol::test
