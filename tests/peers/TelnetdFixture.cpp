#include "peers/TelnetdFixture.h"

#include "peers/PeerLaunch.h"
#include "peers/SshdFixture.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

namespace kol::test {

namespace {

const char* const kTelnetd = "/usr/sbin/telnetd";
const char* const kSocat = "/usr/bin/socat";

} // namespace

TelnetdFixture::~TelnetdFixture()
{
    stop();
    if (!folder_.isEmpty())
        QDir(folder_).removeRecursively();
}

TelnetdFixture& TelnetdFixture::shared()
{
    static TelnetdFixture fixture;
    if (!fixture.running())
        fixture.start();
    return fixture;
}

QString TelnetdFixture::log() const
{
    QFile f(folder_ + QStringLiteral("/socat.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool TelnetdFixture::start()
{
    stop();
    error_.clear();
    if (::geteuid() != 0) {
        error_ = QStringLiteral("telnetd a besoin de root pour ouvrir une session (login)");
        return false;
    }
    if (!programsInstalled({kTelnetd, kSocat}, error_))
        return false;
    SshdFixture account;
    if (!account.prepareAccount()) {
        error_ = account.error();
        return false;
    }
    user_ = account.user();
    password_ = account.password();

    if (folder_.isEmpty()) {
        QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/kol-telnetd-XXXXXX"));
        tmp.setAutoRemove(false);
        folder_ = tmp.path();
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        // "nofork": telnetd gets the accepted TCP socket itself as its standard input and output,
        // as from inetd (it asks the socket for the peer's address).
        SpawnOptions socat;
        socat.program = "/bin/sh";
        socat.arguments = {"-c", "exec /usr/bin/socat \"$@\" 2> \"$LOG\"", "socat",
                           "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
                           std::string("EXEC:") + kTelnetd + ",nofork"};
        socat.environment = std::vector<std::string>{
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LOG=" + (folder_ + QStringLiteral("/socat.log")).toStdString()};
        pid_ = startListening(socat, port_, error_);
        if (pid_ > 0)
            return true;
        if (pid_ == 0)
            break;
    }
    pid_ = -1;
    if (error_.isEmpty())
        error_ = QStringLiteral("socat n'écoute pas : ") + log();
    return false;
}

void TelnetdFixture::stop()
{
    // The group goes with it: socat's children serving connections still open, and their telnetd.
    if (pid_ > 0)
        terminateProcess(pid_, 2000);
    pid_ = -1;
}

} // namespace kol::test
