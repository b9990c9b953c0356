// Hashing a 1 GiB file for a single-request S3 upload (the file is read once to sign it and once
// to send it), against coreutils' sha256sum on the same file in the same run. Medians of 3, after
// one warm-up pass each so both read from the page cache. Prints the throughput ratio (ours/sha256sum).
#include "Goal.h"
#include "platform/Process.h"
#include "s3/S3Signer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kol;

namespace {

template <typename F>
double medianSeconds(F body, int rounds = 3)
{
    body();  // warm-up
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = 1LL << 30;
    QTemporaryDir dir;
    const QString path = dir.filePath("object.bin");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + 7);
        for (qint64 written = 0; written < size; written += block.size()) {
            block[0] = char(written >> 20);
            file.write(block);
        }
    }
    QString ours, theirs;
    const double ourSeconds = medianSeconds([&] { ours = S3Signer::sha256Hex(path); });
    const double peerSeconds = medianSeconds([&] {
        ProcessRequest request;
        request.program = "/usr/bin/sha256sum";
        request.arguments = {path.toStdString()};
        theirs = QString::fromStdString(runProcess(request).out).section(u' ', 0, 0);
    });
    if (ours != theirs) {
        std::fprintf(stderr, "hashes differ: %s / %s\n", qPrintable(ours), qPrintable(theirs));
        return 1;
    }
    const double mib = double(size) / (1 << 20);
    std::printf("sha256 of 1 GiB: ours %.0f MiB/s, sha256sum %.0f MiB/s, ratio %.2f (goal >= 0.9)\n", mib / ourSeconds,
                mib / peerSeconds, peerSeconds / ourSeconds);
    // The library we hash with, through its own command, shows what is left on the table.
    if (QFile::exists("/usr/bin/openssl")) {
        const double opensslSeconds = medianSeconds([&] {
            ProcessRequest request;
            request.program = "/usr/bin/openssl";
            request.arguments = {"dgst", "-sha256", path.toStdString()};
            runProcess(request);
        });
        std::printf("openssl dgst %.0f MiB/s, ratio %.2f\n", mib / opensslSeconds, opensslSeconds / ourSeconds);
    }
    bench::reportGoal({"sha256_1gib", mib / ourSeconds, mib / peerSeconds, "MiB/s", peerSeconds / ourSeconds, ">=", 0.9});
    return 0;
}
