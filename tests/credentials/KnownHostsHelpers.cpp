/*
 * Runs the real ssh-keygen to make the keys, fingerprints and hashed lines that the known_hosts
 * tests plant and compare. Results pass through files, so the key and line makers build on
 * readBytes and writeBytes. Failures are not reported here: they show up as empty bytes, empty
 * text or a mode of -1.
 */
#include "KnownHostsHelpers.h"

#include "credentials/SSHKeyStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace kol::test {

QByteArray makeHostKey(const QString& path, const QString& type)
{
    // ssh-keygen asks before overwriting an existing key, so both files go first.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(),
                      QStringLiteral("-f"), path});
    const QList<QByteArray> parts = readBytes(path + QStringLiteral(".pub")).trimmed().split(' ');
    // Drops the trailing comment: "ssh-ed25519 AAAA me@host" gives "ssh-ed25519 AAAA".
    return parts.value(0) + ' ' + parts.value(1);
}

QString fingerprintOf(const QString& publicKeyFile)
{
    const SSHKeyStore::RunResult out =
        SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), publicKeyFile});
    // The line reads like "256 SHA256:abc me@host (ED25519)"; the second field is the fingerprint.
    return out.output.split(QLatin1Char(' ')).value(1);
}

QByteArray hashedLine(const QString& host, const QByteArray& key)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/kh");
    writeBytes(file, host.toUtf8() + ' ' + key + '\n');
    // Hashing rewrites the file in place with a random salt, so two calls for one host give
    // different lines.
    SSHKeyStore::run(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), file});
    return readBytes(file).trimmed();
}

void writeBytes(const QString& path, const QByteArray& bytes, int mode)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int modeOf(const QString& path)
{
    struct stat st {};
    // The mask drops the file type: 0100644 becomes 0644.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace kol::test
