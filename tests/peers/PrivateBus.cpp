/*
 * Writes a bus configuration, runs dbus-daemon on it and reads the address it prints, which the
 * caller passes to its clients.
 */
#include "peers/PrivateBus.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace kol::test {

std::string startPrivateBus(const QString& folder, SpawnedProcess& bus, QString& error)
{
    const QString config = QDir(folder).filePath(QStringLiteral("bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("bus.conf");
        return {};
    }
    // With unix:dir the daemon picks the socket's name itself, so the address has to be read back
    // from it. No service folder is listed, hence no activation.
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" + QFile::encodeName(folder) + "</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Closing flushes the buffered text, which the daemon must find complete.
    f.close();
    try {
        SpawnOptions options;
        options.program = "/usr/bin/dbus-daemon";
        // Without --nofork the spawned process would exit and leave a daemon that `bus` does not
        // identify.
        options.arguments = {"--config-file=" + config.toStdString(), "--nofork", "--print-address=1"};
        bus = spawnProcess(options);
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return {};
    }
    // The address is its first line, printed at once, or the daemon ends and the read with it.
    std::string address;
    char c;
    while (::read(bus.stdoutFd, &c, 1) == 1 && c != '\n')
        address.push_back(c);
    if (address.empty())
        error = QStringLiteral("dbus-daemon gave no address");
    return address;
}

} // namespace kol::test
