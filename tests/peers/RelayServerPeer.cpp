/*
 * Runs the relay server as a child process and learns its port from the first line it prints. The
 * constructor makes the certificates before start(), which passes their paths on the command line.
 * The port, data folder and log are kept across restart(), so a test can kill the server and check
 * what it recovers. stored() goes round the server and reads the database files directly, so it
 * shows what is really on disk.
 */
#include "peers/RelayServerPeer.h"

#include "peers/CheckoutPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <sqlite3.h>
#include <sys/prctl.h>

namespace kol::test {

RelayServerPeer& RelayServerPeer::shared()
{
    // Never destroyed: the server ends with the program through the parent-death signal.
    static RelayServerPeer* server = new RelayServerPeer;
    return *server;
}

// The class declares folder_ before data_, so the folder already exists when data_ takes its
// default path from it.
RelayServerPeer::RelayServerPeer(QStringList arguments, QString dataFolder)
    : folder_(QDir::tempPath() + QStringLiteral("/kol-relayserver-XXXXXX")),
      data_(dataFolder.isEmpty() ? folder_.filePath(QStringLiteral("data")) : dataFolder),
      arguments_(std::move(arguments))
{
    QProcess certificates;
    // The certificates go under tls, where the path methods below look for them, and cover both
    // the address and the name localhost.
    certificates.start(sourceDir() + QStringLiteral("/server/make-certificates"),
                       {folder_.filePath(QStringLiteral("tls")), QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
    if (!certificates.waitForFinished(60'000) || certificates.exitCode() != 0)
        qFatal("relay server: the test certificates could not be made: %s",
               certificates.readAllStandardError().constData());
    start();
}

RelayServerPeer::~RelayServerPeer()
{
    // SIGTERM gives the server 10 s to end in order before SIGKILL. Waiting here also keeps
    // folder_ from being removed under a running server.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(10'000)) {
            process_->kill();
            process_->waitForFinished(5'000);
        }
    }
}

void RelayServerPeer::start()
{
    process_ = std::make_unique<QProcess>();
    // Appending keeps the lines of earlier runs, so log() covers the server's life across
    // restarts.
    process_->setStandardErrorFile(folder_.filePath(QStringLiteral("server.log")), QIODevice::Append);
    // Runs in the child between fork and exec, and the setting survives the exec. The kernel ties
    // it to the thread that started the child, so that thread must live as long as the server is
    // needed.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // port_ is 0 on the first start and the real number comes from the server's line; later starts
    // pass that number again, which keeps baseURL() valid.
    QStringList arguments{QStringLiteral("--data"), data_,
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(port_),
                          QStringLiteral("--cert"), serverCertificateFile(), QStringLiteral("--key"), serverKeyFile()};
    process_->start(builtProgram("bin/kolvenmark-relay"), arguments + arguments_);
    if (!process_->waitForStarted(10'000))
        qFatal("relay server: %s did not start", qPrintable(builtProgram("bin/kolvenmark-relay")));
    // Opening a new store syncs its files; on a machine busy with other tests' writes that alone
    // can take several seconds, so the line is waited for on a deadline well past it.
    QByteArray line;
    const QDeadlineTimer deadline(60'000);
    // The line may arrive in pieces, so output is gathered until the newline. Each wait lasts 1 s
    // at most, after which the deadline and the child's state are looked at again; a server that
    // ends early stops the loop.
    while (!line.endsWith('\n') && !deadline.hasExpired() && process_->state() == QProcess::Running) {
        process_->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1'000)));
        line += process_->readAllStandardOutput();
    }
    const QRegularExpressionMatch found =
        QRegularExpression(QStringLiteral("^listening on https://127\\.0\\.0\\.1:(\\d+)/")).match(QString::fromUtf8(line));
    if (!found.hasMatch())
        qFatal("relay server did not report its port: %s / %s", line.constData(), qPrintable(log()));
    port_ = found.captured(1).toInt();
}

QUrl RelayServerPeer::baseURL() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port_));
}

QList<QSslCertificate> RelayServerPeer::certificates() const
{
    // Clients get the authority's certificate, not the server's own, and verify the server's chain
    // against it.
    return QSslCertificate::fromPath(certificateFile());
}

QString RelayServerPeer::certificateFile() const
{
    return folder_.filePath(QStringLiteral("tls/ca.crt"));
}

QString RelayServerPeer::databaseFile() const
{
    return data_ + QStringLiteral("/relay.sqlite3");
}

QString RelayServerPeer::installCountsFile() const
{
    return data_ + QStringLiteral("/installs.sqlite3");
}

QString RelayServerPeer::serverCertificateFile() const
{
    return folder_.filePath(QStringLiteral("tls/server.crt"));
}

QString RelayServerPeer::serverKeyFile() const
{
    return folder_.filePath(QStringLiteral("tls/server.key"));
}

QString RelayServerPeer::log() const
{
    QFile file(folder_.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList RelayServerPeer::storeFiles() const
{
    QStringList files;
    const QDir data(data_);
    // The pattern takes whatever starts with the main file's name, so logs such as
    // relay.sqlite3-wal are included.
    for (const QString& name : data.entryList({QStringLiteral("relay.sqlite3*")}, QDir::Files, QDir::Name))
        files.append(data.filePath(name));
    return files;
}

std::optional<QByteArray> RelayServerPeer::stored(const QString& kind, const QString& box, const QString& name) const
{
    // The box is in one of the store's files; asked of each, not found in the others.
    static const QRegularExpression databaseName(QStringLiteral("relay\\.sqlite3(\\.shard[0-9]+)?$"));
    for (const QString& file : storeFiles()) {
        if (!databaseName.match(file).hasMatch())
            continue;
        sqlite3* db = nullptr;
        std::optional<QByteArray> found;
        // Opened read-only because the server may be using the store. A file that cannot be opened
        // or queried counts as having no match, and the search goes on.
        if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // Waits up to 10 s for a lock the server holds instead of failing at once.
            sqlite3_busy_timeout(db, 10'000);
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT data FROM files WHERE kind = ?1 AND box = ?2 AND name = ?3", -1,
                                   &query, nullptr) == SQLITE_OK) {
                const QByteArray k = kind.toUtf8(), b = box.toUtf8(), n = name.toUtf8();
                sqlite3_bind_text(query, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(query, 2, b.constData(), int(b.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(query, 3, n.constData(), int(n.size()), SQLITE_TRANSIENT);
                // The bytes are copied before finalize frees SQLite's buffer. A stored file of
                // zero bytes still sets `found`, unlike a missing one.
                if (sqlite3_step(query) == SQLITE_ROW)
                    found = QByteArray(static_cast<const char*>(sqlite3_column_blob(query, 0)),
                                       sqlite3_column_bytes(query, 0));
            }
            sqlite3_finalize(query);
        }
        // SQLite wants the handle closed even when opening failed.
        sqlite3_close(db);
        if (found)
            return found;
    }
    return std::nullopt;
}

void RelayServerPeer::kill9()
{
    process_->kill();
    process_->waitForFinished(10'000);
}

bool RelayServerPeer::waitForExit(int timeoutMs)
{
    // The state is tested first because waitForFinished() returns false for a process that has
    // already ended.
    return !process_ || process_->state() == QProcess::NotRunning || process_->waitForFinished(timeoutMs);
}

void RelayServerPeer::restart()
{
    if (process_ && process_->state() != QProcess::NotRunning)
        kill9();
    start();
}

QByteArray freshSyncSecret()
{
    QByteArray secret(32, '\0');
    // fillRange counts 32-bit words, so the 32 bytes are filled as 8 of them.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()), secret.size() / 4);
    return secret;
}

} // namespace kol::test
