// Transfers and the client core against servers that answer late, lie about sizes or never end
// (FakeSftpServer.cpp serving real files in a temporary folder).
#include "SftpHelpers.h"

#include "files/SFTPClient.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace kol;
using namespace kol::test;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How many requests of one packet type the server has received.
int countOf(SFTPClient& client, int type)
{
    const QStringList log = fakeServerLog(client).split(QLatin1Char(','));
    return int(log.count(QString::number(type)));
}

QString openHandles(SFTPClient& client)
{
    return client.realPath(QStringLiteral("?handles"), {});
}

} // namespace

TEST(SFTPHostileServer, CancelDuringOpenLeavesNoFileAndNoHandle)
{
    // The server makes the file at once but answers the OPEN only 1.5 s later; the user cancels
    // in between. The cancelled transfer returns at once, and once the HANDLE arrives the client
    // closes it and removes what the transfer created.
    enum class What { uploadNew, uploadReplacing, download };
    for (const What what : {What::uploadNew, What::uploadReplacing, What::download}) {
        QTemporaryDir remote, local;
        const QString target = remote.path() + QStringLiteral("/file.bin");
        const QString mine = local.path() + QStringLiteral("/file.bin");
        writeFile(mine, QByteArray(100000, 'l'));
        if (what != What::uploadNew)
            writeFile(target, "on the server");
        auto client = SFTPClient::connect(fakeServer({"handledelay=1500"}), 1);
        std::stop_source stop;
        auto transfer = std::async(std::launch::async, [&] {
            if (what == What::download)
                client->download(target, mine, {}, stop.get_token());
            else
                client->upload(mine, target, {}, stop.get_token());
        });
        // The server has made its file (or we our local temporary one) and sleeps on the OPEN.
        switch (what) {
        case What::uploadNew: // a new file goes to a temporary name first too
        case What::uploadReplacing:
            waitUntil([&] { return !partFilesIn(remote.path()).isEmpty(); });
            break;
        case What::download:
            waitUntil([&] { return !partFilesIn(local.path()).isEmpty() && client->pendingCount() == 1; });
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto cancelledAt = Clock::now();
        stop.request_stop();
        EXPECT_THROW(transfer.get(), Cancelled) << int(what);
        EXPECT_LT(secondsSince(cancelledAt), 1.0) << "the cancel does not wait for the server";

        waitUntil([&] { return openHandles(*client) == QStringLiteral("0"); });
        client->realPath(QStringLiteral("."), {}); // after the removal, answered in order
        EXPECT_TRUE(partFilesIn(remote.path()).isEmpty()) << int(what);
        EXPECT_TRUE(partFilesIn(local.path()).isEmpty()) << int(what);
        if (what == What::uploadNew)
            EXPECT_FALSE(QFileInfo::exists(target)) << "no empty file that looks uploaded";
        else
            EXPECT_EQ(readFile(target), QByteArray("on the server")) << int(what);
        EXPECT_EQ(readFile(mine), QByteArray(100000, 'l')) << int(what);
        EXPECT_FALSE(client->terminated());
    }
}

TEST(SFTPHostileServer, HugeAnnouncedSizeStopsAtTheEndOfTheData)
{
    // 2^50 bytes announced for a file of 1 KiB: the READs stay within one window, and the caller
    // learns that the file came short, with what did arrive kept.
    QTemporaryDir remote, local;
    const QByteArray content(1024, 'k');
    writeFile(remote.path() + QStringLiteral("/small"), content);
    const uint64_t announced = uint64_t(1) << 50;
    auto client = SFTPClient::connect(fakeServer({"announce=" + std::to_string(announced)}), 1);
    try {
        client->download(remote.path() + QStringLiteral("/small"), local.path() + QStringLiteral("/small"), {}, {});
        FAIL() << "the short file is reported";
    } catch (const RemoteFileError& e) {
        EXPECT_EQ(e.kind(), RemoteFileError::Kind::shortFile);
        EXPECT_EQ(e.size(), 1024u);
        EXPECT_EQ(e.limit(), announced);
    }
    EXPECT_EQ(readFile(local.path() + QStringLiteral("/small")), content);
    const int reads = countOf(*client, 5);
    EXPECT_GE(reads, 2);
    EXPECT_LE(reads, client->limits().readWindow + 2);
    EXPECT_EQ(openHandles(*client), QStringLiteral("0"));
}

TEST(SFTPHostileServer, CloseReturnsAtOnceWhileTheServerHangs)
{
    // A server that never answers, ignores the end of its input and TERM: close() does not wait
    // for it, the waiting request fails at once, and the process is ended after the grace.
    auto client = SFTPClient::connect(fakeServer({"deaf", "stat=hang"}), 1);
    const int pid = client->processId();
    auto waiting = std::async(std::launch::async, [&] { return client->stat(QStringLiteral("/"), {}); });
    waitUntil([&] { return client->pendingCount() == 1; });

    const auto start = Clock::now();
    client->close();
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_THROW(waiting.get(), SFTPError);
    EXPECT_EQ(::kill(pid, 0), 0) << "a quiet close first lets the server end by itself";

    client.reset(); // releasing the client changes nothing: the reader thread still reaps
    waitUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
    EXPECT_GE(secondsSince(start), SFTPClient::closeGrace - 0.5);
}

TEST(SFTPHostileServer, WrappedIdsSkipRequestsStillWaiting)
{
    auto client = SFTPClient::connect(fakeServer({"stat=hang"}), 1);
    client->setNextIdForTesting(0);
    std::stop_source stop;
    auto hanging = std::async(std::launch::async, [&] { return client->stat(QStringLiteral("/"), stop.get_token()); });
    waitUntil([&] { return client->pendingCount() == 1; }); // id 0 waits for ever

    client->setNextIdForTesting(0xFFFFFFFFu);
    std::vector<uint32_t> ids;
    std::vector<std::promise<SFTPClient::Reply>> replies(2);
    for (auto& reply : replies) {
        ids.push_back(client->requestAsync(
            SFTPPacketType::realpath, [](SFTPWriter& w) { w.string(QStringLiteral(".")); },
            [&reply](SFTPClient::Reply r) { reply.set_value(std::move(r)); }));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0xFFFFFFFFu, 1u}));
    for (auto& reply : replies)
        EXPECT_EQ(reply.get_future().get().take().type, SFTPPacketType::name);
    EXPECT_EQ(client->pendingCount(), 1u) << "the request under id 0 still waits for its own reply";
    stop.request_stop();
    EXPECT_THROW(hanging.get(), Cancelled);
}
