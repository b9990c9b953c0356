/*
 * Builds a throwaway database cluster in the constructor: folder ownership first, then initdb,
 * then a port, then the server. The server programs are launched through run(), which changes
 * account when the test is root and reports success as a plain bool. A failure during that setup,
 * or in creating a database, ends the test program with qFatal, while the later start and stop
 * calls return false. Folder and port stay the same for the peer's life, so databases and their
 * URIs survive a restart.
 */
#include "peers/PostgresPeer.h"

#include "peers/TestPorts.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace kol::test {

namespace {

// The newest server installed: /usr/lib/postgresql/<major>/bin.
QString serverBin()
{
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList majors = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, since as text "10" would sort before "9". A name that is not a number
    // counts as 0 and is tried last.
    std::sort(majors.begin(), majors.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (auto major = majors.crbegin(); major != majors.crend(); ++major) {
        const QString bin = versions.filePath(*major + QStringLiteral("/bin"));
        // A version folder may hold client tools alone, so one without initdb is passed over for
        // the next lower version.
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

bool asRoot()
{
    return ::geteuid() == 0;
}

} // namespace

PostgresPeer& PostgresPeer::shared()
{
    static PostgresPeer peer;
    return peer;
}

PostgresPeer::PostgresPeer()
    // In /tmp itself, not the test's private temporary folder: the postgres account must reach it.
    : folder_(QStringLiteral("/tmp/kol-postgres-XXXXXX")), bin_(serverBin())
{
    if (bin_.isEmpty())
        qFatal("postgres: no server under /usr/lib/postgresql (scripts/setup installs it)");
    if (asRoot()) {
        const passwd* account = ::getpwnam("postgres");
        if (!account)
            qFatal("postgres: run as root, the cluster needs the postgres account");
        // QTemporaryDir makes the folder accessible to its owner only, so it must change hands
        // before initdb runs as postgres.
        if (::chown(folder_.path().toLocal8Bit().constData(), account->pw_uid, account->pw_gid) != 0)
            qFatal("postgres: cannot give the cluster's folder to the postgres account");
    }
    QString output;
    // The C locale gives the same sort order on each machine, and --no-sync skips flushing files
    // that need not survive a power cut. With trust authentication the URIs carry no password.
    if (!run(bin_ + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), folder_.filePath(QStringLiteral("data")), QStringLiteral("-U"), QStringLiteral("kol"),
              QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
             &output))
        qFatal("postgres: initdb failed: %s", qPrintable(output));
    // Chosen once: start() reuses port_, so URIs handed out earlier still lead to the server after
    // a restart.
    port_ = freeLoopbackPort();
    if (!start())
        qFatal("postgres: the server did not start: %s", qPrintable(log()));
}

PostgresPeer::~PostgresPeer()
{
    // This runs before the members are destroyed, so the server is told to stop while its folder
    // still exists.
    stop();
}

bool PostgresPeer::run(const QString& program, const QStringList& arguments, QString* output, int timeoutMs) const
{
    QProcess process;
    // Error output is merged in, so the qFatal messages built from `output` show why a program
    // failed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(folder_.path());
    // The "--" ends runuser's own options; what follows, such as -D, reaches the program itself.
    if (asRoot())
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + arguments);
    else
        process.start(program, arguments);
    const bool finished = process.waitForStarted(10'000) && process.waitForFinished(timeoutMs);
    // A timeout or a failed start lands here. The child is killed and waited for, and whatever it
    // printed is still handed to the caller.
    if (!finished) {
        process.kill();
        process.waitForFinished(5'000);
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresPeer::start()
{
    // The last two texts are filled in by one arg() call, so a "%" sequence inside the folder or
    // the options is not replaced in turn. The extra options come last because the server lets a
    // later -c override an earlier one: "-c max_connections=500" beats the 300 here. The socket
    // goes in the cluster's folder, which its account can write to.
    const QString options = QStringLiteral("-p %1 -c listen_addresses=127.0.0.1 -c unix_socket_directories='%2'"
                                           " -c max_connections=300 -c shared_buffers=64MB %3")
                                .arg(port_)
                                .arg(folder_.path(), serverOptions_);
    return run(bin_ + QStringLiteral("/pg_ctl"),
               {QStringLiteral("-D"), folder_.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                folder_.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options, QStringLiteral("-w"),
                QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")})
           && waitForListener(port_, 30'000);
}

bool PostgresPeer::stop()
{
    // Fast mode disconnects the clients; the smart mode would wait for them to leave.
    return run(bin_ + QStringLiteral("/pg_ctl"),
               {QStringLiteral("-D"), folder_.filePath(QStringLiteral("data")), QStringLiteral("-m"), QStringLiteral("fast"),
                QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("stop")});
}

bool PostgresPeer::restartImmediately()
{
    // The result is ignored on purpose: if the server is already down this fails, and start()
    // alone decides the outcome. The server then recovers from its write-ahead log.
    run(bin_ + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), folder_.filePath(QStringLiteral("data")), QStringLiteral("-m"), QStringLiteral("immediate"),
         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("stop")});
    return start();
}

QString PostgresPeer::newDatabase()
{
    // The counter goes up before use, giving relay_1, relay_2 and so on, with no name used twice
    // in a cluster.
    const QString name = QStringLiteral("relay_%1").arg(++databases_);
    QString output;
    if (!run(bin_ + QStringLiteral("/createdb"),
             {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port_),
              QStringLiteral("-U"), QStringLiteral("kol"), name},
             &output))
        qFatal("postgres: createdb failed: %s", qPrintable(output));
    return uri(name);
}

QString PostgresPeer::uri(const QString& database) const
{
    return QStringLiteral("postgresql://kol@127.0.0.1:%1/%2").arg(port_).arg(database);
}

QString PostgresPeer::log() const
{
    QFile file(folder_.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace kol::test
