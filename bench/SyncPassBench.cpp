// A whole sync pass over a box of 10 device files (nine other devices and this one's) of about 4 MiB each on the fake relay, against
// curl fetching the box's listing and the same 10 files in one run. The cold pass uses a fresh relay store (nothing in
// its cache, its TLS handshake counted, as curl's is) and then reads, opens, checks and reconciles
// every file; the devices all carry the same items, as synced devices do, so this device has
// nothing new to publish. A warm pass on the same store must download nothing.
//
// The machine is shared, so the two are measured in pairs, taking turns which goes first, over
// several rounds; prints each round, the medians, the median of the per-round ratios ours/curl
// (goal <= 2), the warm passes' downloads (goal 0), the processor time each side spent and the
// load average before and after.
#include "crypto/SyncFileCodec.h"
#include "crypto/SyncKeyMaterial.h"
#include "peers/FakeRelay.h"
#include "relay/RelaySyncStorage.h"
#include "sync/SyncEngine.h"
#include "Goal.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

using namespace kol;
using kol::bench::median;
using kol::bench::timed;
using kol::test::FakeRelay;

namespace {

// Processor time (user and system) of this process's threads, or of its ended children.
double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray("?");
}

int fileReads(const FakeRelay& relay, const QString& box)
{
    int count = 0;
    for (const QJsonObject& request : relay.requests(QStringLiteral("GET")))
        if (request.value(QStringLiteral("path")).toString().startsWith(box + QLatin1Char('/')))
            ++count;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeRelay& relay = FakeRelay::fresh();
    const SyncKeyMaterial key(QByteArray(32, '\x42'));
    RelayTransport::Options options;
    options.extraCertificates = relay.certificates();
    const QString boxPath = QStringLiteral("/api/v1/sync/") + key.relayBoxID();
    const int64_t now = QDateTime::currentMSecsSinceEpoch();

    // The items every device holds: 240 of about 15 KiB, close to 3.7 MiB once sealed.
    std::vector<SyncItem> items;
    const QString origin = QStringLiteral("00000000000000000000000000000001");
    for (int i = 0; i < 240; ++i) {
        QString body;
        for (int j = 0; body.size() < 15'000; ++j)
            body += QString::number(i * 7919 + j * 104729, 36);
        const QString id = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 16, QLatin1Char('0'));
        items.push_back(SyncItem{id, QStringLiteral("note"), now - 60'000, 1, origin, false,
                                 JSONValue(JSONValue::Object{{"id", JSONValue(id)}, {"text", JSONValue(body)}})});
    }
    QStringList urls;
    {
        RelaySyncStorage seeder(key, relay.baseURL(), options);
        for (int d = 1; d <= 9; ++d) {
            const QString device = QStringLiteral("%1").arg(d, 32, 10, QLatin1Char('0'));
            SyncDocument document;
            document.device = {device, QStringLiteral("Appareil %1").arg(d), QStringLiteral("linux"),
                               QStringLiteral("Kolvenmark")};
            document.counter = 1;
            document.written = now - 60'000;
            document.items = items;
            const QByteArray sealed = SyncFileCodec::encode(document, key);
            seeder.write(sealed, device + QStringLiteral(".kolsync"));
            urls << relay.baseURL().toString() + boxPath + QLatin1Char('/') + device;
            if (d == 1)
                std::printf("device file: %.2f MiB\n", double(sealed.size()) / (1024 * 1024));
        }
    }

    QTemporaryDir folder;
    const QString statePath = folder.filePath(QStringLiteral("sync-state.json"));
    auto engine = [&](std::shared_ptr<SyncStorage> storage) {
        SyncEngine::Setup setup{key, std::move(storage), SyncLocalData{}, SyncCategories{}, statePath,
                                QByteArray(32, 7), QStringLiteral("Banc"), QStringLiteral("linux"),
                                QStringLiteral("Kolvenmark"), nullptr, std::nullopt};
        return std::make_shared<SyncEngine>(std::move(setup));
    };
    try {
        // First contact publishes this device's file; that is not what is measured.
        // The box allows ten devices: nine others and this one, whose file is the tenth.
        const auto first = engine(std::make_shared<RelaySyncStorage>(key, relay.baseURL(), options));
        first->performSync(false);
        urls << relay.baseURL().toString() + boxPath + QLatin1Char('/') + first->state().deviceID;

        // curl makes the requests the pass makes: the listing, then every file.
        QStringList arguments{"-s", "-f", "--cacert", relay.certificateFile(), "-H",
                              "Authorization: Bearer " + key.relayToken()};
        arguments << "-o" << "/dev/null" << relay.baseURL().toString() + boxPath;
        for (const QString& url : urls)
            arguments << "-o" << "/dev/null" << url;
        const auto ourPass = [&] {
            auto cold = engine(std::make_shared<RelaySyncStorage>(key, relay.baseURL(), options));
            SyncReport report;
            const double processorBefore = processorSeconds(RUSAGE_SELF);
            const double seconds = timed([&] { report = cold->performSync(false); });
            const double processor = processorSeconds(RUSAGE_SELF) - processorBefore;
            if (report.published || report.devices.size() != 10)
                throw std::runtime_error("the cold pass did not see the nine other devices without publishing");
            const int before = fileReads(relay, boxPath);
            const double warm = timed([&] { cold->performSync(false); });
            return std::tuple{seconds, processor, warm, fileReads(relay, boxPath) - before};
        };
        const auto curlRun = [&] {
            bool curlOK = false;
            const double processorBefore = processorSeconds(RUSAGE_CHILDREN);
            const double seconds = timed([&] {
                QProcess process;
                process.start(QStringLiteral("curl"), arguments);
                curlOK = process.waitForFinished(300'000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
            });
            if (!curlOK)
                throw std::runtime_error("curl failed");
            return std::pair{seconds, processorSeconds(RUSAGE_CHILDREN) - processorBefore};
        };

        {
            RelaySyncStorage probe(key, relay.baseURL(), options);
            std::vector<QByteArray> files;
            for (const SyncRemoteFile& f : probe.listFiles())
                files.push_back(probe.read(f.name));
            const double open = timed([&] {
                for (const QByteArray& f : files)
                    SyncFileCodec::decode(f, key);
            });
            std::printf("reference: opening the 10 files one after another takes %.3f s\n", open);
        }

        const QByteArray loadBefore = loadAverage();
        ourPass(); // warm-up of both, outside the figures
        curlRun();
        constexpr int rounds = 9;
        std::vector<double> ours, curl, ratios, warms, oursProcessor, curlProcessor;
        int downloads = 0;
        for (int round = 0; round < rounds; ++round) {
            double mine = 0, theirs = 0, warm = 0, mineProcessor = 0, theirsProcessor = 0;
            int fetched = 0;
            if (round % 2 == 0) {
                std::tie(mine, mineProcessor, warm, fetched) = ourPass();
                std::tie(theirs, theirsProcessor) = curlRun();
            } else {
                std::tie(theirs, theirsProcessor) = curlRun();
                std::tie(mine, mineProcessor, warm, fetched) = ourPass();
            }
            ours.push_back(mine);
            curl.push_back(theirs);
            ratios.push_back(mine / theirs);
            warms.push_back(warm);
            oursProcessor.push_back(mineProcessor);
            curlProcessor.push_back(theirsProcessor);
            downloads = std::max(downloads, fetched);
            std::printf("round %d: cold pass %.3f s, curl %.3f s, ours/curl %.2f; warm pass %.3f s, %d downloads\n",
                        round + 1, mine, theirs, mine / theirs, warm, fetched);
        }
        std::printf("load average before %s, after %s\n", loadBefore.constData(), loadAverage().constData());
        std::printf("cold pass over 10 files, medians of %d rounds: ours %.3f s, curl %.3f s; median ours/curl %.2f "
                    "(goal <= 2)\n",
                    rounds, median(ours), median(curl), median(ratios));
        std::printf("warm pass: median %.3f s, most file downloads in one %d (goal 0)\n", median(warms), downloads);
        // The pass opens 35 MiB of sealed JSON on several threads where curl only receives: on a
        // busy machine the elapsed times follow these.
        std::printf("processor time of a cold pass, median: ours %.3f s (all threads), curl %.3f s\n",
                    median(oursProcessor), median(curlProcessor));
        bench::reportGoal({"sync_cold_pass", median(ours), median(curl), "s", median(ratios), "<=", 2});
        // The warm pass has no peer: its goal is on our own count of downloads.
        bench::reportGoal({"sync_warm_downloads", double(downloads), NAN, "", NAN, "<=", 0, true});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
