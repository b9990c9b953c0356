/*
 * Brings up a private X server with an RDP shadow server on top of it, and runs test programs on
 * that display. start() keeps a fixed order: Xvfb first, because its display number goes into the
 * environment of what follows, then the SAM file, then the shadow server that reads it. launch()
 * needs the display a successful start() leaves behind. The folder made in the constructor holds
 * the SAM file and the outputs, and it outlives stop(), so log() and output() can still be read
 * afterwards.
 */
#include "peers/ShadowFixture.h"

#include "peers/PeerLaunch.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kol::test {
namespace {

// A file that cannot be opened reads as empty, so log() and output() give an empty string before
// anything was written.
QByteArray readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<std::string> environmentWith(const QString& home, const QString& display)
{
    return {"PATH=/usr/bin:/bin", "HOME=" + home.toStdString(), "DISPLAY=" + display.toStdString(),
            "XDG_CONFIG_HOME=" + (home + QStringLiteral("/.config")).toStdString()};
}

} // namespace

ShadowFixture::ShadowFixture()
{
    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/kol-shadow-XXXXXX"));
    // The QTemporaryDir is local and would delete the folder when the constructor returns; the
    // destructor removes it instead.
    tmp.setAutoRemove(false);
    folder_ = tmp.path();
    QString letters;
    for (int i = 0; i < 16; ++i)
        letters.append(QChar(u'a' + QRandomGenerator::global()->bounded(26)));
    password_ = QStringLiteral("Pw-") + letters;
}

ShadowFixture::~ShadowFixture()
{
    // The programs write their logs in the folder, so they end before it is removed.
    stop();
    QDir(folder_).removeRecursively();
}

QString ShadowFixture::log() const { return QString::fromUtf8(readText(folder_ + QStringLiteral("/shadow.log"))); }

bool ShadowFixture::start(int width, int height)
{
    stop();
    error_.clear();
    if (!programsInstalled({"/usr/bin/Xvfb", "/usr/bin/freerdp-shadow-cli", "/usr/bin/winpr-hash"}, error_))
        return false;
    // Xvfb picks a free display and writes its number on the pipe.
    int pipeFds[2];
    // Close-on-exec keeps the write end out of other children: one that inherited it would hold
    // the pipe open after Xvfb had died.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = QStringLiteral("pipe");
        return false;
    }
    // With the test's standard input closed the pipe can get descriptor 0, 1 or 2, which the
    // child's own redirections replace: the write end moves above them first.
    if (pipeFds[1] < 3) {
        // Gives the lowest free descriptor from 3 up, or -1 on failure, which the check below
        // catches once the old one is closed.
        const int high = ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 3);
        ::close(pipeFds[1]);
        pipeFds[1] = high;
    }
    if (pipeFds[1] < 0) {
        ::close(pipeFds[0]);
        error_ = QStringLiteral("pipe");
        return false;
    }
    // Xvfb writes its display number on the pipe's write end, kept for it and named by number (sh only
    // knows one-digit descriptors, so it does not redirect it). Its messages go to /dev/null: a
    // display taken by an X server this one cannot see makes it complain before it tries the
    // next, and a closed stderr would kill it there (SIGPIPE).
    SpawnOptions xvfb;
    xvfb.program = "/bin/sh";
    // The word after the script becomes $0, so "$@" begins at -displayfd. With exec, sh turns into
    // Xvfb and the pid kept for stop() is the server's own.
    xvfb.arguments = {"-c", "exec /usr/bin/Xvfb \"$@\" 2>/dev/null", "xvfb",
                      "-displayfd", std::to_string(pipeFds[1]),
                      "-screen", "0", QStringLiteral("%1x%2x24").arg(width).arg(height).toStdString(), "-nolisten",
                      "tcp", "-noreset"};
    xvfb.keepDescriptors = {pipeFds[1]};
    try {
        SpawnedProcess p = spawnProcess(xvfb);
        for (const int fd : {p.stdinFd, p.stdoutFd, p.stderrFd})
            if (fd >= 0)
                ::close(fd);
        xvfbPid_ = p.pid;
    } catch (const std::exception& e) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        error_ = QString::fromUtf8(e.what());
        return false;
    }
    ::close(pipeFds[1]);
    // This side's write end is closed now, so if Xvfb dies read() returns 0 and the loop ends
    // early.
    QByteArray number;
    pollfd wait{pipeFds[0], POLLIN, 0};
    // A child of the test ending meanwhile interrupts the wait (SIGCHLD): it goes on.
    QElapsedTimer waited;
    waited.start();
    while (!number.endsWith('\n') && waited.elapsed() < 20000) {
        const int ready = ::poll(&wait, 1, 20000 - int(waited.elapsed()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[16];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The number may come in pieces: "9" then "9\n" make "99\n", and only the newline tells
        // that it is whole.
        number.append(buffer, n);
    }
    ::close(pipeFds[0]);
    if (number.trimmed().isEmpty()) {
        error_ = QStringLiteral("Xvfb n'a pas donné de numéro d'écran");
        // Xvfb is running from here on, so a failure has to go through stop() before returning.
        stop();
        return false;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    ProcessRequest hash;
    hash.program = "/usr/bin/winpr-hash";
    hash.arguments = {"-u", user().toStdString(), "-p", password_.toStdString(), "-f", "sam"};
    hash.timeoutMs = 30000;
    const ProcessResult sam = runProcess(hash);
    QFile samFile(folder_ + QStringLiteral("/sam"));
    // The file is opened only once the hash succeeded, and an empty output, which writes 0 bytes,
    // counts as a failure too.
    if (!sam.succeeded() || !samFile.open(QIODevice::WriteOnly) || samFile.write(QByteArray::fromStdString(sam.out)) <= 0) {
        error_ = QStringLiteral("winpr-hash a échoué");
        stop();
        return false;
    }
    // Closing flushes QFile's buffer; the server started next must find the account in the file.
    samFile.close();

    // Another process can take the port between its choice and the server's bind, so each attempt
    // picks a new one. A positive result is the server's pid, 0 gives up at once, and a negative
    // one tries again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        SpawnOptions shadow;
        shadow.program = "/bin/sh";
        shadow.arguments = {"-c", "exec /usr/bin/freerdp-shadow-cli \"$@\" > \"$LOG\" 2>&1", "shadow",
                            "/bind-address:127.0.0.1", "/port:" + std::to_string(port_), "/sec:nla",
                            "/sam-file:" + (folder_ + QStringLiteral("/sam")).toStdString()};
        auto environment = environmentWith(folder_, display_);
        // The path travels in a variable, so the script needs no quoting of it. The redirection
        // truncates the file, so log() shows the last attempt only.
        environment.push_back("LOG=" + (folder_ + QStringLiteral("/shadow.log")).toStdString());
        shadow.environment = environment;
        shadowPid_ = startListening(shadow, port_, error_);
        if (shadowPid_ > 0)
            return true;
        if (shadowPid_ == 0)
            break;
    }
    shadowPid_ = -1;
    if (error_.isEmpty())
        error_ = QStringLiteral("freerdp-shadow-cli n'écoute pas : ") + log();
    stop();
    return false;
}

// True means that sh was started, not that the program was found or still runs. The name picks the
// output file, "editor" giving "editor.out", so using a name again overwrites the earlier output.
bool ShadowFixture::launch(const QString& program, const QStringList& arguments, const QString& name)
{
    SpawnOptions spawn;
    spawn.program = "/bin/sh";
    spawn.arguments = {"-c", "exec \"$@\" > \"$OUT\" 2>&1", "launch", program.toStdString()};
    for (const QString& argument : arguments)
        spawn.arguments.push_back(argument.toStdString());
    auto environment = environmentWith(folder_, display_);
    environment.push_back("OUT=" + (folder_ + QLatin1Char('/') + name + QStringLiteral(".out")).toStdString());
    spawn.environment = environment;
    try {
        SpawnedProcess p = spawnProcess(spawn);
        for (const int fd : {p.stdinFd, p.stdoutFd, p.stderrFd})
            if (fd >= 0)
                ::close(fd);
        launched_.append(p.pid);
        return true;
    } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
        return false;
    }
}

QString ShadowFixture::output(const QString& name) const
{
    return QString::fromUtf8(readText(folder_ + QLatin1Char('/') + name + QStringLiteral(".out")));
}

// Goes in the reverse order of the start, so that no program loses its display before its own turn
// to end. Pids are reset as it goes, which lets start(), its failure paths and the destructor all
// call it, even twice.
void ShadowFixture::stop()
{
    for (const int pid : std::as_const(launched_))
        terminateProcess(pid, 1000);
    launched_.clear();
    if (shadowPid_ > 0)
        terminateProcess(shadowPid_, 3000);
    shadowPid_ = -1;
    if (xvfbPid_ > 0)
        terminateProcess(xvfbPid_, 3000);
    xvfbPid_ = -1;
}

} // namespace kol::test
