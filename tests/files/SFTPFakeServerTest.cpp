// The client core against a server that misbehaves on demand (FakeSftpServer.cpp).
#include "SftpHelpers.h"

#include "files/SFTPClient.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace kol;
using namespace kol::test;

namespace {

// Returns the message as a value, so a whole table of failures can be checked with one comparison.
// A connect that succeeds yields "(connected)", which matches no expected text and so fails the
// test visibly. An exception other than SFTPError passes through to the caller.
QString connectError(std::vector<std::string> options)
{
    try {
        SFTPClient::connect(fakeServer(std::move(options)), 1);
    } catch (const SFTPError& e) {
        return e.message();
    }
    return QStringLiteral("(connected)");
}

} // namespace

TEST(SFTPFakeServer, ConnectFailuresTellWhy)
{
    // The last two rows are protocol errors from the handshake: a version below 3 is refused, and
    // a version packet that ends too early is reported as truncated instead of being read past its
    // end.
    struct Case {
        std::vector<std::string> options;
        const char* text;
    } cases[] = {
        {{"refuse"}, "Connexion SFTP fermée : Permission denied (publickey,password)."},
        {{"silent"}, "La connexion SFTP est fermée."},
        {{"version=2"}, "Erreur de protocole SFTP : version SFTP non prise en charge"},
        {{"version=short"}, "Erreur de protocole SFTP : paquet tronqué"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connectError(c.options), QString::fromUtf8(c.text)) << c.options.front();
}

TEST(SFTPFakeServer, ConnectWaitingForVersionCanBeCancelled)
{
    std::stop_source stop;
    // connect() blocks until the server's version arrives, so it runs on its own thread while this
    // one holds the stop source. The exception it throws is kept in the future and comes out again
    // at get().
    auto connecting = std::async(std::launch::async, [&] { return SFTPClient::connect(fakeServer({"mute"}), 1, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
    EXPECT_THROW(connecting.get(), Cancelled);
}

TEST(SFTPFakeServer, LaterVersionsAreSpokenToAsVersion3)
{
    auto client = SFTPClient::connect(fakeServer({"version=6"}), 1);
    EXPECT_EQ(client->limits(), SFTPLimits());
    // 1 is INIT and 16 is the REALPATH that fakeServerLog itself sends to fetch the log. No 200
    // (EXTENDED) stands between them, so the client asked for no limits and kept its defaults.
    EXPECT_EQ(fakeServerLog(*client), QStringLiteral("1,16"));
}

TEST(SFTPFakeServer, ConnectOfAMissingProgramThrowsThePlatformError)
{
    SpawnOptions options;
    options.program = "/nonexistent/ssh";
    // A program that can't be started is a failure of the local system, so it arrives as
    // std::system_error and not as the SFTPError used for a connection that fails later.
    EXPECT_THROW(SFTPClient::connect(options, 1), std::system_error);
}

TEST(SFTPFakeServer, LimitsNegotiation)
{
    const SFTPLimits defaults;
    // The fake server says it can hold 64 files open: batches keep 32.
    auto with32 = [](SFTPLimits limits) {
        limits.openFiles = 32;
        return limits;
    };
    struct Case {
        std::vector<std::string> options;
        SFTPLimits expected;
        const char* log; // packet types the server saw: INIT, maybe EXTENDED, then our REALPATH
    } cases[] = {
        {{}, defaults, "1,16"},
        {{"ext=limits@openssh.com:2"}, defaults, "1,16"},
        {{"ext=other@example.com:1", "ext=limits@openssh.com:1", "limits=262144,262144,262144"}, with32({261120, 261120, 64, 32}), "1,200,16"},
        {{"ext=limits@openssh.com:1", "limits=34000,0,0"}, with32({32768, 32768, 128, 128}), "1,200,16"},
        {{"ext=limits@openssh.com:1", "limits=0,1048576,0"}, with32({262144, 32768, 64, 128}), "1,200,16"},
        {{"ext=limits@openssh.com:1", "limits=short"}, defaults, "1,200,16"},
        {{"ext=limits@openssh.com:1", "limits=status"}, defaults, "1,200,16"},
        // The reply comes after the time limit: dropped, and the next request is answered normally.
        {{"ext=limits@openssh.com:1", "limits=late"}, defaults, "1,200,16"},
    };
    for (const auto& c : cases) {
        // The short time limit of 0.2 keeps the "late" row quick, since connect() has to sit it
        // out before falling back to the defaults.
        auto client = SFTPClient::connect(fakeServer(c.options), 0.2);
        const std::string name = c.options.empty() ? "none" : c.options.back();
        EXPECT_EQ(client->limits(), c.expected) << name;
        EXPECT_EQ(fakeServerLog(*client), QString::fromLatin1(c.log)) << name;
        EXPECT_FALSE(client->terminated()) << name;
    }
}

TEST(SFTPFakeServer, FramesUpTo1MiBPassAndALargerOneEndsTheClient)
{
    auto client = SFTPClient::connect(fakeServer({"frames"}), 1);
    std::promise<SFTPError> closed;
    // The callback hands the closing error to this thread through the promise. A promise takes one
    // value, so a second call would throw std::future_error.
    client->setOnClose([&](const SFTPError& e) { closed.set_value(e); });

    auto big = std::async(std::launch::async, [&] {
        return client->request(SFTPPacketType::stat, [](SFTPWriter& w) { w.string(QStringLiteral("/a")); }, {});
    });
    // The request for /a must be under way before the one for /b starts; otherwise the two threads
    // could send them in either order.
    waitUntil([&] { return client->pendingCount() == 1; });
    auto small = std::async(std::launch::async, [&] {
        auto response = client->request(SFTPPacketType::stat, [](SFTPWriter& w) { w.string(QStringLiteral("/b")); }, {});
        SFTPClient::expectOK(response, std::nullopt);
    });

    // Both replies, sent before the oversized frame, reach their requests.
    auto response = big.get();
    EXPECT_EQ(response.type, SFTPPacketType::data);
    // The limit covers the whole packet body. A DATA reply spends 9 bytes of it before the
    // content: 1 for the type, 4 for the id and 4 for the length of the data. 1048576 - 9 leaves
    // 1048567.
    EXPECT_EQ(response.reader.dataView().size(), 1048576u - 9u);
    EXPECT_NO_THROW(small.get());

    const SFTPError error = closed.get_future().get();
    EXPECT_EQ(error.message(), QStringLiteral("Erreur de protocole SFTP : paquet trop volumineux"));
    try {
        client->stat(QStringLiteral("/c"), {});
        FAIL() << "the client goes on";
    } catch (const SFTPError& e) {
        // A request made after the end fails with the very error that closed the client, so a late
        // caller still learns the cause.
        EXPECT_EQ(e, error);
    }
}

TEST(SFTPFakeServer, RepliesToUnknownOrAnsweredIdsAreDropped)
{
    QTemporaryDir folder;
    auto client = SFTPClient::connect(fakeServer({"twice"}), 1);
    EXPECT_THROW(client->removeFile(folder.path() + QStringLiteral("/missing"), {}), SFTPError);
    EXPECT_THROW(client->removeFile(folder.path() + QStringLiteral("/missing"), {}), SFTPError);
    // Two REMOVE requests (13) went out, and the spare reply to the first was not taken for the
    // answer to the second. The closing REALPATH shows that the replies still pair up with their
    // requests.
    EXPECT_EQ(fakeServerLog(*client), QStringLiteral("1,13,13,16"));
    EXPECT_FALSE(client->terminated());
}

TEST(SFTPFakeServer, ReplacingRenameFallsBackWhenRefused)
{
    // Status 8 (operation unsupported) and 4 (general failure) lead to another way of replacing
    // the target. Status 3 (permission denied) is final: the error reaches the caller and both
    // files stay as they were. With asideTaken, a file named target.old is already there and must
    // survive the replacement.
    struct Case {
        const char* answer;
        bool asideTaken;
        bool replaced;
    } cases[] = {{"posixrename=8", false, true}, {"posixrename=4", false, true}, {"posixrename=8", true, true},
                 {"posixrename=3", false, false}};
    for (const auto& c : cases) {
        QTemporaryDir folder;
        const QString from = folder.path() + QStringLiteral("/new");
        const QString to = folder.path() + QStringLiteral("/target");
        writeFile(from, "new");
        writeFile(to, "old");
        if (c.asideTaken)
            writeFile(to + QStringLiteral(".old"), "the user's");
        auto client = SFTPClient::connect(fakeServer({c.answer}), 1);
        if (c.replaced) {
            client->renameReplacing(from, to, {});
            EXPECT_EQ(readFile(to), QByteArray("new")) << c.answer;
        } else {
            try {
                client->renameReplacing(from, to, {});
                ADD_FAILURE() << c.answer;
            } catch (const SFTPError& e) {
                EXPECT_EQ(e.code(), 3u);
                // The error names the source of the rename, not the target.
                EXPECT_EQ(e.path(), from);
            }
            EXPECT_EQ(readFile(to), QByteArray("old"));
        }
        // The complete folder listing is compared, so a temporary or set-aside file left behind by
        // the replacement fails the test too.
        QStringList expected = c.replaced ? QStringList{QStringLiteral("target")}
                                          : QStringList{QStringLiteral("new"), QStringLiteral("target")};
        // Index 1 keeps the list in name order because asideTaken is set only in a row that also
        // has replaced, where the list holds just "target".
        if (c.asideTaken)
            expected.insert(1, QStringLiteral("target.old"));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name), expected) << c.answer;
        if (c.asideTaken) {
            EXPECT_EQ(readFile(to + QStringLiteral(".old")), QByteArray("the user's"));
        }
    }
}

TEST(SFTPFakeServer, ListingBounds)
{
    // Both bounds are tested at their edge. 249999 entries plus "." and ".." make 250001, one too
    // many, while 250000 pass. 65536 entries of 512 + 512 bytes make 67108864 bytes, exactly 64
    // MiB, which still passes; the row with extra=1 does not.
    struct Case {
        std::vector<std::string> options;
        size_t entries;     // returned, when it passes
        const char* error;  // the text, when it fails
    } cases[] = {
        {{"entries=250000"}, 250000, nullptr},
        // "." and ".." count while reading.
        {{"entries=249999", "dots"}, 0, "/d : plus de 250000 éléments dans ce dossier : ouvrez un sous-dossier"},
        {{"entries=65536", "namebytes=512", "longbytes=512"}, 65536, nullptr},
        {{"entries=65536", "namebytes=512", "longbytes=512", "extra=1"}, 0,
         "/d : réponse du serveur SFTP trop volumineuse (plus de 64 Mio) : ouvrez un sous-dossier"},
        {{"entries=3", "dots"}, 3, nullptr},
    };
    for (const auto& c : cases) {
        auto client = SFTPClient::connect(fakeServer(c.options), 1);
        const std::string name = c.options.front() + (c.options.size() > 1 ? " " + c.options.back() : "");
        try {
            auto entries = client->list(QStringLiteral("/d"), {});
            // Reached only when list() returned, so a row that expects an error fails here if none
            // was thrown.
            EXPECT_EQ(c.error, nullptr) << name;
            EXPECT_EQ(entries.size(), c.entries) << name;
            for (const auto& e : entries)
                ASSERT_TRUE(e.name != QLatin1String(".") && e.name != QLatin1String("..")) << name;
        } catch (const SFTPError& e) {
            ASSERT_NE(c.error, nullptr) << name << ": " << e.what();
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error)) << name;
        }
        // The directory handle is closed in every case.
        EXPECT_TRUE(fakeServerLog(*client).endsWith(QStringLiteral(",4,16"))) << name;
    }
}

TEST(SFTPFakeServer, UnexpectedReadDirReplyClosesTheHandle)
{
    auto client = SFTPClient::connect(fakeServer({"readdir=attrs"}), 1);
    try {
        client->list(QStringLiteral("/d"), {});
        FAIL() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Erreur de protocole SFTP : réponse inattendue (attrs)"));
    }
    // INIT, OPENDIR (11), one READDIR (12), CLOSE (4), REALPATH: the listing stops at the first
    // wrong reply but still gives the handle back, and the connection remains usable.
    EXPECT_EQ(fakeServerLog(*client), QStringLiteral("1,11,12,4,16"));
}

TEST(SFTPFakeServer, ListingCancelledWhileProbingLinks)
{
    // There are 40 links to probe and no STAT is answered, so the number of pending requests
    // climbs to the cap and stays there.
    auto client = SFTPClient::connect(fakeServer({"entries=40", "links=40", "stat=hang"}), 1);
    std::stop_source stop;
    auto listing = std::async(std::launch::async, [&] { return client->list(QStringLiteral("/d"), stop.get_token()); });
    // No more than 16 probes are in flight at once.
    waitUntil([&] { return client->pendingCount() == 16; });
    // waitUntil returns as soon as 16 are pending; the pause gives a 17th probe time to show
    // itself if the cap were not kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(client->pendingCount(), 16u);
    stop.request_stop();
    EXPECT_THROW(listing.get(), Cancelled);
    // Cancelling must also drop the waiting probes, since their replies will never come to clear
    // them. The connection itself goes on.
    EXPECT_EQ(client->pendingCount(), 0u);
    EXPECT_FALSE(client->terminated());
}

TEST(SFTPFakeServer, ReadLongerThanAskedIsAProtocolError)
{
    auto client = SFTPClient::connect(fakeServer({"read=long"}), 1);
    const Bytes handle = client->openFile(QStringLiteral("/f"), SFTPClient::openRead, std::nullopt, {});
    try {
        // Asks for 10 bytes. A longer reply is rejected, not cut to size, so a caller never gets
        // more than it made room for.
        client->read(handle, 0, 10, {});
        FAIL() << "no error";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Erreur de protocole SFTP : réponse plus longue que la demande"));
    }
}

TEST(SFTPFakeServer, ReadAtEndOfFileGivesNothing)
{
    auto client = SFTPClient::connect(fakeServer({}), 1);
    const Bytes handle = client->openFile(QStringLiteral("/f"), SFTPClient::openRead, std::nullopt, {});
    // The end of the file is an ordinary result, std::nullopt, and not an SFTPError, so a reading
    // loop can stop without catching anything.
    EXPECT_EQ(client->read(handle, 0, 10, {}), std::nullopt);
}
