/*
 * Runs outside programs with bounded waits and uses them to give tests real OpenSSH key material:
 * ssh-keygen works on a file in a temporary folder, and the result is read back as bytes. A
 * program that fails to start, hangs or crashes gives exit code -1 rather than an exception.
 * Generated keys are kept between calls, while hashed lines are made anew each time.
 */
#include "KnownHostsToolHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <sys/stat.h>

namespace kol::test {

ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(10000))
        return run;
    // With its input closed, a program that asks a question reads end of file instead of waiting
    // for the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.output = process.readAll();
    // A crashed process has no meaningful exit code, so it gets the same -1 as one that never
    // ended.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

QStringList toolKey(const QString& type)
{
    static std::map<QString, QStringList> made;
    static QTemporaryDir folder;
    if (const auto it = made.find(type); it != made.end())
        return it->second;
    const QString path = folder.path() + QStringLiteral("/key-") + type;
    QStringList args = {QStringLiteral("-q"), QStringLiteral("-N"), QString(), QStringLiteral("-f"), path, QStringLiteral("-t")};
    // "ecdsa-256" becomes "-t ecdsa -b 256": mid(6) drops the six characters of "ecdsa-".
    if (type.startsWith(QLatin1String("ecdsa-")))
        args << QStringLiteral("ecdsa") << QStringLiteral("-b") << type.mid(6);
    else
        args << type;
    runTool(QStringLiteral("/usr/bin/ssh-keygen"), args);
    const QStringList parts = QString::fromUtf8(readFileBytes(path + QStringLiteral(".pub"))).trimmed().split(QLatin1Char(' '));
    // A .pub file holds type, base64 and comment; the comment is dropped.
    return made[type] = parts.mid(0, 2);
}

QByteArray hashedLine(const QString& host, const QString& keyType, const QString& key)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/kh");
    writeFileBytes(file, (host + u' ' + keyType + u' ' + key + u'\n').toUtf8());
    runTool(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), file});
    return readFileBytes(file).trimmed();
}

QByteArray readFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace kol::test
