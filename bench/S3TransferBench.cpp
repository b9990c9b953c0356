// The S3 client against /usr/bin/aws on the same s3rver in the same run: a 1 GiB file up and down
// (alternating, 3 rounds, medians), and the listing of one folder of many keys. Each transfer runs
// in a child process of its own, so wall time and peak resident memory are those of that transfer
// alone (wait4's peak of a spawned child also counts this small parent, ~20 MiB). Prints time
// ratios (aws/ours: above 1 means we are faster) and peak RSS.
//
//   bench_S3Transfer [KEYS] [--large]
//     KEYS: how many keys the listing folder holds (default 10000)
//     --large: only a 4 GiB download, ours then aws, to show that memory stays bounded
#include "peers/S3rverFixture.h"
#include "peers/SystemFigures.h"
#include "s3/S3Client.h"
#include "Goal.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace kol;
using kol::bench::median;
using namespace kol::test;

namespace {

// The defaults describe a program that could not be spawned: no time, no memory, status -1.
// Otherwise status holds the exit code, or -1 if a signal ended the program.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs a program and measures it alone: wall time and the child's own peak RSS.
Run measure(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    // The strings own the text that argv points into. The pointers are collected only once the
    // vector is complete, because growing it moves the strings and would leave earlier pointers
    // dangling.
    std::vector<std::string> strings{program.toStdString()};
    for (const QString& argument : arguments)
        strings.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    // posix_spawnp finds the end of the argument list by this null pointer, and the end of the
    // environment by the one below.
    argv.push_back(nullptr);
    // Built in the same two passes as the arguments, for the same reason. Both vectors must stay
    // untouched until the spawn call.
    std::vector<std::string> envStrings;
    for (const QString& entry : environment.toStringList())
        envStrings.push_back(entry.toStdString());
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    Run run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded. Standard error is inherited, so messages from either
    // client still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    // A non-zero result means no child exists to wait for, so the defaults are returned, with
    // status -1 marking the failure.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return run;
    int status = 0;
    rusage usage{};
    // Waiting and collecting the usage in one call ties the figures to this child rather than to
    // all children so far. The clock is read after it returns, so program startup and exit are
    // part of the measured time, for both clients alike.
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    // An exit with code 1 gives 1. A child killed by a signal has no exit code and gives -1, so
    // comparing with 0 covers both kinds of failure.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// Hashes the file through the device, without loading it whole. A file that cannot be opened
// yields the hash of no bytes, which does not match that of the filled source file, so a missing
// download shows up as different content.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result().toHex();
}

// The child side: one operation of our client, then exit.
int child(const QStringList& arguments)
{
    // --child <port> up|down|list <local> <remote>
    S3Client::Configuration configuration;
    configuration.endpoint = S3Endpoint{"127.0.0.1", arguments[2].toInt(), false, S3Addressing::path};
    configuration.region = "us-east-1";
    configuration.credentials = S3Credentials{S3rverFixture::accessKey(), SecretText(S3rverFixture::secretKey())};
    configuration.startPath = "/";
    auto client = S3Client::connect(std::move(configuration), {});
    const QString what = arguments[3];
    // Upload takes the local path first and download the remote path first, hence the swapped
    // indexes. Listing has no local path, but its caller still passes an empty argument in that
    // place so that the remote path stays at index 5.
    if (what == "up")
        client->upload(arguments[4], arguments[5], {}, {});
    else if (what == "down")
        client->download(arguments[5], arguments[4], {}, {});
    else
        std::printf("%zu\n", client->list(arguments[5], {}).size());
    return 0;
}

} // namespace

// The program plays two roles. Started normally, it runs the server, prepares the data and
// measures; for each operation of our client it starts itself again with --child, and that copy
// does the one operation and exits.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // This must come before the server is started, or each child would set up a server and a
    // benchmark of its own.
    if (arguments.size() > 1 && arguments[1] == "--child") {
        try {
            // An exception becomes exit code 1, which the parent finds in Run::status.
            return child(arguments);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    const bool large = arguments.contains("--large");
    // The key count is read only from the first position: "500 --large" gives 500, "--large 500"
    // keeps 10000. The large mode returns before the listing, so it does not use the count.
    const int keys = arguments.size() > 1 && arguments[1] != "--large" ? arguments[1].toInt() : 10'000;
    std::printf("load average at start: %s\n", loadAverage().constData());

    S3rverFixture server;
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        return 1;
    }
    const QProcessEnvironment aws = server.awsEnvironment();
    const QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
    const QString self = QCoreApplication::applicationFilePath();
    const QString port = QString::number(server.port());
    const QString endpoint = server.endpointUrl();
    // The bucket has to exist before the first transfer, whichever client makes it.
    server.runAws({"s3", "mb", "s3://bench"});

    QTemporaryDir dir;
    const QString source = dir.filePath("one.bin");
    const int mebibytes = large ? 4096 : 1024;
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < mebibytes; ++i) {
            // The pattern moves by 31 with each MiB, so that neighbouring blocks differ: at offset
            // 8, block 0 holds 8 and block 1 holds 39.
            for (qsizetype j = 0; j < block.size(); j += 8)
                block[j] = char(i * 31 + j);
            file.write(block);
        }
    }
    // Taken once the scope above has closed the file, so the hash covers what is on disk. It also
    // lets downloads be checked after the source is gone.
    const QByteArray expected = fileHash(source);

    if (large) {
        // One upload by aws, then one download each: the figure that matters is the peak.
        server.runAws({"s3", "cp", "--quiet", source, "s3://bench/large.bin"}, nullptr, 3'600'000);
        // Frees the space of the source before the download writes a file of the same size.
        QFile::remove(source);
        const QString back = dir.filePath("back.bin");
        const Run mine = measure(self, {"--child", port, "down", back, "/bench/large.bin"}, ours);
        // A non-zero status skips the hashing, which happens outside the measured time.
        const bool same = mine.status == 0 && fileHash(back) == expected;
        QFile::remove(back);
        const Run theirs = measure(S3rverFixture::aws(),
                                   {"s3", "cp", "--quiet", "s3://bench/large.bin", back, "--endpoint-url", endpoint}, aws);
        std::printf("4 GiB down: ours %.2f s (peak RSS %ld MiB)%s, aws %.2f s (peak RSS %ld MiB), ratio %.2f\n",
                    mine.seconds, mine.peakKiB / 1024, same ? "" : " WRONG CONTENT", theirs.seconds,
                    theirs.peakKiB / 1024, theirs.seconds / mine.seconds);
        std::printf("load average at end: %s\n", loadAverage().constData());
        return 0;
    }

    std::vector<double> ourUp, awsUp, ourDown, awsDown;
    // Times are reduced to medians but memory to the highest peak of all rounds, since a memory
    // limit has to hold in the worst one.
    long ourUpRss = 0, awsUpRss = 0, ourDownRss = 0, awsDownRss = 0;
    const QString back = dir.filePath("back.bin");
    for (int round = 0; round < 3; ++round) {
        // The upload must come before the download in each round, because the download fetches
        // this object. Each client has its own key, so it reads back what it sent itself.
        Run r = measure(self, {"--child", port, "up", source, "/bench/ours.bin"}, ours);
        ourUp.push_back(r.seconds), ourUpRss = std::max(ourUpRss, r.peakKiB);
        r = measure(S3rverFixture::aws(), {"s3", "cp", "--quiet", source, "s3://bench/aws.bin", "--endpoint-url", endpoint}, aws);
        awsUp.push_back(r.seconds), awsUpRss = std::max(awsUpRss, r.peakKiB);
        // Both downloads start without a target file, so neither has to replace an existing one.
        QFile::remove(back);
        r = measure(self, {"--child", port, "down", back, "/bench/ours.bin"}, ours);
        ourDown.push_back(r.seconds), ourDownRss = std::max(ourDownRss, r.peakKiB);
        if (r.status != 0 || fileHash(back) != expected)
            std::fprintf(stderr, "our download differs from the file sent\n");
        QFile::remove(back);
        r = measure(S3rverFixture::aws(), {"s3", "cp", "--quiet", "s3://bench/aws.bin", back, "--endpoint-url", endpoint}, aws);
        awsDown.push_back(r.seconds), awsDownRss = std::max(awsDownRss, r.peakKiB);
    }
    std::printf("1 GiB up:   ours %.2f s (peak RSS %ld MiB), aws %.2f s (peak RSS %ld MiB), ratio %.2f (goal >= 0.8)\n",
                median(ourUp), ourUpRss / 1024, median(awsUp), awsUpRss / 1024, median(awsUp) / median(ourUp));
    std::printf("1 GiB down: ours %.2f s (peak RSS %ld MiB), aws %.2f s (peak RSS %ld MiB), ratio %.2f "
                "(goal >= 1.0, RSS <= 128 MiB)\n",
                median(ourDown), ourDownRss / 1024, median(awsDown), awsDownRss / 1024,
                median(awsDown) / median(ourDown));

    // The listing folder, written by aws from a local folder of small files.
    QTemporaryDir many;
    // Zero padding makes names of equal length, such as k000042 for 42, so up to a million keys
    // sort by name in numeric order.
    for (int i = 0; i < keys; ++i) {
        QFile file(many.filePath(QStringLiteral("k%1").arg(i, 6, 10, QChar('0'))));
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
    }
    server.runAws({"s3", "cp", "--recursive", "--quiet", many.path(), "s3://bench/many/"}, nullptr, 3'600'000);
    std::vector<double> ourList, awsList;
    long ourListRss = 0, awsListRss = 0;
    for (int round = 0; round < 3; ++round) {
        Run r = measure(self, {"--child", port, "list", QString(), "/bench/many"}, ours);
        ourList.push_back(r.seconds), ourListRss = std::max(ourListRss, r.peakKiB);
        // The trailing slash makes aws list what is inside the folder; without it, the output
        // would be the matching prefix itself.
        r = measure(S3rverFixture::aws(), {"s3", "ls", "s3://bench/many/", "--endpoint-url", endpoint}, aws);
        awsList.push_back(r.seconds), awsListRss = std::max(awsListRss, r.peakKiB);
    }
    std::printf("list %d keys: ours %.2f s (peak RSS %ld MiB), aws s3 ls %.2f s (peak RSS %ld MiB), ratio %.2f (goal >= 0.8)\n",
                keys, median(ourList), ourListRss / 1024, median(awsList), awsListRss / 1024,
                median(awsList) / median(ourList));
    std::printf("load average at end: %s\n", loadAverage().constData());
    bench::reportGoal({"s3_up_1gib", median(ourUp), median(awsUp), "s", median(awsUp) / median(ourUp), ">=", 0.8});
    bench::reportGoal({"s3_down_1gib", median(ourDown), median(awsDown), "s", median(awsDown) / median(ourDown), ">=", 1.0});
    // The limit of 128 is in MiB and applies to our peak, the first figure, not to the ratio
    // beside it. The lower bound of 1 avoids a division by zero if no aws run gave a peak.
    bench::reportGoal({"s3_down_1gib_rss", ourDownRss / 1024.0, awsDownRss / 1024.0, "MiB",
                       double(ourDownRss) / double(std::max(1L, awsDownRss)), "<=", 128, true});
    bench::reportGoal({"s3_list", median(ourList), median(awsList), "s", median(awsList) / median(ourList), ">=", 0.8});
    return 0;
}
