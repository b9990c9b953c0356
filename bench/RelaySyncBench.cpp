// The device-sync box client against curl on the same fake relay in the same run: a 4 MiB file
// written and read (5 rounds each, alternating, medians). Each of our reads uses a fresh store, so
// nothing is served from its cache and its TLS handshake is counted, as curl's is. Prints the time
// ratios curl/ours (above 1 means we are faster; goal >= 0.8).
#include "crypto/SyncKeyMaterial.h"
#include "peers/FakeRelay.h"
#include "relay/RelaySyncStorage.h"
#include "Goal.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace kol;
using kol::bench::median;
using kol::bench::timed;
using kol::test::FakeRelay;

namespace {

// Succeeds only if curl started, ended within two minutes and exited normally with code 0. The -f
// passed by the caller makes curl turn an HTTP error status into a non-zero exit code, so a
// refused transfer counts as a failure here.
bool curl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("curl"), arguments);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeRelay& relay = FakeRelay::fresh();
    const SyncKeyMaterial key(QByteArray(32, '\x42'));
    RelayTransport::Options options;
    // Both sides need the relay's certificate to complete the TLS handshake: our client gets it
    // here, curl through --cacert.
    options.extraCertificates = relay.certificates();
    const QString device = QStringLiteral("00000000000000000000000000000001");
    const QString name = device + QStringLiteral(".kolsync");
    const QString url = relay.baseURL().toString() + "/api/v1/sync/" + key.relayBoxID() + "/" + device;
    const QStringList common{"-s", "-f", "--cacert", relay.certificateFile(), "-H",
                             "Authorization: Bearer " + key.relayToken(), "-o", "/dev/null"};

    QTemporaryDir folder;
    const QString file = folder.filePath("payload.bin");
    // The size follows fileLimit, while the labels and goal names below say 4 MiB as fixed text,
    // so they have to change together.
    QByteArray payload(RelaySyncStorage::fileLimit, Qt::Uninitialized);
    // The shifted term sets neighbouring 4 KiB blocks apart: byte 0 is 0, and byte 4096 is 1
    // because 4096 * 131 is a multiple of 256.
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 131 + (i >> 12));
    {
        // The enclosing scope closes the file, which flushes it before curl opens it by name.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(payload) != payload.size())
            return 1;
    }

    std::vector<double> oursWrite, oursRead, curlWrite, curlRead;
    RelaySyncStorage writer(key, relay.baseURL(), options);
    try {
        for (int round = 0; round < 5; ++round) {
            // A failed transfer throws before push_back runs, so its time never enters the
            // medians. Appending to a copy of the common arguments keeps them unchanged for the
            // next call.
            curlWrite.push_back(timed([&] {
                if (!curl(QStringList(common) << "-X" << "PUT" << "-H" << "Content-Type: application/octet-stream"
                                              << "--data-binary" << "@" + file << url))
                    throw std::runtime_error("curl upload failed");
            }));
            oursWrite.push_back(timed([&] { writer.write(payload, name); }));
            curlRead.push_back(timed([&] {
                if (!curl(QStringList(common) << url))
                    throw std::runtime_error("curl download failed");
            }));
            oursRead.push_back(timed([&] {
                // Construction, read and comparison all fall within the measured time.
                RelaySyncStorage reader(key, relay.baseURL(), options);
                if (reader.read(name) != payload)
                    throw std::runtime_error("read back different bytes");
            }));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // Both medians are seconds, so curl at 0.30 s against ours at 0.25 s prints 1.20.
    std::printf("4 MiB write: ours %.3f s, curl %.3f s, curl/ours %.2f\n", median(oursWrite), median(curlWrite),
                median(curlWrite) / median(oursWrite));
    std::printf("4 MiB read:  ours %.3f s, curl %.3f s, curl/ours %.2f\n", median(oursRead), median(curlRead),
                median(curlRead) / median(oursRead));
    bench::reportGoal({"relay_write_4mib", median(oursWrite), median(curlWrite), "s", median(curlWrite) / median(oursWrite), ">=", 0.8});
    bench::reportGoal({"relay_read_4mib", median(oursRead), median(curlRead), "s", median(curlRead) / median(oursRead), ">=", 0.8});
    return 0;
}
