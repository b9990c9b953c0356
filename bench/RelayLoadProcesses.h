#pragma once
// What the relay load benchmark runs besides its clients: relay nodes as processes, PostgreSQL
// settings through psql, and the disk a store takes while it runs.

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kol::bench {

// One kolvenmark-relay process on plain HTTP, on a loopback port of its own choosing.
class RelayNode {
public:
    RelayNode(const QString& dataFolder, const QStringList& storeArguments)
    {
        process_.setStandardErrorFile(dataFolder + QStringLiteral(".log"));
        // A session of its own, as a node runs as a service of its own: the kernel shares a busy
        // machine's processor between sessions first, and in the generator's session the node would
        // split one share with the 256 client threads (and a second node with the first).
        process_.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        // Every client comes from 127.0.0.1: the rate and connection limits must not be what is
        // measured; the memory each address may hold is the node's default, which serves them.
        process_.start(QStringLiteral(KOL_RELAY_SERVER),
                       QStringList{QStringLiteral("--data"), dataFolder, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--rate"),
                                   QStringLiteral("1000000"), QStringLiteral("--burst"), QStringLiteral("1000000"),
                                   QStringLiteral("--max-connections-per-address"), QStringLiteral("1000000")}
                           + storeArguments);
        logFile_ = dataFolder + QStringLiteral(".log");
        if (!process_.waitForStarted(10'000))
            return;
        QByteArray line;
        for (int waited = 0; !line.endsWith('\n') && waited < 300 && process_.state() == QProcess::Running; ++waited) {
            process_.waitForReadyRead(100);
            line += process_.readAllStandardOutput();
        }
        const auto found = QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)/")).match(QString::fromUtf8(line));
        if (found.hasMatch())
            base_ = found.captured(1).toStdString();
    }
    ~RelayNode()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(15'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
        }
    }
    RelayNode(const RelayNode&) = delete;
    RelayNode& operator=(const RelayNode&) = delete;

    // Empty when the node did not start listening.
    const std::string& base() const { return base_; }
    QString problem() const
    {
        QFile log(logFile_);
        // The first line says why; the usage that may follow does not.
        const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readLine(300).trimmed() : QByteArray();
        return QString::fromUtf8(text);
    }

private:
    QProcess process_;
    QString logFile_;
    std::string base_;
};

// The bytes under the folders, counted each second while it runs; peak() is the largest count.
class DiskWatch {
public:
    explicit DiskWatch(std::vector<std::string> folders)
        : folders_(std::move(folders)), thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  peak_ = std::max(peak_.load(), bytes());
                  for (int i = 0; i < 10 && !stop.stop_requested(); ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    double peakMiB()
    {
        thread_.request_stop();
        thread_.join();
        return double(std::max(peak_.load(), bytes())) / (1 << 20);
    }

private:
    long long bytes() const
    {
        long long total = 0;
        for (const std::string& folder : folders_) {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(
                     folder, std::filesystem::directory_options::skip_permission_denied, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                std::error_code sizeError;
                if (it->is_regular_file(sizeError))
                    total += static_cast<long long>(it->file_size(sizeError));
            }
        }
        return total;
    }

    std::vector<std::string> folders_;
    std::atomic<long long> peak_{0};
    std::jthread thread_;
};

// Runs each SQL command on its own through psql; the output, or nullopt when one failed.
inline std::optional<QString> psql(const QString& uri, const QStringList& commands)
{
    QStringList arguments{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                          QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), uri};
    for (const QString& command : commands)
        arguments << QStringLiteral("-c") << command;
    QProcess process;
    process.start(QStringLiteral("psql"), arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(5'000);
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace kol::bench
