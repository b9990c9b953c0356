/*
 * Starts a private bus, then a stub service on it, and ends both in the destructor. The stub gets
 * the bus address and the path of a log in the temporary folder. Afterwards the test and the stub
 * meet through files there: asked() reads the log and answer() creates a file beside it.
 */
#include "peers/LockedKeyring.h"

#include "peers/CheckoutPaths.h"
#include "peers/PrivateBus.h"

#include <QFile>
#include <unistd.h>

namespace kol::test {

namespace {

// The first line a child prints, read without a time limit: both children print it at once or end.
std::string firstLine(int fd)
{
    // Read byte by byte so that nothing after the newline is consumed. A child that ends early
    // closes the pipe, and what came so far is returned.
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

} // namespace

bool LockedKeyring::start(bool silent)
{
    if (!dir_.isValid())
        return fail(QStringLiteral("no temporary folder"));
    QString problem;
    address_ = startPrivateBus(dir_.path(), bus_, problem);
    if (address_.empty())
        return fail(problem);
    try {
        SpawnOptions service;
        service.program = builtProgram("tests/support/SecretServiceStub").toStdString();
        service.arguments = {address_, dir_.filePath(QStringLiteral("asked.log")).toStdString()};
        if (silent)
            service.arguments.push_back("silent");
        service_ = spawnProcess(service);
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
    const std::string ready = firstLine(service_.stdoutFd);
    // fail() returns false, so any other first line, even an empty one, records the error and
    // fails the start.
    return ready == "ready" || fail(QStringLiteral("the stub Secret Service did not come up"));
}

bool LockedKeyring::asked(const QString& member) const
{
    QFile log(dir_.filePath(QStringLiteral("asked.log")));
    if (!log.open(QIODevice::ReadOnly))
        return false;
    // The space after the name makes it match as a whole word: "Unlock" does not match a line
    // starting with "UnlockAll".
    for (const QByteArray& line : log.readAll().split('\n'))
        if (line.startsWith(member.toUtf8() + ' '))
            return true;
    return false;
}

void LockedKeyring::answer()
{
    // Opening for writing creates the file; its content stays empty.
    QFile file(dir_.filePath(QStringLiteral("asked.log.answer")));
    file.open(QIODevice::WriteOnly);
}

LockedKeyring::~LockedKeyring()
{
    // The service goes before the bus it is connected to. Children that never started are skipped,
    // so this also cleans up after a failed start().
    for (SpawnedProcess* child : {&service_, &bus_}) {
        if (child->pid > 0)
            terminateProcess(child->pid, 1000);
        for (int fd : {child->stdinFd, child->stdoutFd, child->stderrFd})
            if (fd >= 0)
                ::close(fd);
    }
}

bool LockedKeyring::fail(const QString& why)
{
    error_ = why;
    return false;
}

} // namespace kol::test
