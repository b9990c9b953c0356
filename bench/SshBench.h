#pragma once
// Pieces shared by the benchmarks that measure our SFTP client against OpenSSH's programs: a
// loopback sshd with the terminal's ssh as connection-sharing master, our client on it, and
// programs run with their input and output on files (ProgramRun.h).

#include "ProgramRun.h"
#include "files/SFTPClient.h"
#include "files/SSHControl.h"
#include "peers/SystemFigures.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kol::bench {

inline const char* const kCipher = "aes128-gcm@openssh.com";

// sshd on loopback, the terminal's ssh as master with the benchmark's cipher, and our client
// riding it; the options that make other ssh programs ride the same connection.
struct SharedConnection {
    kol::test::SshdFixture sshd;
    QString socket;
    int masterPid = -1;
    std::shared_ptr<SFTPClient> client;
    std::vector<std::string> shared; // -o ControlPath=… -o ControlMaster=no
    std::string destination;

    bool start()
    {
        if (!sshd.start()) {
            std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
            return false;
        }
        socket = SSHControl::directory() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
        SpawnOptions terminal;
        terminal.program = "/usr/bin/ssh";
        for (const QString& o : SSHControl::masterOptions(socket))
            terminal.arguments.push_back(o.toStdString());
        terminal.arguments.insert(terminal.arguments.end(), {"-c", kCipher, "-N"});
        const std::vector<std::string> sshArgs = sshd.sshArguments();
        terminal.arguments.insert(terminal.arguments.end(), sshArgs.begin(), sshArgs.end());
        masterPid = spawnProcess(terminal).pid;
        const SSHControl::Destination target{sshd.host(), sshd.port(), sshd.user()};
        const SSHControl::Environment env = currentEnvironmentMap();
        SSHControl::waitForMaster(target, socket, env, 60);
        client = SFTPClient::connect(SSHControl::transport(target, socket, env).spawnOptions(), 10);
        shared = {"-o", ("ControlPath=" + SSHControl::escapedControlPath(socket)).toStdString(), "-o", "ControlMaster=no"};
        destination = sshd.destination().toStdString();
        return true;
    }
    // OpenSSH's sftp on the same connection, running the batch file.
    Run sftp(const std::vector<std::string>& settings, const QString& batchFile) const
    {
        std::vector<std::string> argv = {"/usr/bin/sftp", "-q", "-b", batchFile.toStdString()};
        argv.insert(argv.end(), settings.begin(), settings.end());
        argv.insert(argv.end(), shared.begin(), shared.end());
        argv.insert(argv.end(), {"-P", std::to_string(sshd.port()), destination});
        return runProgram(argv, {}, {});
    }
    // rsync -a from `from` to `to` ("host:" names the remote side), its ssh riding the same connection.
    Run rsync(const std::string& from, const std::string& to) const
    {
        std::string ssh = "/usr/bin/ssh -p " + std::to_string(sshd.port());
        for (const std::string& option : shared)
            ssh += " " + option;
        const std::string host = destination + ":";
        const auto remote = [&](const std::string& path) {
            return path.rfind("host:", 0) == 0 ? host + path.substr(5) : path;
        };
        return runProgram({"/usr/bin/rsync", "-a", "-e", ssh, remote(from), remote(to)}, {}, {});
    }
    ~SharedConnection()
    {
        if (client)
            client->close();
        if (masterPid > 0)
            terminateProcess(masterPid, 2000);
    }
};

} // namespace kol::bench
