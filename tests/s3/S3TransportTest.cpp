/*
 * Drives the S3 transport against a fake HTTP server inside the test process, whose handler picks
 * its reply from the request path. The tests follow the three kinds of call, data for small
 * replies in memory, download into an open file and upload from memory or a file, then stops,
 * time-outs and certificates. HTTP error statuses come back as replies, unacceptable content
 * throws SFTPError, connection trouble throws S3NetworkError and a stop throws Cancelled. Pinned
 * certificates are shared between transports, so the order of the steps in the last test matters.
 */
#include "s3/S3Transport.h"

#include "files/SFTPError.h"
#include "peers/FakeHttpServer.h"
#include "platform/Cancelled.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace kol;
using namespace kol::test;

namespace {

S3HttpRequest get(const FakeHttpServer& server, const QString& path = "/b/k", const QByteArray& method = "GET")
{
    return {method, QUrl(server.baseUrl() + path), {{"User-Agent", "Kolvenmark"}}};
}

// A file that cannot be opened gives a marker text, so it is not mistaken for an empty one.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// The assertion leaves this helper, not the calling test. The file is closed on return, so the
// bytes are on disk for the next reader.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs the call and gives back the code of its network error. A call that succeeds is recorded as
// a failure and yields "other"; an exception of another type passes through to the test.
S3URLError networkCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const S3NetworkError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no network error";
    return S3URLError::other;
}

} // namespace

TEST(S3Transport, ReplyBodyLimitIsInclusive)
{
    FakeHttpServer server([](const FakeHttpRequest& request) {
        FakeHttpResponse response;
        // One body sits exactly on the limit of 1000 bytes and the other a single byte past it.
        response.body = QByteArray(request.path() == "/exact" ? 1000 : 1001, 'x');
        return response;
    });
    S3Transport transport;
    EXPECT_EQ(transport.data(get(server, "/exact"), 1000, {}).body.size(), 1000);
    try {
        transport.data(get(server, "/over"), 1000, {});
        FAIL() << "a body over the limit was accepted";
    } catch (const SFTPError& error) {
        EXPECT_EQ(error.kind(), SFTPError::Kind::protocolError);
        EXPECT_EQ(error.detail(), "réponse du serveur S3 trop volumineuse");
    }
}

TEST(S3Transport, RedirectsComeBackAsRepliesAndNothingIsKept)
{
    FakeHttpServer server([](const FakeHttpRequest& request) {
        FakeHttpResponse response;
        if (request.path() == "/moved") {
            response.status = 301;
            // A Location header is present, so a client that follows redirects would ask for
            // /elsewhere.
            response.headers = {{"Location", "/elsewhere"}, {"x-amz-bucket-region", "eu-west-3"}};
            response.body = "<Error><Code>PermanentRedirect</Code></Error>";
        } else {
            // The body is plain text under a gzip label: a client that decoded it could not return
            // the same bytes.
            response.headers = {{"Set-Cookie", "session=1"}, {"Content-Encoding", "gzip"}};
            response.body = "not really gzip";
        }
        return response;
    });
    S3Transport transport;
    const S3Reply moved = transport.data(get(server, "/moved"), S3Transport::dataLimit, {});
    EXPECT_EQ(moved.status, 301);
    // The server sent this name in lower case, so the lookup must ignore case.
    EXPECT_EQ(moved.header("X-Amz-Bucket-Region"), "eu-west-3");
    // A single request proves that the redirect was handed back and not followed.
    EXPECT_EQ(server.requests().size(), 1);

    // A stored Content-Encoding is not undone, and the cookie is not sent back.
    EXPECT_EQ(transport.data(get(server, "/a"), S3Transport::dataLimit, {}).body, "not really gzip");
    // The reply before this one set a cookie, so this is the request that would carry it back.
    transport.data(get(server, "/a"), S3Transport::dataLimit, {});
    const auto requests = server.requests();
    EXPECT_EQ(requests.last().header("Cookie"), "");
    EXPECT_EQ(requests.last().header("Accept-Encoding"), "identity");
    EXPECT_EQ(requests.last().header("User-Agent"), "Kolvenmark");
}

// The sink of a download: an open file written at an offset, a reply's body never kept.
struct Sink {
    QTemporaryDir dir;
    QString path = dir.filePath("part.bin");
    QFile file{path};
    Sink(const QByteArray& before = "old content")
    {
        // Opened for reading and writing without truncation, so the bytes around a download can be
        // checked afterwards.
        file.open(QIODevice::ReadWrite);
        file.write(before);
        // The download writes through the descriptor and bypasses QFile's buffer, so the old
        // content must reach the file first.
        file.flush();
    }
    // Lends the descriptor without giving it up: the file belongs to this object, which must
    // outlive the download. With no range, the sink expects the whole object.
    S3DownloadSink at(qint64 offset, std::optional<qint64> range = std::nullopt)
    {
        return S3DownloadSink{int(file.handle()), offset, range, path};
    }
};

TEST(S3Transport, DownloadsWriteAtTheirOffsetOnlyOnSuccess)
{
    FakeHttpServer server([](const FakeHttpRequest& request) {
        if (request.path() == "/missing")
            return FakeHttpResponse::xml(404, QByteArray(100'000, 'e'));
        FakeHttpResponse response;
        response.body = QByteArray(3 * 1024 * 1024, 'd');
        response.announceLength = request.path() != "/unannounced";
        response.trickleMs = response.announceLength ? 0 : 400;  // Qt reports progress at most every 150 ms
        return response;
    });
    Sink sink;
    S3Transport transport;

    const S3Reply missing = transport.download(get(server, "/missing"), sink.at(0), {}, {});
    EXPECT_EQ(missing.status, 404);
    // Of the 100,000 bytes of the error reply, 65536 are kept for reading the error, and none
    // reach the file.
    EXPECT_EQ(missing.body.size(), 65536);
    EXPECT_EQ(missing.written, 0);
    EXPECT_EQ(read(sink.path), "old content");

    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> progress;
    // Guards the vector, whichever thread reports progress. The reads below take no lock because
    // they come after the download has returned.
    std::mutex lock;
    auto record = [&](uint64_t done, std::optional<uint64_t> total) {
        std::lock_guard guard(lock);
        progress.emplace_back(done, total);
    };
    // Writing at offset 4 keeps "old " and overwrites the rest of "old content".
    const S3Reply ok = transport.download(get(server, "/k"), sink.at(4), record, {});
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.body.isEmpty());
    EXPECT_EQ(ok.written, 3 * 1024 * 1024);
    EXPECT_EQ(read(sink.path), "old " + QByteArray(3 * 1024 * 1024, 'd'));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().second, std::optional<uint64_t>(3 * 1024 * 1024));

    progress.clear();
    // Without an announced length the total is unknown, and progress reports it as nullopt instead
    // of a guess.
    EXPECT_EQ(transport.download(get(server, "/unannounced"), sink.at(0), record, {}).written, 3 * 1024 * 1024);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().second, std::nullopt);
}

// A ranged request takes only the range it asked for: a reply elsewhere, longer, shorter than
// its own Content-Range, or the whole object past offset 0 writes nothing more and fails.
TEST(S3Transport, RangeRepliesMustBeTheRangeAskedFor)
{
    // The letters repeat every 26 bytes, so bytes from the wrong offset show: position 1000 holds
    // "m" and position 100 holds "w".
    const QByteArray object = [] {
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char('a' + i % 26);
        return bytes;
    }();
    // The handler reads the object by reference, so the object is declared first and outlives the
    // server.
    FakeHttpServer server([&](const FakeHttpRequest& request) {
        FakeHttpResponse response;
        const QByteArray path = request.path();
        if (path == "/whole")
            response.body = object;
        else if (path == "/empty")
            response.status = 416;
        else {
            // The well-formed reply is "bytes 1000-1999/65536" with 1000 bytes. Each other path
            // spoils one thing: /elsewhere starts at 100 and /longer goes on to 2999.
            const qint64 first = path == "/elsewhere" ? 100 : 1000;
            const qint64 count = path == "/longer" ? 2000 : 1000;
            // The last position of a Content-Range is inclusive, hence the minus one.
            QByteArray range = "bytes " + QByteArray::number(first) + '-' + QByteArray::number(first + count - 1) + '/'
                + QByteArray::number(object.size());
            // Lacks the total, so it does not parse even though its positions are the right ones.
            if (path == "/garbled")
                range = "bytes 1000-1999";
            response.status = 206;
            response.headers = {{"Content-Range", range}};
            response.body = object.mid(first, count);
            if (path == "/short")  // the body the Content-Length announces, short of the range
                response.body.chop(10);
            if (path == "/overlong")  // and past it
                response.body = object.mid(first, 2 * count);
        }
        return response;
    });
    S3Transport transport;

    Sink good("");
    const S3Reply ok = transport.download(get(server, "/exact"), good.at(1000, 1000), {}, {});
    EXPECT_EQ(ok.status, 206);
    EXPECT_EQ(ok.written, 1000);
    // The file was empty, so the 1000 bytes before the offset read back as zeros.
    EXPECT_EQ(read(good.path), QByteArray(1000, '\0') + object.mid(1000, 1000));

    // A server that ignores ranges sends the whole object: right at offset 0 only.
    Sink whole("");
    // A range of 1000 bytes was asked for and 65536 are accepted: at offset 0 the whole object
    // lands where it belongs, and the caller learns the true size from written.
    EXPECT_EQ(transport.download(get(server, "/whole"), whole.at(0, 1000), {}, {}).written, object.size());
    EXPECT_EQ(read(whole.path), object);

    // 416 is a reply like any other error status.
    EXPECT_EQ(transport.download(get(server, "/empty"), whole.at(0, 1000), {}, {}).status, 416);

    // At offset 1000 the whole object would be written 1000 bytes too far, so the reply accepted
    // above is refused here.
    for (const char* path : {"/whole", "/elsewhere", "/longer", "/short", "/overlong", "/garbled"}) {
        // A new file for each path, so bytes left by one refusal cannot disturb the next check.
        Sink sink("before");
        try {
            transport.download(get(server, path), sink.at(1000, 1000), {}, {});
            ADD_FAILURE() << path << " was accepted";
        } catch (const SFTPError& error) {
            EXPECT_EQ(error.kind(), SFTPError::Kind::protocolError) << path;
        }
        const QByteArray after = read(sink.path);
        // Nothing outside the range asked for, and no more than it.
        EXPECT_EQ(after.left(6), "before") << path;
        // The end of the range is offset 1000 plus 1000 bytes. A refused reply may leave bytes
        // inside the range, so the check sets an upper bound and not an exact size.
        EXPECT_LE(after.size(), 2000) << path;
    }
}

// Positions count from 0 and the last one is inclusive, so it must stay below the total: 99 of 100
// is accepted and 100 of 100 is not. Blanks around the value are tolerated, signs before a number
// are not, and a total too large for 64 bits fails instead of wrapping.
TEST(S3Transport, ContentRangeIsReadStrictly)
{
    const std::vector<std::pair<QByteArray, std::optional<S3ContentRange>>> cases{
        {"bytes 0-99/1000", S3ContentRange{0, 99, 1000}},
        {" bytes 5-5/6 ", S3ContentRange{5, 5, 6}},
        {"bytes 0-8388607/1073741824", S3ContentRange{0, 8388607, 1073741824}},
        {"bytes 10-9/100", std::nullopt},    // backwards
        {"bytes 0-100/100", std::nullopt},   // past the end
        {"bytes */100", std::nullopt},       // the form of a 416
        {"bytes 0-99/*", std::nullopt},      // unknown total
        {"bytes -1-99/100", std::nullopt},
        {"bytes +1-99/100", std::nullopt},
        {"bytes 0-99/1000000000000000000000", std::nullopt},
        {"items 0-99/1000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, expected] : cases)
        EXPECT_EQ(S3ContentRange::parse(header), expected) << header.constData();
}

TEST(S3Transport, UploadsFromMemoryFileOrNothing)
{
    FakeHttpServer server([](const FakeHttpRequest&) { return FakeHttpResponse{}; });
    QTemporaryDir dir;
    const QString source = dir.filePath("src.bin");
    // The 17 bytes past 2 MiB leave an uneven end, so a last partial block that went missing would
    // show.
    QByteArray content(2 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char(i * 31);
    write(source, content);
    S3Transport transport;
    // Atomic because the callback may run on another thread than the test.
    std::atomic<uint64_t> sent = 0;
    transport.upload(get(server, "/b/k", "PUT"), std::nullopt, source,
                     [&](uint64_t done, std::optional<uint64_t>) { sent = done; }, {});
    transport.upload(get(server, "/b/k", "PUT"), QByteArray("<xml/>"), std::nullopt, {}, {});
    // With neither a body nor a file the length is still sent, as 0.
    transport.upload(get(server, "/b/k", "PUT"), std::nullopt, std::nullopt, {}, {});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].body, content);
    // The last progress report must have reached the full size of the file.
    EXPECT_EQ(sent.load(), uint64_t(content.size()));
    EXPECT_EQ(requests[1].body, "<xml/>");
    EXPECT_EQ(requests[2].header("Content-Length"), "0");
    // A source that cannot be opened throws Error and does not turn into an empty upload.
    EXPECT_THROW(transport.upload(get(server, "/b/k", "PUT"), std::nullopt, dir.filePath("absent"), {}, {}), Error);
}

TEST(S3Transport, StopTimeOutsAndConnectionFailures)
{
    FakeHttpServer server([](const FakeHttpRequest& request) {
        FakeHttpResponse response;
        response.hang = request.path() == "/hang";
        response.drop = request.path() == "/drop";
        return response;
    });
    // Short limits here, so the hanging request ends soon as a time-out. The transport named
    // patient keeps the defaults: there the stop must end the wait, with Cancelled and not
    // timedOut.
    S3Transport transport(nullptr, {300, 60'000});

    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    S3Transport patient;
    EXPECT_THROW(patient.data(get(server, "/hang"), 100, stop.get_token()), Cancelled);
    // Joined before the thread object goes out of scope, since destroying a joinable std::thread
    // ends the program.
    stopper.join();
    EXPECT_THROW(patient.data(get(server, "/a"), 100, stop.get_token()), Cancelled);  // stopped before it starts

    EXPECT_EQ(networkCode([&] { transport.data(get(server, "/hang"), 100, {}); }), S3URLError::timedOut);
    EXPECT_EQ(networkCode([&] { transport.data(get(server, "/drop"), 100, {}); }), S3URLError::networkConnectionLost);

    // Listening on port 0 makes the system choose a free port. The probe closes when the lambda
    // returns, which leaves a port number with nobody behind it.
    const int closedPort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return int(probe.serverPort());
    }();
    const S3HttpRequest refused{"GET", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)), {}};
    EXPECT_EQ(networkCode([&] { transport.data(refused, 100, {}); }), S3URLError::cannotConnectToHost);

    transport.invalidate();
    // The server would answer /a, so the error comes from the transport itself: after invalidate,
    // a new request fails as cancelled.
    EXPECT_EQ(networkCode([&] { transport.data(get(server, "/a"), 100, {}); }), S3URLError::cancelled);
}

TEST(S3Transport, UntrustedCertificatesArePinnedOnConsent)
{
    QTemporaryDir dir;
    // Pins are kept per process and not per transport. Pointing them at the temporary folder
    // before the first connection makes the test start without pins and leaves the user's own
    // alone.
    S3PinnedCertificates::useFolder(dir.path());
    const TlsFiles first = makeSelfSignedCertificate(dir.path(), "first");
    const TlsFiles second = makeSelfSignedCertificate(dir.path(), "second");
    FakeHttpServer server([](const FakeHttpRequest&) { return FakeHttpResponse{}; }, first);

    // One list collects the questions of all the handlers, so its size tells whether a step asked
    // again.
    QList<S3CertificateRequest> asked;
    S3Transport transport([&](const S3CertificateRequest& request) {
        asked.append(request);
        return true;
    });
    EXPECT_EQ(transport.data(get(server), 100, {}).status, 200);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].host, "127.0.0.1");
    EXPECT_EQ(asked[0].port, server.port());
    // No earlier pin exists for this host and port, which is how a handler tells a first meeting
    // from a changed certificate.
    EXPECT_EQ(asked[0].previous, std::nullopt);
    EXPECT_EQ(asked[0].fingerprint.size(), 95);
    EXPECT_FALSE(asked[0].reason.isEmpty());

    // This handler would refuse, so the 200 below can only come from the pin stored by the first
    // transport.
    S3Transport later([&](const S3CertificateRequest& request) {
        asked.append(request);
        return false;
    });
    EXPECT_EQ(later.data(get(server), 100, {}).status, 200);
    EXPECT_EQ(asked.size(), 1);  // pinned: no question

    // Connections already open keep their certificate; new ones see the changed one.
    server.setTls(second);
    // A new transport is needed to get a new connection, and with it the second certificate.
    S3Transport refusing([&](const S3CertificateRequest& request) {
        asked.append(request);
        return false;
    });
    EXPECT_EQ(networkCode([&] { refusing.data(get(server), 100, {}); }), S3URLError::cancelled);
    ASSERT_EQ(asked.size(), 2);
    // The question carries the old fingerprint, so the user can be told that the certificate
    // changed.
    EXPECT_EQ(asked[1].previous, asked[0].fingerprint);
    EXPECT_EQ(S3PinnedCertificates::pinned("127.0.0.1", server.port()), asked[0].fingerprint);  // refusal keeps it

    S3Transport accepting([&](const S3CertificateRequest& request) {
        asked.append(request);
        return true;
    });
    EXPECT_EQ(accepting.data(get(server), 100, {}).status, 200);  // accepted: replaced
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(S3PinnedCertificates::pinned("127.0.0.1", server.port()), asked[2].fingerprint);

    S3Transport withoutHandler;
    // The pin now belongs to the second certificate, so going back to the first is again a change.
    // With no handler to ask, the connection is refused.
    server.setTls(first);
    EXPECT_EQ(networkCode([&] { withoutHandler.data(get(server), 100, {}); }), S3URLError::cancelled);
    S3PinnedCertificates::useFolder({});
}
