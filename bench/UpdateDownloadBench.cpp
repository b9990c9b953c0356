// Downloading and checking a 400 MB release from nginx on loopback (TLS): our FileDownload and
// SHA-256, against `curl -o` and `sha256sum` on the same file in the same run (medians of 3, after
// a warm-up). Prints the throughput ratio (peer time / ours), the peak resident memory of both
// sides, and the longest stall of the GUI thread while the whole install (download, digest,
// listing, move into Downloads) runs behind it.
#include "Goal.h"
#include "ProgramRun.h"
#include "peers/FakeHttpServer.h"
#include "peers/NginxFixture.h"
#include "updates/FileDownload.h"
#include "updates/UpdateInstaller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>

using namespace kol;
using namespace kol::bench;

namespace {

// The remaining 1,000,000 bytes leave ample room for the two small members and the tar overhead: a
// header per member and data padded to 512-byte records, so this payload takes 399,000,064 bytes
// in the archive.
constexpr qint64 payloadSize = 399'000'000;  // the archive stays under the 400000000-byte cap

// An uncompressed tar of a release: its facts, its program and a 399 MB payload.
bool writeRelease(const QString& path)
{
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (archive_write_open_filename(writer, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    // Writes one regular file. The size has to be set before the header goes out, because tar
    // stores it there, and `body` must then write exactly that many bytes before the next member
    // is added.
    auto add = [&](const char* name, qint64 size, mode_t mode, const std::function<void()>& body) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name);
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, mode);
        archive_entry_set_size(entry, size);
        archive_write_header(writer, entry);
        body();
        archive_entry_free(entry);
    };
    const QByteArray facts = R"({"identifier":"com.halberwick.kolvenmark","version":"9.0.0","executable":"bin/kolvenmark"})";
    add("Kolvenmark-9.0.0/kolvenmark-release.json", facts.size(), 0644,
        [&] { archive_write_data(writer, facts.constData(), size_t(facts.size())); });
    // The literal is split because a hex escape takes every hex digit that follows, so an
    // adjoining E would become part of it. Length 4 leaves out the terminating zero.
    add("Kolvenmark-9.0.0/bin/kolvenmark", 4, 0755, [&] { archive_write_data(writer, "\x7f" "ELF", 4); });
    add("Kolvenmark-9.0.0/share/payload.bin", payloadSize, 0644, [&] {
        QByteArray block(1 << 20, Qt::Uninitialized);
        // 131 is odd, so the low byte runs through all 256 values before the pattern repeats.
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + 7);
        for (qint64 written = 0; written < payloadSize;) {
            // Stamps each block with the low byte of its MiB index, so neighbouring blocks differ;
            // block 256 carries 0 again.
            block[0] = char(written >> 20);
            // The last block is cut to fit: after 380 full blocks (398,458,880 bytes), 541,120
            // bytes remain.
            const qint64 n = std::min<qint64>(block.size(), payloadSize - written);
            archive_write_data(writer, block.constData(), size_t(n));
            written += n;
        }
    });
    // Closing writes the end of the archive, so the file has its full size only after this.
    archive_write_close(writer);
    archive_write_free(writer);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const test::TlsFiles tls = test::makeSelfSignedCertificate(dir.path(), "nginx");
    test::NginxFixture nginx;
    nginx.useCertificate(tls.certificate, tls.key);
    const QString release = nginx.root() + "/kolvenmark-9.0.0.tar";
    // Evaluated left to right and stopped at the first failure, so nginx starts only once the
    // archive is complete.
    if (!nginx.writeFile("kolvenmark-9.0.0.tar", {}) || !writeRelease(release) || !nginx.start(true)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.error() + nginx.errorLog()));
        return 1;
    }
    const qint64 size = QFile(release).size();
    const QString url = nginx.baseURL() + "/kolvenmark-9.0.0.tar";
    ServiceSession::Options options;
    // The certificate is self-signed, so our session has to be given it explicitly, as curl is
    // with --cacert.
    options.extraCertificates = QSslCertificate::fromPath(tls.certificate);
    ServiceSession session(options);
    const QString work = dir.filePath("work");
    QDir().mkpath(work);

    // Ours: the download into the cache folder, then the digest, as the installer does them.
    QString ourDigest;
    // Leaves the digest in `ourDigest` for the comparison and the install below, and deletes the
    // download so that each round starts without it.
    auto ours = [&] {
        FileDownload download(UpdateInstaller::maximumArchiveSize, [](double) {}, work);
        const FileDownload::Result result = download.run(QUrl(url), session);
        ourDigest = UpdateInstaller::sha256(result.path);
        QFile::remove(result.path);
    };
    const QString peerFile = dir.filePath("curl.tar");
    long peerPeak = 0;
    QString peerDigest;
    auto peer = [&] {
        const Run fetched = runProgram({"/usr/bin/curl", "-sS", "--cacert", tls.certificate.toStdString(), "-o",
                                        peerFile.toStdString(), url.toStdString()},
                                       {}, {});
        const QString digestFile = dir.filePath("digest.txt");
        const Run hashed = runProgram({"/usr/bin/sha256sum", peerFile.toStdString()}, {}, digestFile);
        QFile out(digestFile);
        out.open(QIODevice::ReadOnly);
        // sha256sum prints the digest, then spaces and the file name; the first field is the
        // digest alone.
        peerDigest = QString::fromLatin1(out.readAll()).section(u' ', 0, 0);
        // The two programs run one after the other, so the larger peak counts, not their sum. The
        // warm-up run is included.
        peerPeak = std::max({peerPeak, fetched.peakKiB, hashed.peakKiB});
        QFile::remove(peerFile);
        if (!fetched.ok || !hashed.ok)
            std::fprintf(stderr, "curl or sha256sum failed\n");
    };

    ours();
    peer();
    // Done after the warm-up, and `ourPeak` is read before the installer exists, so the install
    // does not enter our figure.
    resetPeak(QString());
    const long before = statusKiB(QString::number(::getpid()), "VmRSS");
    std::vector<double> ourTimes, peerTimes;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        ours();
        ourTimes.push_back(clock.nsecsElapsed() / 1e9);
        clock.restart();
        peer();
        peerTimes.push_back(clock.nsecsElapsed() / 1e9);
    }
    const long ourPeak = statusKiB(QString::number(::getpid()), "VmHWM");
    // Both digests come from the last round. The check precedes all results, so no ratio is
    // printed for differing files.
    if (ourDigest != peerDigest) {
        std::fprintf(stderr, "digests differ: %s / %s\n", qPrintable(ourDigest), qPrintable(peerDigest));
        return 1;
    }
    const double mb = double(size) / 1e6;
    const double o = median(ourTimes), p = median(peerTimes);
    std::printf("400 MB download + sha256: ours %.2f s (%.0f MB/s), curl -o + sha256sum %.2f s (%.0f MB/s), ratio %.2f (goal >= 0.9)\n",
                o, mb / o, p, mb / p, p / o);
    std::printf("peak RSS: ours %ld MiB (RSS before the rounds %ld MiB), curl/sha256sum %ld MiB\n", ourPeak / 1024,
                before / 1024, peerPeak / 1024);

    // The whole install behind an event loop: the longest gap between two turns of a 5 ms timer.
    UpdateInstaller::Config config;
    // Built from the same options, so the installer accepts the same certificate.
    config.session = std::make_shared<ServiceSession>(options);
    config.currentVersion = "1.0";
    config.workFolder = work;
    config.destination = dir.filePath("Downloads");
    UpdateInstaller installer(config);
    UpdateRelease offered;
    offered.version = "9.0.0";
    offered.url = "https://example.invalid/";
    offered.archiveURL = url;
    // Already shown to equal sha256sum's result for this archive.
    offered.archiveSHA256 = ourDigest;
    QElapsedTimer tick;
    tick.start();
    qint64 longest = 0, longestVerifying = 0;
    int phases = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // An idle loop gives gaps of about 5 ms; one of 45 ms means it was held up for roughly 40.
        // A gap counts as verifying by the phase at its end.
        const qint64 gap = tick.restart();
        longest = std::max(longest, gap);
        if (installer.phase().kind == UpdateInstaller::Phase::Kind::verifying)
            longestVerifying = std::max(longestVerifying, gap);
    });
    QObject::connect(&installer, &UpdateInstaller::changed, [&] { ++phases; });
    // Started before install() so that time spent inside that call also shows up as a gap.
    timer.start();
    QElapsedTimer whole;
    whole.start();
    const QFuture<void> done = installer.install(offered);
    // The 5 ms timer keeps waking this wait, so the future is checked again even when nothing else
    // happens.
    while (!done.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // One more pass for events still queued when the future finished, before the phase and the
    // count are read.
    QCoreApplication::processEvents();
    std::printf("install: %s in %.2f s, %d phase changes; longest GUI stall %lld ms (while verifying %lld ms)\n",
                installer.phase().kind == UpdateInstaller::Phase::Kind::ready ? "ready" : qPrintable(installer.phase().text),
                whole.nsecsElapsed() / 1e9, phases, longest, longestVerifying);
    reportGoal({"update_download_400mb", o, p, "s", p / o, ">=", 0.9});
    return 0;
}
