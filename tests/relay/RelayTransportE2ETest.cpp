// The relay transport against the fake relay on loopback: reply limits with and without a declared
// length, redirects, refused protocols and certificates, network failures and cancellation.
#include "relay/RelayFailure.h"
#include "relay/RelayTransport.h"

#include "peers/FakeRelay.h"
#include "peers/TestPorts.h"
#include "support/WithoutNetwork.h"
#include "platform/Cancelled.h"
#include "platform/Process.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QSet>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace kol;
using kol::test::FakeRelay;

namespace {

// The extra certificates come on top of the system's authorities; a transport built without them
// refuses the fake relay.
RelayTransport::Options trusting(const FakeRelay& relay)
{
    RelayTransport::Options options;
    options.extraCertificates = relay.certificates();
    return options;
}

// The default of 20 seconds keeps a slow machine from timing out by accident; tests about
// time-outs pass a shorter time. The upload test starts from this request too and changes the
// method.
RelayRequest get(const QUrl& url, int timeoutMs = 20'000)
{
    RelayRequest request;
    request.url = url;
    request.timeoutMs = timeoutMs;
    return request;
}

// Replaces only the path, so scheme, host text and port stay those of the relay. The redirect
// rules depend on that host text.
QUrl at(const FakeRelay& relay, const QString& path)
{
    QUrl url = relay.baseURL();
    url.setPath(path);
    return url;
}

// The RelayError `call` throws; fails the test when it throws something else or nothing.
template <typename Call>
std::optional<RelayError> relayErrorOf(Call call)
{
    try {
        call();
    } catch (const RelayError& error) {
        return error;
    } catch (const std::exception& other) {
        // ADD_FAILURE records the failure and carries on, so the caller gets an empty result.
        // Tests that look inside the result must therefore assert that it is there first.
        ADD_FAILURE() << "unexpected exception: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no exception";
    return std::nullopt;
}

} // namespace

TEST(RelayTransportE2ETest, ReplyBodiesUpToTheLimitPassAndOneByteMoreIsTooLarge)
{
    struct Case {
        qint64 size;
        bool chunked;
        bool passes;
    };
    const qint64 limit = 70'000;  // several reads, so the check runs on each arrival
    // With a declared length the excess is known from the head; a chunked reply announces none, so
    // only counting the bytes as they arrive can find the 70,001st. The last case checks that an
    // empty body is a reply like the others.
    const Case cases[] = {{limit, false, true}, {limit + 1, false, false}, {limit, true, true}, {limit + 1, true, false},
                          {0, false, true}};
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.chunked ? " chunked" : " with length"));
        relay.fault("/limit", {{"bodySize", double(c.size)}, {"chunked", c.chunked}});
        if (c.passes) {
            const RelayReply reply = transport.send(get(at(relay, "/limit")), std::nullopt, limit);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, QByteArray(c.size, 'x'));
        } else {
            EXPECT_EQ(relayErrorOf([&] { transport.send(get(at(relay, "/limit")), std::nullopt, limit); }),
                      RelayError(RelayError::Kind::tooLarge));
        }
    }
}

TEST(RelayTransportE2ETest, ADeclaredLengthOverTheLimitStopsTheExchangeAtTheHead)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    // The body itself is small: only the announced length can make this fail.
    relay.fault("/liar", {{"body", "short"}, {"falseLength", 1'000'000}});
    // "short" has five bytes, well under the limit of 1000, while the announced million is over
    // it.
    EXPECT_EQ(relayErrorOf([&] { transport.send(get(at(relay, "/liar")), std::nullopt, 1000); }),
              RelayError(RelayError::Kind::tooLarge));
}

TEST(RelayTransportE2ETest, StatusesComeBackAsRepliesWithTheETagUntouched)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    relay.fault("/missing", {{"status", 404}, {"body", "{\"error\":\"not_found\"}"}});
    relay.fault("/broken", {{"status", 500}, {"body", "oops"}});
    // Qt reports a 400 as a protocol error although it is a whole reply.
    relay.fault("/bad", {{"status", 400}, {"body", "{\"error\":\"bad_request\"}"}});
    // The leading space is not part of the value and is dropped, but the weak mark, the quotes and
    // the capitals must come through as sent.
    relay.fault("/tagged", {{"body", "data"}, {"headers", QJsonObject{{"ETag", " W/\"AbC\""}}}});
    RelayReply reply = transport.send(get(at(relay, "/missing")), std::nullopt, 1000);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{\"error\":\"not_found\"}");
    // A missing header gives no value at all, which differs from an empty tag.
    EXPECT_FALSE(reply.etag);
    reply = transport.send(get(at(relay, "/broken")), std::nullopt, 1000);
    EXPECT_EQ(reply.status, 500);
    reply = transport.send(get(at(relay, "/bad")), std::nullopt, 1000);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "{\"error\":\"bad_request\"}");
    reply = transport.send(get(at(relay, "/tagged")), std::nullopt, 1000);
    EXPECT_EQ(reply.etag, QByteArray("W/\"AbC\""));
}

TEST(RelayTransportE2ETest, ACookieTheServerSetsIsNeverSentBack)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    // Path=/ makes the cookie valid for /second as well, so a client that kept cookies would send
    // it there.
    relay.fault("/first", {{"body", "hi"}, {"headers", QJsonObject{{"Set-Cookie", "session=abc; Path=/"}}}});
    relay.fault("/second", {{"body", "again"}});
    transport.send(get(at(relay, "/first")), std::nullopt, 1000);
    // The same transport has to send both requests; a new one would have no cookie to remember and
    // the test would prove nothing.
    transport.send(get(at(relay, "/second")), std::nullopt, 1000);
    const QJsonArray log = relay.log();
    // Ends the test here if the count is wrong, because the next line reads the second entry.
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].toObject().value("cookie").isNull()) << log[1].toObject().value("cookie").toString().toStdString();
}

TEST(RelayTransportE2ETest, UploadsSendExactlyTheGivenBytes)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    const QString box = QStringLiteral("00112233445566778899aabbccddeeff");
    QByteArray data(300'000, '\0');
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, starting 3,
    // 10, 17. Zero bytes and line ends are thus included, and any text conversion on the way would
    // show.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + 3);
    RelayRequest put = get(at(relay, "/api/v1/team/" + box + "/" + box));
    put.method = "PUT";
    put.headers = {{"Authorization", "Bearer secret"}};
    // The limit applies to the reply and not to the upload: 300,000 bytes go out although it is
    // 65,536.
    const RelayReply reply = transport.send(put, data, 65'536);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(relay.stored("team", box, box), data);
}

TEST(RelayTransportE2ETest, RedirectsAreFollowedOnlyToHttpsOnTheSameHostText)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    const QString port = QString::number(relay.port());
    struct Case {
        QString location;
        bool followed;
    };
    // The port is the relay's own in each absolute location, so a refusal comes from the scheme or
    // the host text and not from an unreachable server.
    const Case cases[] = {
        {"https://127.0.0.1:" + port + "/final", true},
        {"/final", true},  // relative: the same scheme and host
        {"http://127.0.0.1:" + port + "/final", false},
        {"https://localhost:" + port + "/final", false},  // same machine, other host text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        // Clears the log and the leftover faults of the previous case. After a refused redirect
        // the /final answer is still unused, and the counts below must start from zero.
        relay.reset();
        relay.fault("/start", {{"redirect", c.location}, {"body", "moved"}});
        relay.fault("/final", {{"body", "arrived"}});
        const RelayReply reply = transport.send(get(at(relay, "/start")), std::nullopt, 1000);
        if (c.followed) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, "arrived");
            EXPECT_EQ(relay.requestCount(), 2);
        } else {
            // A redirect that isn't followed is no error: the caller gets the 302 itself with its
            // body, and the target is never contacted.
            EXPECT_EQ(reply.status, 302);
            EXPECT_EQ(reply.body, "moved");
            EXPECT_EQ(relay.requestCount(), 1);
        }
    }
}

TEST(RelayTransportE2ETest, ARedirectLoopEndsAsUnreachable)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    // Fifty answers are more than the transport will ask for, so its own limit ends the loop and
    // not a shortage of redirects.
    relay.fault("/loop", {{"redirect", "/loop"}}, 50);
    EXPECT_EQ(relayErrorOf([&] { transport.send(get(at(relay, "/loop")), std::nullopt, 1000); }),
              RelayError::offline(RelayNetworkFailure::unreachable(RelayURLError::httpTooManyRedirects)));
    // The first request plus one for each redirect followed.
    EXPECT_EQ(relay.requestCount(), RelayTransport::maximumRedirects + 1);
}

TEST(RelayTransportE2ETest, AnythingButAnHttpsURLIsNotConfiguredAndNothingIsSent)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    QUrl plain = at(relay, "/x");
    plain.setScheme(QStringLiteral("http"));
    // An empty URL, the relay's own address over http, another scheme, and a path with neither
    // scheme nor host.
    for (const QUrl& url : {QUrl(), plain, QUrl(QStringLiteral("ftp://127.0.0.1/x")), QUrl(QStringLiteral("/relative"))}) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_EQ(relayErrorOf([&] { transport.send(get(url), std::nullopt, 1000); }),
                  RelayError(RelayError::Kind::notConfigured));
    }
    EXPECT_EQ(relay.requestCount(), 0);
}

TEST(RelayTransportE2ETest, ATls11ServerIsRefused)
{
    FakeRelay& relay = FakeRelay::fresh();
    // The listener really speaks TLS 1.1, so the refusal below is the client's doing.
    ProcessRequest probe;
    probe.program = "/usr/bin/openssl";
    // OpenSSL 3 offers TLS 1.1 only at security level 0, so the probe lowers its level to be able
    // to connect at all.
    probe.arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(relay.tls11Port()), "-tls1_1",
                       "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile", relay.certificateFile().toStdString()};
    probe.mergeStderr = true;
    probe.timeoutMs = 20'000;
    const ProcessResult probed = runProcess(probe);
    // The two spaces before the colon belong to the output of s_client. If the probe fails the
    // test stops, since a refusal by the transport would then say nothing about the protocol.
    ASSERT_NE(probed.out.find("Protocol  : TLSv1.1"), std::string::npos) << probed.out;

    RelayTransport transport(trusting(relay));
    QUrl url = at(relay, "/x");
    // Host and trusted certificates stay the same as for the normal listener; only the port
    // differs.
    url.setPort(relay.tls11Port());
    const auto error = relayErrorOf([&] { transport.send(get(url), std::nullopt, 1000); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), RelayError::Kind::offline);
    // An untrusted certificate gives this same failure, so the error alone does not tell the two
    // causes apart.
    EXPECT_EQ(error->failure(), RelayNetworkFailure::unreachable(RelayURLError::secureConnectionFailed));
    EXPECT_EQ(relay.requestCount(), 0);
}

TEST(RelayTransportE2ETest, AnUntrustedCertificateIsRefused)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport;  // the system's authorities only
    EXPECT_EQ(relayErrorOf([&] { transport.send(get(at(relay, "/x")), std::nullopt, 1000); }),
              RelayError::offline(RelayNetworkFailure::unreachable(RelayURLError::secureConnectionFailed)));
    // The handshake fails before any HTTP is spoken, so the relay logs no request.
    EXPECT_EQ(relay.requestCount(), 0);
}

TEST(RelayTransportE2ETest, NetworkFailuresAreToldApart)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));

    // Nothing listens: the server is unavailable, the computer is online.
    QUrl closed = at(relay, "/x");
    // Takes a port without a listener, so the connection is refused at once and no time-out is
    // involved.
    closed.setPort(kol::test::freeLoopbackPort());
    auto error = relayErrorOf([&] { transport.send(get(closed), std::nullopt, 1000); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, RelayError::offline(RelayNetworkFailure::unreachable(RelayURLError::cannotConnectToHost)));
    // The failure shown to the user blames the server here, whereas the dropped connection below
    // is reported as a missing Internet connection.
    EXPECT_EQ(RelayFailure::make(*error, RelayContext::sync).problem, RelayProblem::serverUnavailable);

    // A connection lost mid-exchange reads as a missing Internet connection. (Qt sends a request
    // once more when a connection it reused closes, so the relay drops that one too.)
    relay.fault("/drop", {{"drop", true}}, 10);
    error = relayErrorOf([&] { transport.send(get(at(relay, "/drop")), std::nullopt, 1000); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, RelayError::offline(RelayNetworkFailure::noInternet())) << relay.requestCount();
    EXPECT_EQ(RelayFailure::make(*error, RelayContext::sync).problem, RelayProblem::noInternet);

    // No further data within the request's time-out.
    relay.fault("/stall", {{"stall", 5}, {"body", "late"}});
    // 300 ms without data, against an answer held back for 5 seconds.
    error = relayErrorOf([&] { transport.send(get(at(relay, "/stall"), 300), std::nullopt, 1000); });
    EXPECT_EQ(error, RelayError::offline(RelayNetworkFailure::unreachable(RelayURLError::timedOut)));
}

// Run by the next test inside a network namespace where nothing, not even loopback, is up.
TEST(RelayTransportE2ETest, DISABLED_WithoutAnyNetworkTheComputerIsOffline)
{
    RelayTransport transport;
    // With a working loopback this address would at worst refuse the connection and count as an
    // unreachable server. With no interface up, the same request has to be reported as a missing
    // network.
    const auto error = relayErrorOf([&] { transport.send(get(QUrl("https://127.0.0.1:9/x")), std::nullopt, 1000); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, RelayError::offline(RelayNetworkFailure::noInternet()));
    const RelayFailure failure = RelayFailure::make(*error, RelayContext::sync);
    EXPECT_EQ(failure.debugCode, "offline:no_internet");
    EXPECT_EQ(failure.message, "Pas de connexion Internet. La synchronisation reprendra dès le retour du réseau.");
}

TEST(RelayTransportE2ETest, AComputerWithoutNetworkIsToldItIsOffline)
{
    // The name is given without its DISABLED_ prefix. That prefix keeps the test out of ordinary
    // runs, where a network exists and its expectations would not hold.
    const auto run = kol::test::runWithoutNetwork("RelayTransportE2ETest", "WithoutAnyNetworkTheComputerIsOffline");
    // An empty result means that the namespace could not be made, which says nothing about the
    // transport, so the test is skipped and not failed.
    if (!run)
        GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_TRUE(run->passed) << run->output.toStdString();
}

TEST(RelayTransportE2ETest, TheCapOnAWholeExchangeEndsItAsATimeOut)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport::Options options = trusting(relay);
    // The request itself still allows 20 seconds, so only this cap can end the exchange before the
    // relay answers after 5.
    options.resourceTimeoutMs = 300;
    RelayTransport transport(options);
    relay.fault("/stall", {{"stall", 5}, {"body", "late"}});
    EXPECT_EQ(relayErrorOf([&] { transport.send(get(at(relay, "/stall")), std::nullopt, 1000); }),
              RelayError::offline(RelayNetworkFailure::unreachable(RelayURLError::timedOut)));
}

TEST(RelayTransportE2ETest, StoppingTheCallerCancelsBeforeAndDuringTheExchange)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));

    std::stop_source early;
    early.request_stop();
    // A token already stopped ends the call, and it ends as Cancelled and not as a RelayError, so
    // callers can tell a stop from a network failure.
    EXPECT_THROW(transport.send(get(at(relay, "/x")), std::nullopt, 1000, early.get_token()), Cancelled);

    relay.fault("/stall", {{"stall", 5}, {"body", "late"}});
    std::stop_source during;
    // The wait is bounded at 200 × 20 ms = 4 seconds. That is shorter than the 5-second stall, and
    // the stop is requested even if the relay never sees the request.
    std::thread stopper([&] {
        // Once the relay holds the request, stop the caller.
        for (int i = 0; i < 200 && relay.requestCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        during.request_stop();
    });
    EXPECT_THROW(transport.send(get(at(relay, "/stall")), std::nullopt, 1000, during.get_token()), Cancelled);
    // The thread uses the stop source and the relay, so it must end before the test goes on.
    stopper.join();

    // The transport still serves the next caller.
    relay.fault("/after", {{"body", "ok"}});
    EXPECT_EQ(transport.send(get(at(relay, "/after")), std::nullopt, 1000).body, "ok");
}

TEST(RelayTransportE2ETest, ConcurrentCallersEachGetTheirOwnReply)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    constexpr int callers = 6;
    // The stalls run from 0.6 seconds for the first caller down to 0.1 for the last, so the
    // replies tend to arrive in reverse order. Handing them out in order of sending would mix them
    // up.
    for (int i = 0; i < callers; ++i)
        relay.fault(QStringLiteral("/c%1").arg(i), {{"body", QStringLiteral("reply %1").arg(i)}, {"stall", 0.1 * (callers - i)}});
    // Sized before the threads start: each one writes only its own element, so no lock is needed
    // and the vector never moves.
    std::vector<QByteArray> bodies(callers);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            bodies[i] = transport.send(get(at(relay, QStringLiteral("/c%1").arg(i))), std::nullopt, 1000).body;
        });
    // The bodies may be read only once all the writers have ended.
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < callers; ++i)
        EXPECT_EQ(bodies[i], QStringLiteral("reply %1").arg(i).toUtf8());
}

TEST(RelayTransportE2ETest, WithLanesCallersBeyondThemWaitAndNoMoreConnectionsOpen)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport::Options options = trusting(relay);
    // Two lanes for six callers, so at least four have to wait their turn if all arrive together.
    options.lanes = 2;
    RelayTransport transport(options);
    constexpr int callers = 6;
    // Each answer takes a moment, so that the callers overlap and some must wait for a lane.
    for (int i = 0; i < callers; ++i)
        relay.fault(QStringLiteral("/lane%1").arg(i), {{"body", QStringLiteral("reply %1").arg(i)}, {"stall", 0.1}});
    std::vector<QByteArray> bodies(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            bodies[i] = transport.send(get(at(relay, QStringLiteral("/lane%1").arg(i))), std::nullopt, 1000).body;
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < callers; ++i)
        EXPECT_EQ(bodies[i], QStringLiteral("reply %1").arg(i).toUtf8());
    // The client's port identifies a connection: requests sent over one that is kept open share
    // it, and a new one brings another port.
    QSet<int> connections;
    for (const QJsonObject& request : relay.requests(QStringLiteral("GET")))
        connections.insert(request.value(QStringLiteral("clientPort")).toInt());
    EXPECT_GE(connections.size(), 1);
    // The number may be below two, since a single lane can serve several callers in turn; more
    // than two would mean that the lanes did not limit the connections.
    EXPECT_LE(connections.size(), 2);
}

TEST(RelayTransportE2ETest, ACallerWaitingForALaneEndsOnItsStopAndOnInvalidation)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport::Options options = trusting(relay);
    options.lanes = 1;
    RelayTransport transport(options);
    // Two stalled answers, one for the part about stopping and one for the part about
    // invalidation.
    relay.fault("/held", {{"stall", 5}, {"body", "late"}}, 2);
    // Runs one exchange on its own thread and turns its end into text: the body, or "cancelled".
    // Any other exception stays in the future and is thrown again by get(), which fails the test.
    const auto outcome = [&](const QString& path, std::stop_token stop) {
        // launch::async is needed: a deferred call would start only at get(), so nothing would
        // hold the lane and wait_for() would never report ready. Path and token are captured by
        // value because the thread outlives this call.
        return std::async(std::launch::async, [&transport, &relay, path, stop]() -> QString {
            try {
                return QString::fromUtf8(transport.send(get(at(relay, path)), std::nullopt, 1000, stop).body);
            } catch (const Cancelled&) {
                return QStringLiteral("cancelled");
            }
        });
    };
    // Polls for up to 250 × 20 ms = 5 seconds. The count is of all requests since the start of the
    // test, so later calls must add the earlier ones. A failed ASSERT leaves only this lambda, not
    // the test.
    const auto waitForRequests = [&](int count) {
        for (int i = 0; i < 250 && relay.requestCount() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(relay.requestCount(), count);
    };

    // The only lane is held by a stalled exchange; the second caller waits, and its stop ends the
    // wait without anything sent.
    std::stop_source holder, waiter;
    auto held = outcome(QStringLiteral("/held"), holder.get_token());
    // The lane must be taken before the second caller starts, or that one could get it and send
    // its request.
    waitForRequests(1);
    auto waiting = outcome(QStringLiteral("/waiting"), waiter.get_token());
    // Nothing visible from outside shows that a caller is queued, so a short pause gives it time
    // to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiter.request_stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), QStringLiteral("cancelled"));
    holder.request_stop();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // If the stall had simply run out, the result would be "late"; the text shows that the stop
    // ended the exchange.
    EXPECT_EQ(held.get(), QStringLiteral("cancelled"));

    // The lane is free again; invalidating the transport ends both its exchange and a waiter.
    relay.fault("/after", {{"body", "ok"}});
    EXPECT_EQ(transport.send(get(at(relay, "/after")), std::nullopt, 1000).body, "ok");
    // An empty token can never be stopped, so only invalidate() can cancel these two calls.
    auto heldAgain = outcome(QStringLiteral("/held"), {});
    // The third request is the second /held, after the first /held and /after.
    waitForRequests(3);
    auto waitingAgain = outcome(QStringLiteral("/waiting"), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    transport.invalidate();
    for (auto* future : {&heldAgain, &waitingAgain}) {
        ASSERT_EQ(future->wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(future->get(), QStringLiteral("cancelled"));
    }
    // Looks through the whole log: neither of the two waiting callers may have sent its request.
    for (const QJsonObject& request : relay.requests(QStringLiteral("GET")))
        EXPECT_NE(request.value(QStringLiteral("path")).toString(), QStringLiteral("/waiting"));
}

TEST(RelayTransportE2ETest, AHashedBodyComesWithTheSha256OfWhatArrived)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelayTransport transport(trusting(relay));
    QByteArray large(300'000, '\0');  // many reads
    // The pattern repeats every 251 bytes, a prime, so it doesn't line up with buffers whose size
    // is a power of two. A block lost, repeated or swapped would change the digest.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 % 251);
    // Computes the expected digest over the complete body in one go, apart from the transport's
    // own result.
    const auto sha256 = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    struct Case {
        const char* name;
        QJsonObject answer;
        bool redirected;
    };
    const Case cases[] = {
        {"with length", {{"bodyBase64", QString::fromLatin1(large.toBase64())}}, false},
        {"chunked", {{"bodyBase64", QString::fromLatin1(large.toBase64())}, {"chunked", true}}, false},
        {"empty", {{"body", ""}}, false},
        {"after a redirect", {{"bodyBase64", QString::fromLatin1(large.toBase64())}}, true},
    };
    // The empty case expects the digest of zero bytes, not a missing one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the direct cases the /start answer is never used, so it is cleared before the next
        // case sets its own.
        relay.reset();
        relay.fault("/hashed", c.answer);
        // The redirect's own body is not part of the digest.
        relay.fault("/start", {{"redirect", "/hashed"}, {"body", "moved"}});
        RelayRequest request = get(at(relay, c.redirected ? "/start" : "/hashed"));
        request.hashBody = true;
        const RelayReply reply = transport.send(request, std::nullopt, 1'000'000);
        // Only the empty case has a "body" key; the others carry the large body as Base64.
        const QByteArray expected = c.answer.contains("body") ? QByteArray() : large;
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, expected);
        ASSERT_TRUE(reply.bodySha256);
        EXPECT_EQ(*reply.bodySha256, sha256(expected));
    }
    relay.fault("/plain", {{"body", "x"}});
    // The digest is made only on request: without hashBody the field stays empty, even for a
    // complete reply.
    EXPECT_FALSE(transport.send(get(at(relay, "/plain")), std::nullopt, 1000).bodySha256);
}
