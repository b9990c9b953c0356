// SFTP throughput of our client against OpenSSH's own sftp and against the raw byte stream of
// "ssh host cat", over a loopback sshd with one cipher for everyone: 1 GiB down and up, runs
// alternating between the three, ratios printed (above 1 means we are faster).
//
//   bench_SftpThroughput [--size-mib=N] [--rounds=N] [--only=NAME,NAME...]
#include "files/SFTPClient.h"
#include "files/SSHControl.h"
#include "peers/SshdFixture.h"
#include "peers/TestData.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kol;
using kol::test::SshdFixture;

namespace {

const char* const kCipher = "aes128-gcm@openssh.com";

std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// Runs ssh with `arguments`; its output goes to `outputFile` or its input comes from `inputFile`.
bool runStreaming(const std::vector<std::string>& arguments, const QString& inputFile, const QString& outputFile)
{
    SpawnOptions options;
    options.program = "/usr/bin/ssh";
    options.arguments = arguments;
    SpawnedProcess child = spawnProcess(options);
    std::vector<char> buffer(1 << 20);
    if (!outputFile.isEmpty()) {
        ::close(child.stdinFd);
        const int out = ::open(QFile::encodeName(outputFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (;;) {
            const ssize_t n = ::read(child.stdoutFd, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            if (::write(out, buffer.data(), size_t(n)) != n)
                break;
        }
        ::close(out);
    } else {
        const int in = ::open(QFile::encodeName(inputFile).constData(), O_RDONLY);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            ssize_t written = 0;
            while (written < n) {
                const ssize_t w = ::write(child.stdinFd, buffer.data() + written, size_t(n - written));
                if (w <= 0)
                    break;
                written += w;
            }
        }
        ::close(in);
        ::close(child.stdinFd);
    }
    ::close(child.stdoutFd);
    ::close(child.stderrFd);
    return waitProcess(child.pid) == 0;
}

bool runSftpBatch(const std::vector<std::string>& options, const QString& destination, const QString& batch,
                  const QString& folder)
{
    const QString batchFile = folder + QStringLiteral("/batch.txt");
    QFile f(batchFile);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(batch.toUtf8());
    f.close();
    ProcessRequest request;
    request.program = "/usr/bin/sftp";
    request.arguments = {"-q", "-b", batchFile.toStdString()};
    request.arguments.insert(request.arguments.end(), options.begin(), options.end());
    request.arguments.push_back(destination.toStdString());
    request.stdoutCap = 4096;
    request.stderrCap = 4096;
    const ProcessResult result = runProcess(request);
    if (!result.succeeded())
        std::fprintf(stderr, "sftp: %s\n", result.err.c_str());
    return result.succeeded();
}

double seconds(const std::function<bool()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run())
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int64_t sizeMiB = 1024;
    int rounds = 3;
    QStringList only;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--size-mib=")))
            sizeMiB = arg.mid(11).toLongLong();
        else if (arg.startsWith(QStringLiteral("--rounds=")))
            rounds = arg.mid(9).toInt();
        else if (arg.startsWith(QStringLiteral("--only=")))
            only = arg.mid(7).split(QLatin1Char(','));
    }
    const int64_t size = sizeMiB * 1024 * 1024;

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kol-bench-XXXXXX"));
    SshdFixture sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
        return 1;
    }

    // The terminal's ssh as master, with the cipher every contender uses.
    const QString socket = SSHControl::directory() + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
    SpawnOptions terminal;
    terminal.program = "/usr/bin/ssh";
    terminal.arguments = toStd(SSHControl::masterOptions(socket));
    terminal.arguments.insert(terminal.arguments.end(), {"-c", kCipher, "-N"});
    const std::vector<std::string> sshArgs = sshd.sshArguments();
    terminal.arguments.insert(terminal.arguments.end(), sshArgs.begin(), sshArgs.end());
    const int masterPid = spawnProcess(terminal).pid;

    const SSHControl::Destination destination{sshd.host(), sshd.port(), sshd.user()};
    const SSHControl::Environment env = currentEnvironmentMap();
    SSHControl::waitForMaster(destination, socket, env, 60);
    auto client = SFTPClient::connect(SSHControl::transport(destination, socket, env).spawnOptions(), 10);

    // The peers ride the same shared connection (same cipher, same ssh processes in the way) and
    // also, as a second view, a connection of their own with the same cipher.
    const std::vector<std::string> shared = {"-o", ("ControlPath=" + SSHControl::escapedControlPath(socket)).toStdString(),
                                             "-o", "ControlMaster=no"};
    std::vector<std::string> direct = toStd(sshd.clientOptions());
    direct.insert(direct.end(), {"-c", kCipher, "-o", "ControlPath=none"});
    auto sftpOptions = [](std::vector<std::string> options) {
        for (std::string& o : options)
            if (o == "-p")
                o = "-P";
        return options;
    };
    std::vector<std::string> sharedSsh = shared;
    sharedSsh.insert(sharedSsh.end(), {"-p", std::to_string(sshd.port())});

    const QString localSource = work.path() + QStringLiteral("/source.bin");
    const QString localCopy = work.path() + QStringLiteral("/copy.bin");
    const QString remoteSource = sshd.userHome() + QStringLiteral("/kol-bench-source.bin");
    const QString remoteCopy = sshd.userHome() + QStringLiteral("/kol-bench-copy.bin");
    kol::test::writeRandomFile(localSource, size, 0);
    client->upload(localSource, remoteSource, {}, {});

    const QString dest = sshd.destination();
    auto checkLocal = [&] { return QFileInfo(localCopy).size() == size; };
    auto checkRemote = [&] { return QFileInfo(remoteCopy).size() == size; };
    auto clean = [&] {
        QFile::remove(localCopy);
        QFile::remove(remoteCopy);
    };

    struct Contender {
        const char* name;
        std::function<bool()> download;
        std::function<bool()> upload;
    };
    auto catDown = [&](std::vector<std::string> options) {
        options.insert(options.end(), {"--", dest.toStdString(), "cat", remoteSource.toStdString()});
        return runStreaming(options, {}, localCopy) && checkLocal();
    };
    auto catUp = [&](std::vector<std::string> options) {
        options.insert(options.end(), {"--", dest.toStdString(), "cat > " + remoteCopy.toStdString()});
        return runStreaming(options, localSource, {}) && checkRemote();
    };
    std::vector<Contender> contenders = {
        {"kolvenmark",
         [&] { client->download(remoteSource, localCopy, {}, {}); return checkLocal(); },
         [&] { client->upload(localSource, remoteCopy, {}, {}); return checkRemote(); }},
        {"sftp (shared)",
         [&] { return runSftpBatch(sftpOptions(sharedSsh), dest, "get " + remoteSource + " " + localCopy + "\n", work.path()) && checkLocal(); },
         [&] { return runSftpBatch(sftpOptions(sharedSsh), dest, "put " + localSource + " " + remoteCopy + "\n", work.path()) && checkRemote(); }},
        {"ssh cat (shared)", [&] { return catDown(sharedSsh); }, [&] { return catUp(sharedSsh); }},
        {"sftp (own conn.)",
         [&] { return runSftpBatch(sftpOptions(direct), dest, "get " + remoteSource + " " + localCopy + "\n", work.path()) && checkLocal(); },
         [&] { return runSftpBatch(sftpOptions(direct), dest, "put " + localSource + " " + remoteCopy + "\n", work.path()) && checkRemote(); }},
        {"ssh cat (own conn.)", [&] { return catDown(direct); }, [&] { return catUp(direct); }},
    };

    if (!only.isEmpty()) {
        std::erase_if(contenders, [&](const Contender& c) {
            return !only.contains(QString::fromUtf8(c.name).section(QLatin1Char(' '), 0, 0)) && std::string(c.name) != "kolvenmark";
        });
    }

    std::map<std::string, std::vector<double>> down, up;
    for (int round = 0; round < rounds; ++round) {
        for (const Contender& c : contenders) {
            clean();
            const double d = seconds(c.download);
            clean();
            const double u = seconds(c.upload);
            clean();
            if (d < 0 || u < 0) {
                std::fprintf(stderr, "%s failed\n", c.name);
                return 1;
            }
            down[c.name].push_back(d);
            up[c.name].push_back(u);
        }
    }

    const double mib = double(size) / (1024.0 * 1024.0);
    std::printf("SFTP throughput, %lld MiB, cipher %s, %d alternating rounds, medians\n", (long long)sizeMiB, kCipher, rounds);
    std::printf("%-22s %12s %12s\n", "", "download", "upload");
    for (const Contender& c : contenders)
        std::printf("%-22s %9.0f MiB/s %9.0f MiB/s\n", c.name, mib / median(down[c.name]), mib / median(up[c.name]));
    const double ourDown = median(down["kolvenmark"]);
    const double ourUp = median(up["kolvenmark"]);
    for (const Contender& c : contenders) {
        if (std::string(c.name) == "kolvenmark")
            continue;
        std::printf("ratio vs %-20s download %.2fx  upload %.2fx\n", c.name, median(down[c.name]) / ourDown,
                    median(up[c.name]) / ourUp);
    }
    std::printf("peak budget in flight: %lld bytes (cap 33554432)\n", (long long)client->inFlight().peakUse());

    client->removeFile(remoteSource, {});
    client->close();
    terminateProcess(masterPid, 2000);
    return 0;
}
