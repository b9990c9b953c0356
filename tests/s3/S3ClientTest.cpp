// The S3 client against a scriptable server: the pipeline's retries and region correction, the
// requests each operation sends, the failures it reports, and the mends of data-losing cases.
// Every signed request is checked against the bytes on the wire, so the path and query sent are
// those that were signed.

#include "s3/S3Client.h"

#include "peers/FakeHttpServer.h"
#include "peers/TestData.h"
#include "platform/Cancelled.h"
#include "s3/S3Transport.h"
#include "s3/S3XML.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

using namespace kol;
using namespace kol::test;

namespace {

// Both configuration() and expectSignedAsSent() take the secret from here. They have to agree,
// because a signature recomputed with another secret would differ for each signed request.
const QString kSecret = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");

// The defaults make reply(200) an empty success with no headers, which is also what an unscripted
// request gets from Fixture's first fallback.
FakeHttpResponse reply(int status, const QByteArray& body = {}, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    response.headers = std::move(headers);
    return response;
}

// Code, message and region go into the XML unescaped, so callers pass text without markup
// characters. The Region element is left out when the region is empty, which lets a test offer an
// error document without any region hint.
QByteArray errorDocument(const QByteArray& code, const QByteArray& message = {}, const QByteArray& region = {})
{
    QByteArray body = "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code><Message>" + message + "</Message>";
    if (!region.isEmpty())
        body += "<Region>" + region + "</Region>";
    return body + "</Error>";
}

// Prefixes and keys are percent-encoded with the slash kept, matching the announced EncodingType
// of url; "a+b c.txt" becomes "a%2Bb%20c.txt". Each key gets size 3 and the time 2024-05-01
// 10:20:30 UTC, which is 1714558830 in Unix seconds, the mtime the listing test expects.
QByteArray listDocument(const QStringList& prefixes, const QStringList& keys, bool truncated = false,
                        const QByteArray& token = {})
{
    QByteArray body = "<ListBucketResult><EncodingType>url</EncodingType>";
    for (const QString& prefix : prefixes)
        body += "<CommonPrefixes><Prefix>" + QUrl::toPercentEncoding(prefix, "/") + "</Prefix></CommonPrefixes>";
    for (const QString& key : keys)
        body += "<Contents><Key>" + QUrl::toPercentEncoding(key, "/")
            + "</Key><Size>3</Size><LastModified>2024-05-01T10:20:30.000Z</LastModified></Contents>";
    body += QByteArray("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
    // The token does not depend on `truncated`, so a test can build a page that says it is cut off
    // yet gives no way to continue.
    if (!token.isEmpty())
        body += "<NextContinuationToken>" + token + "</NextContinuationToken>";
    return body + "</ListBucketResult>";
}

QString queryValue(const FakeHttpRequest& request, const QByteArray& name)
{
    for (const QByteArray& pair : request.query().split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (QByteArray::fromPercentEncoding(pair.left(equals < 0 ? pair.size() : equals)) == name)
            return equals < 0 ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
    }
    return QStringLiteral("<none>");
}

// Signs the request again from what arrived and compares: a path or query sent otherwise than
// signed, a body other than the hashed one, or a signed header changed on the way all show here.
void expectSignedAsSent(const FakeHttpRequest& request)
{
    // Anonymous requests carry no Authorization header and so have nothing to recompute. Tests
    // that expect a signature to be missing, or to be there, must check that themselves.
    const QByteArray authorization = request.header("Authorization");
    if (authorization.isEmpty())
        return;
    S3Signer::Request signing;
    signing.method = QString::fromLatin1(request.method);
    // The path goes in exactly as it arrived, still encoded. Decoding and encoding it again here
    // could hide a difference between the path that was signed and the path that was sent.
    signing.encodedPath = QString::fromLatin1(request.path());
    if (!request.query().isEmpty()) {
        for (const QByteArray& pair : request.query().split('&')) {
            const qsizetype equals = pair.indexOf('=');
            signing.query.append({QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(equals))),
                                  QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)))});
        }
    }
    signing.hostHeader = QString::fromLatin1(request.header("Host"));
    for (const auto& [name, value] : request.headers) {
        // The date and the payload hash are skipped because they reach the signer another way, as
        // `when` and as payloadHash. Other x-amz- headers and Content-MD5 are expected to be
        // signed, while User-Agent and Content-Type are not.
        const QString lower = QString::fromLatin1(name).toLower();
        if ((lower.startsWith("x-amz-") && lower != "x-amz-date" && lower != "x-amz-content-sha256")
            || lower == "content-md5")
            signing.headers.append({lower, QString::fromUtf8(value)});
    }
    const QString payload = QString::fromLatin1(request.header("x-amz-content-sha256"));
    signing.payloadHash = payload;
    // The signer below is given the hash the client claimed, and the claim is compared with the
    // received body here. A changed body and a wrong signature therefore show up as separate
    // failures.
    EXPECT_EQ(payload, S3Signer::sha256Hex(request.body)) << request.method.constData() << " " << request.target.constData();
    const QByteArray amz = request.header("x-amz-date");
    // The timestamp sent by the client is reused, so the signature can be reproduced whatever the
    // clock says now. The parsed value has no zone of its own; setting the spec to UTC relabels it
    // without shifting the hour.
    QDateTime when = QDateTime::fromString(QString::fromLatin1(amz), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    when.setTimeSpec(Qt::UTC);
    // The credential scope reads key/date/region/service/terminator, so the field at index 2
    // between slashes is the region. As it is taken from the request itself, this check cannot
    // tell whether the region was the right one; the region tests compare it through
    // signedRegion().
    const QString region = QString::fromLatin1(authorization).section(u'/', 2, 2);
    const S3Signer::Signed expected =
        S3Signer::sign(signing, region, S3Credentials{"AKIDEXAMPLE", SecretText(kSecret)}, when);
    // Relies on the signer putting Authorization last in its list of headers. If that order
    // changes, this comparison reads another header.
    EXPECT_EQ(QString::fromLatin1(authorization), expected.headers.last().second)
        << request.method.constData() << " " << request.target.constData();
}

// A server that answers from a script first, then with `fallback`; records the waits asked for.
struct Fixture {
    // Held while the handler takes from the script or copies the fallback, and while answer() adds
    // to the script.
    std::mutex mutex;
    std::deque<FakeHttpResponse> script;
    // The default answers an empty 200, which is enough for the start check in connect() to pass
    // without a script.
    std::function<FakeHttpResponse(const FakeHttpRequest&)> fallback = [](const FakeHttpRequest&) { return reply(200); };
    // Members are destroyed in reverse order, so the server goes before the mutex, script and
    // fallback its handler uses, and the client goes before the server. Keep the server declared
    // after the members its handler touches.
    FakeHttpServer server{[this](const FakeHttpRequest& request) {
        std::unique_lock guard(mutex);
        if (!script.empty()) {
            FakeHttpResponse next = script.front();
            script.pop_front();
            return next;
        }
        // The fallback is copied under the lock but called without it, so several requests can be
        // inside a fallback at the same time. That is why fallbacks that count use atomics or a
        // mutex of their own.
        auto handler = fallback;
        guard.unlock();
        return handler(request);
    }};
    // Delays in milliseconds that the client asked for, in order. No time is spent on them, so the
    // tests check the back-off without sleeping.
    std::vector<int> waits;
    std::unique_ptr<S3Client> client;

    // Adds to the end of the queue, so repeated calls keep their order. Each reply serves one
    // request, whatever that request is; once the queue is empty the fallback takes over.
    void answer(std::initializer_list<FakeHttpResponse> responses)
    {
        std::lock_guard guard(mutex);
        script.insert(script.end(), responses.begin(), responses.end());
    }

    // Path addressing keeps the bucket in the request path, where the tests can read it. An
    // anonymous client is one whose access key is empty; the secret is still filled in and must
    // have no effect.
    S3Client::Configuration configuration(const QString& startPath = "/", bool anonymous = false)
    {
        S3Client::Configuration configuration;
        configuration.endpoint = S3Endpoint{"127.0.0.1", server.port(), false, S3Addressing::path};
        configuration.region = "us-east-1";
        configuration.credentials = S3Credentials{anonymous ? QString() : QStringLiteral("AKIDEXAMPLE"), SecretText(kSecret)};
        configuration.startPath = startPath;
        // Short, so that a reply that hangs becomes a time-out quickly. Tests whose server delays
        // its answers longer than this have to raise it, as MultipartServer does.
        configuration.timeouts.idleMs = 400;
        // Stands in for the real wait: it records the delay, then throws if a stop was requested,
        // so that a cancelled back-off ends the operation as it would during a true sleep.
        configuration.sleeper = [this](std::chrono::milliseconds delay, std::stop_token stop) {
            waits.push_back(int(delay.count()));
            Cancelled::check(stop);
        };
        return configuration;
    }

    // Connecting sends the start check, which would use up the first scripted reply. Replies meant
    // for the operation under test must therefore be queued after this call. Waits recorded while
    // connecting are dropped.
    S3Client& connect(const QString& startPath = "/", bool anonymous = false)
    {
        client = S3Client::connect(configuration(startPath, anonymous), {});
        waits.clear();
        return *client;
    }

    // The requests after connecting, each checked against its signature.
    QList<FakeHttpRequest> sent()
    {
        // This list still begins with the start check sent by connect(); sentAfterConnect()
        // removes it. Calling either one also verifies the signatures, so a test that reads its
        // requests gets that check along with them.
        QList<FakeHttpRequest> all = server.requests();
        for (const FakeHttpRequest& request : all)
            expectSignedAsSent(request);
        return all;
    }
    // Dropping one entry is right because connecting costs exactly one request, which
    // ConnectChecksTheStartLocation verifies.
    QList<FakeHttpRequest> sentAfterConnect() { return sent().mid(1); }
};

// Runs the call and hands back the SFTPError for closer checks. Exceptions of other types pass
// through to the test. If nothing is thrown, the failure is recorded and a status 0 error is
// returned so that the test can go on to its remaining checks.
SFTPError failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SFTPError& error) {
        return error;
    }
    ADD_FAILURE() << "no SFTPError";
    return SFTPError::status(0, "none");
}

QString signedRegion(const FakeHttpRequest& request)
{
    return QString::fromLatin1(request.header("Authorization")).section(u'/', 2, 2);
}

// The marker keeps a file that cannot be opened apart from an empty one. The download tests need
// this to prove that a destination was not created.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // ASSERT_TRUE returns from the enclosing function, which must be void for it to compile. A
    // failed open ends this helper and marks the test failed, but the test itself carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// --- The pipeline ------------------------------------------------------------------------------

TEST(S3Client, RetriesShareOneCountAndWaitLonger)
{
    // The limit is four attempts for one call, with waits of 800, 1600 and 3200 ms between them. A
    // time-out and a 5xx draw on the same count: one hang and three 500 replies also end after
    // four requests, not after four of each kind.
    const auto slowDown = reply(503, errorDocument("SlowDown", "Please reduce your request rate."));
    FakeHttpResponse hang;
    // The server accepts the request and gives no answer, so the attempt ends through the 400 ms
    // idle limit set in configuration().
    hang.hang = true;
    struct Case {
        const char* name;
        // The replies are queued after connecting. Cases that succeed or fail early use up exactly
        // what they list, and the request count below shows that no further attempt reached the
        // fallback.
        std::vector<FakeHttpResponse> replies;
        std::vector<int> waits;
        std::optional<QString> error;  // none: success
        int requests;
    };
    const std::vector<Case> cases{
        {"503 then 200", {slowDown, reply(200)}, {800}, std::nullopt, 2},
        {"four 503", {slowDown, slowDown, slowDown, slowDown}, {800, 1600, 3200},
         "/b/k : service S3 surchargé ou indisponible (SlowDown)", 4},
        {"time-out then three 500", {hang, reply(500), reply(500), reply(500)}, {800, 1600, 3200},
         "/b/k : erreur HTTP 500", 4},
        {"404 is final", {reply(404)}, {}, "/b/k : fichier ou dossier introuvable", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        S3Client& client = f.connect();
        for (const FakeHttpResponse& r : c.replies)
            f.answer({r});
        S3Client::Spec spec;
        spec.method = "GET";
        spec.bucket = "b";
        spec.key = "k";
        if (c.error)
            EXPECT_EQ(failure([&] { client.execute(spec, "/b/k", {}); }).message(), *c.error);
        else
            EXPECT_EQ(client.execute(spec, "/b/k", {}).status, 200);
        // For a 404 this list must be empty: the answer is final and the client may not wait or
        // ask again.
        EXPECT_EQ(f.waits, c.waits);
        EXPECT_EQ(f.sentAfterConnect().size(), c.requests);
    }
}

TEST(S3Client, CancelDuringBackOffSendsNothingMore)
{
    Fixture f;
    S3Client::Configuration configuration = f.configuration();
    std::stop_source stop;
    // Requests the stop from inside the wait itself, the moment when a back-off is most easily
    // missed. Connecting succeeds at once, so this sleeper first runs after the scripted 503.
    configuration.sleeper = [&](std::chrono::milliseconds, std::stop_token token) {
        stop.request_stop();
        Cancelled::check(token);
    };
    auto client = S3Client::connect(std::move(configuration), {});
    // The 200 is bait: if the client went on after the cancel it would receive this reply and
    // return normally instead of throwing.
    f.answer({reply(503), reply(200)});
    S3Client::Spec spec;
    spec.method = "GET";
    spec.bucket = "b";
    EXPECT_THROW(client->execute(spec, std::nullopt, stop.get_token()), Cancelled);
    EXPECT_EQ(f.sent().size(), 2);  // the check and the 503
}

TEST(S3Client, RegionCorrectionIsFollowedOnceAndRemembered)
{
    // Imitates the redirect S3 gives for a bucket in another region, with the right region in a
    // header rather than in the document.
    const auto moved = [](const QByteArray& region) {
        return reply(301, errorDocument("PermanentRedirect"), {{"x-amz-bucket-region", region}});
    };
    const QString movedText =
        "le bucket se trouve dans une autre région ou sur un autre point d'accès : vérifiez la région de la session";
    struct Case {
        const char* name;
        std::optional<QString> bucket;
        std::vector<FakeHttpResponse> replies;
        QStringList regions;  // signed region of each request
        std::optional<QString> error;
    };
    // A hint is followed when it names a valid region other than the one just used, for a request
    // that has a bucket, and once per call. With eu-west-3 and then ap-south-1 as hints, the
    // client signs for us-east-1 and eu-west-3, then reports the second redirect instead of
    // chasing it.
    const std::vector<Case> cases{
        {"header", "photos", {moved("eu-west-3"), reply(200)}, {"us-east-1", "eu-west-3"}, std::nullopt},
        {"error document", "photos",
         {reply(400, errorDocument("AuthorizationHeaderMalformed", "wrong region", "eu-central-1")), reply(200)},
         {"us-east-1", "eu-central-1"}, std::nullopt},
        {"second hint not followed", "photos", {moved("eu-west-3"), moved("ap-south-1")}, {"us-east-1", "eu-west-3"},
         movedText},
        {"same region", "photos", {moved("us-east-1")}, {"us-east-1"}, movedText},
        {"invalid region", "photos", {moved("EU_West")}, {"us-east-1"}, movedText},
        {"no bucket", std::nullopt, {moved("eu-west-3")}, {"us-east-1"}, movedText},
        {"5xx with a hint", "photos", {reply(503, {}, {{"x-amz-bucket-region", "eu-west-3"}}), reply(200)},
         {"us-east-1", "eu-west-3"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        S3Client& client = f.connect();
        for (const FakeHttpResponse& r : c.replies)
            f.answer({r});
        S3Client::Spec spec;
        spec.method = "GET";
        spec.bucket = c.bucket;
        if (c.error)
            EXPECT_EQ(failure([&] { client.execute(spec, std::nullopt, {}); }).serverMessage(), *c.error);
        else
            client.execute(spec, std::nullopt, {});
        QStringList regions;
        for (const FakeHttpRequest& request : f.sentAfterConnect())
            regions << signedRegion(request);
        EXPECT_EQ(regions, c.regions);
        // Correcting the region is not a back-off: the request goes out again at once, even when
        // the hint came with a 503.
        EXPECT_TRUE(f.waits.empty());
    }

    // Learnt for the bucket only, and used from the start by later requests.
    Fixture f;
    S3Client& client = f.connect();
    // One redirect is scripted and the rest is answered 200. The first stat signs for us-east-1,
    // is redirected and signs for eu-west-3; the second starts at eu-west-3; the other bucket
    // still starts at us-east-1. That makes four requests for three calls.
    f.answer({moved("eu-west-3")});
    client.stat("/photos", {});
    client.stat("/photos/a.jpg", {});
    client.stat("/other", {});
    QStringList regions;
    for (const FakeHttpRequest& request : f.sentAfterConnect())
        regions << signedRegion(request);
    EXPECT_EQ(regions, QStringList({"us-east-1", "eu-west-3", "eu-west-3", "us-east-1"}));
    EXPECT_EQ(client.region("photos"), "eu-west-3");
    // A presigned URL is built without asking the server, so it must take the learnt region by
    // itself. The slashes around the region are percent-encoded because the credential is a query
    // parameter.
    EXPECT_TRUE(client.presignedURL("/photos/a.jpg", 60).toString().contains("%2Feu-west-3%2F"));
}

TEST(S3Client, RegionHintReadsHeaderThenErrorDocument)
{
    // Covers the order of precedence: a filled header wins over the document and its name matches
    // in any letter case, an empty header falls back to the document, and a body that is not an S3
    // error gives no hint.
    S3Reply r;
    EXPECT_EQ(S3Client::regionHint(r), std::nullopt);
    r.body = errorDocument("AuthorizationHeaderMalformed", "", "eu-west-1");
    EXPECT_EQ(S3Client::regionHint(r), "eu-west-1");
    r.headers = {{"X-Amz-Bucket-Region", "ap-south-1"}};
    EXPECT_EQ(S3Client::regionHint(r), "ap-south-1");
    r.headers = {{"x-amz-bucket-region", ""}};
    EXPECT_EQ(S3Client::regionHint(r), "eu-west-1");
    r.body = "<html>moved</html>";
    EXPECT_EQ(S3Client::regionHint(r), std::nullopt);
}

TEST(S3Client, RequestsCarryUserAgentAndSignOnlyAmzHeaders)
{
    Fixture f;
    S3Client& client = f.connect();
    // The 200 given to the HEAD makes the source a plain object, so the rename needs no listing:
    // one copy and one delete follow. The accented name tests the encoding twice, in the
    // copy-source header and in the path of the DELETE.
    client.rename("/photos/été.jpg", "/archives/a.jpg", {});
    const QList<FakeHttpRequest> sent = f.sentAfterConnect();
    ASSERT_EQ(sent.size(), 3);  // HEAD of the source, copy, delete
    const FakeHttpRequest& copy = sent[1];
    EXPECT_EQ(copy.method, "PUT");
    EXPECT_EQ(copy.path(), "/archives/a.jpg");
    EXPECT_EQ(copy.header("x-amz-copy-source"), "/photos/%C3%A9t%C3%A9.jpg");
    // The comma at the end closes the list, so this fails as soon as one more header gets signed.
    // User-Agent is sent but stays out of the signature.
    EXPECT_TRUE(copy.header("Authorization").contains("SignedHeaders=host;x-amz-content-sha256;x-amz-copy-source;x-amz-date,"));
    EXPECT_EQ(copy.header("User-Agent"), "Kolvenmark");
    EXPECT_EQ(sent[2].method, "DELETE");
    EXPECT_EQ(sent[2].path(), "/photos/%C3%A9t%C3%A9.jpg");

    Fixture anonymous;
    // Creating a folder gives the anonymous client a write to send as well as its start check.
    // Neither may carry a trace of signing, including the date and the payload hash.
    anonymous.connect("/", true).makeDirectory("/b/dossier", {});
    for (const FakeHttpRequest& request : anonymous.sent()) {
        EXPECT_EQ(request.header("User-Agent"), "Kolvenmark");
        EXPECT_TRUE(request.header("Authorization").isEmpty());
        EXPECT_TRUE(request.header("x-amz-date").isEmpty());
        EXPECT_TRUE(request.header("x-amz-content-sha256").isEmpty());
    }
}

TEST(S3Client, RefusedCertificateIsNoRetry)
{
    QTemporaryDir folder;
    // The folder is set through a static call, so the setting outlives this test's objects. The
    // last line replaces it, because the temporary folder is deleted when the test ends.
    S3PinnedCertificates::useFolder(folder.path());
    const TlsFiles tls = makeSelfSignedCertificate(folder.path(), "server");
    FakeHttpServer server([](const FakeHttpRequest&) { return reply(200); }, tls);
    S3Client::Configuration configuration;
    configuration.endpoint = S3Endpoint{"127.0.0.1", server.port(), true, S3Addressing::path};
    configuration.region = "us-east-1";
    configuration.startPath = "/";
    int asked = 0;
    // Says no and counts the questions. A refusal is a decision and not a network fault: asking
    // once, with no wait recorded, shows that the retry loop did not treat it as a lost
    // connection.
    configuration.certificateHandler = [&](const S3CertificateRequest&) { ++asked; return false; };
    std::vector<int> waits;
    configuration.sleeper = [&](std::chrono::milliseconds delay, std::stop_token) { waits.push_back(int(delay.count())); };
    const SFTPError error = failure([&] { S3Client::connect(std::move(configuration), {}); });
    EXPECT_EQ(error.serverMessage(), "S3 : certificat du serveur non approuvé");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(waits.empty());
    S3PinnedCertificates::useFolder({});
}

// --- Connecting, paths, status -----------------------------------------------------------------

TEST(S3Client, ConnectChecksTheStartLocation)
{
    // A start path below a bucket is checked by a HEAD of the bucket alone, so /photos/2024 asks
    // for /photos. A 403 there still connects, while a 403 on the list of buckets at the root
    // fails.
    struct Case {
        const char* name;
        QString startPath;
        FakeHttpResponse answer;
        QByteArray method, path;
        std::optional<QString> error;  // the message; none: connected
    };
    const std::vector<Case> cases{
        {"root", "/", reply(200, "<ListAllMyBucketsResult/>"), "GET", "/", std::nullopt},
        {"bucket and prefix", "/photos/2024", reply(200), "HEAD", "/photos", std::nullopt},
        {"bucket refused", "/photos", reply(403), "HEAD", "/photos", std::nullopt},
        {"root refused", "/", reply(403), "GET", "/", "Permission refusée"},
        {"keys refused", "/", reply(403, errorDocument("InvalidAccessKeyId", "nope")), "GET", "/",
         "Clé d'accès ou clé secrète refusée par le serveur."},
        {"bucket missing", "/photos", reply(404), "HEAD", "/photos", "Fichier ou dossier introuvable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Here the reply is queued before connecting, unlike in most tests, because the start
        // check itself is what is being tested.
        f.answer({c.answer});
        if (c.error) {
            const SFTPError error = failure([&] { S3Client::connect(f.configuration(c.startPath), {}); });
            EXPECT_EQ(error.message(), *c.error);
            // The failure concerns the session and not a file. Without a path, the message has no
            // path in front and begins with a capital letter.
            EXPECT_EQ(error.path(), std::nullopt);
        } else {
            EXPECT_NE(S3Client::connect(f.configuration(c.startPath), {}), nullptr);
        }
        const QList<FakeHttpRequest> sent = f.sent();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].path(), c.path);
    }
}

TEST(S3Client, RealPathSendsNothing)
{
    Fixture f;
    S3Client& client = f.connect("/photos/2024");
    // Both "." and the empty path give the start path, but "photos/" is resolved from the root and
    // not from the start path. One trailing slash is removed and no more: "/a//" becomes "/a/".
    const std::vector<std::pair<QString, QString>> cases{
        {".", "/photos/2024"}, {"", "/photos/2024"}, {"photos/", "/photos"}, {"/", "/"}, {"/a//", "/a/"}};
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(client.realPath(path, {}), expected) << path.toStdString();
    EXPECT_EQ(f.sentAfterConnect().size(), 0);
}

TEST(S3Client, StatTellsObjectsFromFolders)
{
    Fixture f;
    S3Client& client = f.connect();
    // The root is no object and no bucket, so its attributes are made up locally: 040755 is the
    // directory type with rwxr-xr-x. Objects get 0100644, a regular file with rw-r--r--.
    EXPECT_EQ(client.stat("/", {}).permissions, 040755u);
    EXPECT_EQ(f.sentAfterConnect().size(), 0);

    f.answer({reply(200, {}, {{"Content-Length", "1234"}, {"Last-Modified", "Wed, 01 May 2024 10:20:30 GMT"}})});
    const SFTPAttributes object = client.stat("/photos/a.jpg", {});
    EXPECT_EQ(object.permissions, 0100644u);
    EXPECT_EQ(object.mtime, 1714558830u);
    EXPECT_FALSE(object.uid || object.gid || object.atime);
    // HEAD replies carry the length of the object, not of a body.
    EXPECT_TRUE(!object.size || *object.size == 1234u);

    // S3 has no folders, so after a 404 for the key the client lists what lies under "2024/". One
    // result is enough to prove a folder, hence max-keys of 1. The slash at the end of the prefix
    // matters: without it "2024-old" would count as a match.
    f.answer({reply(404), reply(200, listDocument({"2024/jan/"}, {}))});
    EXPECT_TRUE(client.stat("/photos/2024", false, {}).isDirectory());
    const FakeHttpRequest probe = f.sent().last();
    EXPECT_EQ(queryValue(probe, "prefix"), "2024/");
    EXPECT_EQ(queryValue(probe, "max-keys"), "1");
    EXPECT_EQ(queryValue(probe, "delimiter"), "/");

    // Nothing under the prefix either, so the path is missing. The result is status 2, the SFTP
    // code for no such file; the 403 below maps to 3, permission denied.
    f.answer({reply(404), reply(200, listDocument({}, {}))});
    const SFTPError missing = failure([&] { client.stat("/photos/none", {}); });
    EXPECT_TRUE(missing.isStatus(2));
    EXPECT_EQ(missing.path(), "/photos/none");

    f.answer({reply(403)});
    EXPECT_TRUE(failure([&] { client.stat("/photos/secret", {}); }).isStatus(3));
}

// --- Listing -----------------------------------------------------------------------------------

TEST(S3Client, ListingNamesFoldersAndObjectsOnce)
{
    Fixture f;
    S3Client& client = f.connect();
    // What must vanish: "2024//" has an empty name, "other/x/" lies outside the prefix, "2024/" is
    // the marker of the folder itself, the object "2024/a" shares its name with a folder,
    // "2024/sub/deep" is more than one level down, and the second page repeats "2024/jan/". Four
    // of the ten names remain.
    f.answer({reply(200, listDocument({"2024/a/", "2024/jan/", "2024//", "other/x/"},
                                      {"2024/", "2024/a", "2024/a+b c.txt", "2024/sub/deep"}, true, "t1")),
              reply(200, listDocument({"2024/jan/"}, {"2024/z.txt"}))});
    const std::vector<SFTPEntry> entries = client.list("/photos/2024/", {});
    QStringList names;
    for (const SFTPEntry& entry : entries)
        names << entry.name + (entry.attributes.isDirectory() ? "/" : "");
    EXPECT_EQ(names, QStringList({"a/", "jan/", "a+b c.txt", "z.txt"}));
    const QList<FakeHttpRequest> sent = f.sentAfterConnect();
    ASSERT_EQ(sent.size(), 2);
    const std::vector<std::pair<QByteArray, QString>> fixed{
        {"list-type", "2"}, {"delimiter", "/"}, {"encoding-type", "url"}, {"max-keys", "1000"}, {"prefix", "2024/"},
        {"continuation-token", "<none>"}};
    for (const auto& [name, value] : fixed)
        EXPECT_EQ(queryValue(sent[0], name), value) << name.constData();
    EXPECT_EQ(queryValue(sent[1], "continuation-token"), "t1");
    EXPECT_EQ(entries[2].attributes.size, 3u);
    EXPECT_EQ(entries[2].attributes.mtime, 1714558830u);

    // At the top of a bucket there is no prefix to send, so the parameter is left out altogether
    // rather than sent empty.
    f.answer({reply(200, listDocument({}, {}))});
    client.list("/photos", {});
    EXPECT_EQ(queryValue(f.sent().last(), "prefix"), "<none>");
}

TEST(S3Client, BucketsAreSortedByCharacterCode)
{
    Fixture f;
    S3Client& client = f.connect();
    // The server's order is alpha, Zeta. By character code the capital Z (90) comes before the
    // small a (97), so the client has to reorder them.
    f.answer({reply(200, "<ListAllMyBucketsResult><Buckets>"
                         "<Bucket><Name>alpha</Name><CreationDate>2024-05-01T10:20:30Z</CreationDate></Bucket>"
                         "<Bucket><Name>Zeta</Name></Bucket></Buckets></ListAllMyBucketsResult>")});
    const std::vector<SFTPEntry> buckets = client.list("/", {});
    ASSERT_EQ(buckets.size(), 2u);
    EXPECT_EQ(buckets[0].name, "Zeta");
    EXPECT_EQ(buckets[1].name, "alpha");
    EXPECT_EQ(buckets[1].attributes.mtime, 1714558830u);
    EXPECT_TRUE(buckets[0].attributes.isDirectory());
}

TEST(S3Client, BadPagesStopTheListing)
{
    const QString endless = "/photos : le serveur S3 ne cesse de renvoyer des pages de résultats : listage interrompu";
    struct Case {
        const char* name;
        std::function<FakeHttpResponse(int page)> page;
        QString error;
        int requests;
    };
    // Three ways a server can keep a listing from ending well. A token equal to the previous one
    // stops it at the second page; a truncated page without a token stops it at once; and when
    // each page brings a new token, a cap of 2000 pages ends it.
    const std::vector<Case> cases{
        {"repeated token", [](int) { return reply(200, listDocument({}, {"a"}, true, "same")); }, endless, 2},
        // A truncated page without its token would end a delete or a rename half done.
        {"truncated without token", [](int) { return reply(200, listDocument({}, {"a"}, true)); },
         "/photos : le serveur S3 a tronqué le listage sans indiquer la suite : listage interrompu", 1},
        {"endless pages",
         [](int n) { return reply(200, listDocument({}, {}, true, "t" + QByteArray::number(n))); }, endless, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        S3Client& client = f.connect();
        std::atomic<int> count = 0;
        // Installed after connecting, so the start check is not counted. The counter numbers the
        // pages, which gives the third case a different token each time.
        f.fallback = [&](const FakeHttpRequest&) { return c.page(count++); };
        EXPECT_EQ(failure([&] { client.list("/photos", {}); }).message(), c.error);
        EXPECT_EQ(count, c.requests);
        // The same paging guards tree deletion: nothing is deleted past a bad page.
        count = 0;
        EXPECT_EQ(failure([&] { client.deleteTree("/photos", {}); }).message(), c.error);
    }
}

// --- Deletion, rename, folders -----------------------------------------------------------------

TEST(S3Client, PathsAtTheWrongLevelFailBeforeAnyRequest)
{
    Fixture f;
    S3Client& client = f.connect();
    QTemporaryDir folder;
    const QString local = folder.filePath("f");
    // The file has to exist, so that the refused upload can be blamed on its remote path and not
    // on a missing source.
    writeFile(local, "x");
    // These calls make no sense for the level they name, such as removing a bucket as a file or
    // writing an object where a bucket goes. Status 8 is the SFTP code for an unsupported
    // operation, and the empty server message shows that the client refused by itself.
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"removeFile /", [&] { client.removeFile("/", {}); }},
        {"removeFile /photos", [&] { client.removeFile("/photos", {}); }},
        {"removeDirectory /", [&] { client.removeDirectory("/", {}); }},
        {"deleteTree /", [&] { client.deleteTree("/", {}); }},
        {"makeDirectory /", [&] { client.makeDirectory("/", {}); }},
        {"createFile /photos", [&] { client.createFile("/photos", {}); }},
        {"download /photos/", [&] { client.download("/photos/", local, {}, {}); }},
        {"upload /", [&] { client.upload(local, "/", {}, {}); }},
    };
    for (const auto& [name, call] : calls) {
        const SFTPError error = failure(call);
        EXPECT_TRUE(error.isStatus(8)) << name;
        EXPECT_TRUE(error.serverMessage().isEmpty()) << name;
    }
    EXPECT_EQ(failure([&] { client.setPermissions("/photos/a", 0600, {}); }).serverMessage(), "S3 n'a pas de droits Unix");
    EXPECT_EQ(failure([&] { client.rename("/photos/a.jpg", "/albums", {}); }).serverMessage(), "un bucket ne se renomme pas");
    EXPECT_EQ(failure([&] { client.rename("/photos", "/albums", {}); }).serverMessage(), "un bucket ne se renomme pas");
    // Covers the calls above as a whole, including the three refused with a message of their own:
    // none of them reached the server after the start check.
    EXPECT_EQ(f.sentAfterConnect().size(), 0);
}

TEST(S3Client, FoldersAndBucketsAreMarkersAndBuckets)
{
    Fixture f;
    S3Client& client = f.connect();
    // The depth of the path decides what is created. Below a bucket, a folder is an empty object
    // whose key ends with a slash; at the first level it is a bucket, without the slash. Removal
    // mirrors this.
    client.makeDirectory("/photos/2024", {});
    client.makeDirectory("/nouveau", {});
    client.removeDirectory("/photos/2024", {});
    client.removeDirectory("/photos", {});
    QList<FakeHttpRequest> sent = f.sentAfterConnect();
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent[0].method + " " + sent[0].path(), "PUT /photos/2024/");
    EXPECT_TRUE(sent[0].body.isEmpty());
    EXPECT_EQ(sent[1].method + " " + sent[1].path(), "PUT /nouveau");
    EXPECT_TRUE(sent[1].body.isEmpty());
    EXPECT_TRUE(sent[1].header("Content-Type").isEmpty());
    EXPECT_EQ(sent[2].method + " " + sent[2].path(), "DELETE /photos/2024/");
    EXPECT_EQ(sent[3].method + " " + sent[3].path(), "DELETE /photos");

    Fixture paris;
    S3Client::Configuration configuration = paris.configuration();
    // A bucket outside us-east-1 must name its region in the request body, whereas for us-east-1
    // the body stays empty, as checked above. The Content-Type goes with the body and is absent
    // without one.
    configuration.region = "eu-west-3";
    auto other = S3Client::connect(std::move(configuration), {});
    other->makeDirectory("/nouveau", {});
    const FakeHttpRequest create = paris.sent().last();
    EXPECT_TRUE(create.body.contains("<LocationConstraint>eu-west-3</LocationConstraint>"));
    EXPECT_EQ(create.header("Content-Type"), "application/xml");
}

TEST(S3Client, CreateFileWritesOnlyWhereNothingIs)
{
    struct Case {
        const char* name;
        std::vector<FakeHttpResponse> replies;  // HEAD, then maybe the folder probe
        std::optional<uint32_t> errorCode;      // none: created
        QString message;
    };
    // Creating a file is an empty PUT, so the client must first be sure that nothing is there:
    // HEAD must say 404 and the probe under "k/" must come back empty. The last case lists four
    // 503 replies because the HEAD is retried until its attempts run out.
    const std::vector<Case> cases{
        {"missing", {reply(404), reply(200, listDocument({}, {}))}, std::nullopt, {}},
        {"object there", {reply(200)}, 4u, "existe déjà"},
        {"folder there", {reply(404), reply(200, listDocument({"k/x/"}, {}))}, 4u, "existe déjà"},
        // Anything but "not found" may hide an object that an empty PUT would wipe out.
        {"refused", {reply(403)}, 3u, {}},
        {"server down", {reply(503), reply(503), reply(503), reply(503)}, 4u, "erreur HTTP 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        S3Client& client = f.connect();
        for (const FakeHttpResponse& r : c.replies)
            f.answer({r});
        if (c.errorCode) {
            const SFTPError error = failure([&] { client.createFile("/b/k", {}); });
            EXPECT_TRUE(error.isStatus(*c.errorCode));
            EXPECT_EQ(error.serverMessage(), c.message);
        } else {
            client.createFile("/b/k", {});
        }
        // Counting the PUT requests is the real check. An error reported after the PUT had gone
        // out would already have replaced the object.
        int puts = 0;
        for (const FakeHttpRequest& request : f.sentAfterConnect())
            puts += request.method == "PUT";
        EXPECT_EQ(puts, c.errorCode ? 0 : 1);
    }
}

TEST(S3Client, FailuresInsideSuccessRepliesAreReported)
{
    struct Case {
        const char* name;
        QByteArray body;
        QString message;
    };
    const std::vector<Case> cases{
        {"with message", "<DeleteResult><Error><Key>a.txt</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error></DeleteResult>",
         "a.txt : Access Denied"},
        {"code only", "<DeleteResult><Error><Key>a.txt</Key><Code>AccessDenied</Code></Error></DeleteResult>",
         "a.txt : AccessDenied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        S3Client& client = f.connect();
        // The listing finds two keys and the batch delete answers 200 while naming one failure in
        // its body. The status alone would make the deletion look complete.
        f.answer({reply(200, listDocument({}, {"d/a.txt", "d/b.txt"})), reply(200, c.body)});
        const SFTPError error = failure([&] { client.deleteTree("/b/d", {}); });
        EXPECT_EQ(error.serverMessage(), c.message);
        const FakeHttpRequest post = f.sent().last();
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.query(), "delete=");
        // The digest is recomputed from the bytes received, so it has to cover the body exactly as
        // sent.
        EXPECT_EQ(post.header("Content-MD5"), QCryptographicHash::hash(post.body, QCryptographicHash::Md5).toBase64());
        // In quiet mode the reply lists failures and leaves out the keys that were deleted, so an
        // empty DeleteResult means success.
        EXPECT_TRUE(post.body.contains("<Quiet>true</Quiet>"));
    }

    // A copy that fails inside a 200 keeps the source.
    Fixture f;
    S3Client& client = f.connect();
    // The first 200 answers the HEAD of the source; the second is the copy, whose body holds an
    // error. Taking it for a success would lead to deleting the one remaining copy.
    f.answer({reply(200), reply(200, errorDocument("InternalError"))});
    EXPECT_EQ(failure([&] { client.rename("/b/a", "/b/c", {}); }).serverMessage(), "InternalError");
    for (const FakeHttpRequest& request : f.sentAfterConnect())
        EXPECT_NE(request.method, "DELETE");
}

TEST(S3Client, FolderRenameCopiesEverythingBeforeDeleting)
{
    Fixture f;
    S3Client& client = f.connect();
    QStringList keys;
    // Names are padded to four digits, so their alphabetical order is their numeric order and
    // src/1199 is the 1,200th key. With pages of 1000, the failure falls on the second page, when
    // the first has been copied in full.
    for (int i = 0; i < 1500; ++i)
        keys << QStringLiteral("src/%1").arg(i, 4, 10, QChar('0'));
    std::atomic<int> copies = 0;
    f.fallback = [&](const FakeHttpRequest& request) {
        // No object has these exact names, so the client must find out through the probe that the
        // source is a folder. The probe is recognised by its max-keys of 1 and has to be tested
        // before the plain GET that serves the listing pages.
        if (request.method == "HEAD")
            return reply(404);
        if (request.method == "GET" && queryValue(request, "max-keys") == "1")
            return reply(200, listDocument({}, {"src/0000"}));
        if (request.method == "GET")
            return queryValue(request, "continuation-token") == "<none>"
                ? reply(200, listDocument({}, keys.mid(0, 1000), true, "next"))
                : reply(200, listDocument({}, keys.mid(1000)));
        if (request.method == "PUT") {
            ++copies;
            if (request.path() == "/b/dst/1199")  // the 1,200th copy
                return reply(500, errorDocument("Boom", "boom"));
        }
        return reply(200, "<DeleteResult/>");
    };
    const SFTPError error = failure([&] { client.rename("/b/src", "/b/dst", {}); });
    EXPECT_EQ(error.serverMessage(), "boom");
    int deletes = 0;
    for (const FakeHttpRequest& request : f.sentAfterConnect())
        deletes += request.method == "POST" || request.method == "DELETE";
    // Even the thousand sources of the first page, all copied by then, must still be there.
    // Deleting page by page would leave the folder split between its two names.
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(copies, 1199 + 4);  // the 1,200th copy tried four times
}

// --- Transfers ---------------------------------------------------------------------------------

TEST(S3Client, PartSizeKeepsUnderNineThousandParts)
{
    const uint64_t mib = 1024 * 1024;
    // Parts are 16 MiB until 9000 of them no longer suffice, then grow in whole MiB. 9000 times 16
    // MiB is 150,994,944,000 bytes; one byte more needs 17 MiB parts. S3 allows 10,000 parts, so
    // some margin remains.
    const std::vector<std::pair<uint64_t, uint64_t>> cases{
        {0, 16 * mib}, {67'108'864, 16 * mib}, {104'857'600, 16 * mib}, {150'994'944'000, 16 * mib},
        {150'994'944'001, 17 * mib}, {9000 * 17 * mib, 17 * mib}, {9000 * 17 * mib + 1, 18 * mib}};
    for (const auto& [size, part] : cases)
        EXPECT_EQ(S3Client::partSize(size), part) << size;
}

TEST(S3Client, DownloadPutsTheFileInPlaceOnlyOnSuccess)
{
    Fixture f;
    S3Client& client = f.connect();
    QTemporaryDir folder;
    const QString local = folder.filePath("a.txt");
    writeFile(local, "précieux");

    // A failed download leaves the file that was there.
    f.answer({reply(404)});
    EXPECT_TRUE(failure([&] { client.download("/b/a.txt", local, {}, {}); }).isStatus(2));
    EXPECT_EQ(readFile(local), "précieux");

    // Without a length from the server, the last report is the file's size twice.
    FakeHttpResponse chunked = reply(200, QByteArray(100'000, 'z'));
    // The server sends the bytes without saying how many there are, so the total is unknown until
    // the end. The reply is also a plain 200 for the whole object, which the client must accept
    // even when it asked for a range.
    chunked.announceLength = false;
    f.answer({chunked});
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> reports;
    client.download("/b//a.txt", local, [&](uint64_t done, std::optional<uint64_t> total) { reports.push_back({done, total}); }, {});
    EXPECT_EQ(readFile(local), QByteArray(100'000, 'z'));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<uint64_t, std::optional<uint64_t>>(100'000, 100'000)));
    EXPECT_EQ(f.sent().last().path(), "/b/a.txt");
    // Hidden files are counted too, so a temporary file left beside the destination would make
    // this 2.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// An object served the way S3 serves it: whole without a Range header, else the range asked for
// (206 with its Content-Range), 416 past the end. `change` may answer one range otherwise, by its
// first byte.
struct RangeServer {
    // Ranges of 64 KiB keep an object of ten ranges at about 640 KB, so many boundary sizes can be
    // tried quickly. connect() below gives the client the same size; the test's arithmetic depends
    // on the two being equal.
    static constexpr qint64 step = 64 * 1024;
    QByteArray object;
    // Receives the offset of the first byte asked for. Returning nullopt lets the normal answer go
    // out.
    std::function<std::optional<FakeHttpResponse>(qint64 first)> change;
    Fixture f;

    explicit RangeServer(qint64 size)
    {
        object.resize(size);
        for (qint64 i = 0; i < size; ++i)
            object[i] = char((i * 7919) >> 5);
        f.fallback = [this](const FakeHttpRequest& request) { return answer(request); };
    }

    FakeHttpResponse answer(const FakeHttpRequest& request) const
    {
        // Requests for anything but the object, such as the start check, get a plain success.
        if (request.path() != "/b/obj")
            return reply(200);
        const QByteArray etag = "\"v1\"";
        const QByteArray asked = request.header("Range");
        if (asked.isEmpty())
            return reply(200, object, {{"ETag", etag}});
        // Skips the six characters of "bytes=", so "bytes=0-65535" gives 0 and 65535. The last
        // byte is then limited to the end of the object: for a size of 1 the reply covers 0 to 0.
        const QList<QByteArray> bounds = asked.mid(6).split('-');
        const qint64 first = bounds.value(0).toLongLong();
        const qint64 last = std::min<qint64>(bounds.value(1).toLongLong(), object.size() - 1);
        // Asked before the end-of-object test, so a case can put its own reply, including a 416,
        // in place of a range that exists.
        if (change)
            if (std::optional<FakeHttpResponse> changed = change(first))
                return *changed;
        // An empty object has no byte 0, so even the first range ends here. The client then has to
        // ask again without a Range header.
        if (first >= object.size())
            return reply(416, errorDocument("InvalidRange"));
        FakeHttpResponse ranged = reply(206, object.mid(first, last - first + 1),
                                        {{"ETag", etag},
                                         {"Content-Range", "bytes " + QByteArray::number(first) + '-'
                                                               + QByteArray::number(last) + '/'
                                                               + QByteArray::number(object.size())}});
        // The delay goes 0, 15, 30 ms and starts over with the index of the range: range 3 may be
        // answered before range 2. The client must place each piece by its offset and not by its
        // arrival.
        ranged.delayMs = int(first / step % 3) * 15;  // ranges come back out of order
        return ranged;
    }

    S3Client& connect()
    {
        S3Client& client = f.connect();
        // Set on the client after connecting and before the first transfer, so each download in
        // these tests is cut at the server's step.
        client.rangeSize = step;
        return client;
    }
    QList<FakeHttpRequest> gets()
    {
        QList<FakeHttpRequest> out;
        for (const FakeHttpRequest& request : f.sentAfterConnect())
            if (request.method == "GET" && request.path() == "/b/obj")
                out.append(request);
        return out;
    }
};

TEST(S3Client, RangedDownloadBringsTheWholeObject)
{
    const qint64 step = RangeServer::step;
    // The sizes sit on the edges: empty, one byte, one byte under, at and over a full range, and a
    // longer object whose last range holds 123 bytes.
    for (const qint64 size : {qint64(0), qint64(1), step - 1, step, step + 1, 10 * step + 123}) {
        SCOPED_TRACE(size);
        RangeServer server(size);
        S3Client& client = server.connect();
        QTemporaryDir folder;
        const QString local = folder.filePath("obj");
        std::mutex mutex;
        std::vector<std::pair<uint64_t, std::optional<uint64_t>>> reports;
        client.download("/b/obj", local, [&](uint64_t done, std::optional<uint64_t> total) {
            // Progress can be reported from more than one thread while ranges are in flight, so
            // the list needs a lock.
            std::lock_guard guard(mutex);
            reports.push_back({done, total});
        }, {});
        EXPECT_EQ(readFile(local), server.object);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"obj"});
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), (std::pair<uint64_t, std::optional<uint64_t>>(size, size)));
        for (const auto& [done, total] : reports)  // (an empty reply tells no total)
            EXPECT_TRUE((total == uint64_t(size) || size == 0) && done <= uint64_t(size)) << done;

        // The first GET asks for one range; an empty object, which has none, is asked again whole;
        // every later range is tied to the object the first reply came from.
        const QList<FakeHttpRequest> gets = server.gets();
        ASSERT_FALSE(gets.isEmpty());
        EXPECT_EQ(gets[0].header("Range"), "bytes=0-" + QByteArray::number(step - 1));
        // Rounds up to whole ranges: 655,483 bytes at 65,536 each make 11 requests. An empty
        // object takes two, the range answered 416 and the request for the whole.
        const qsizetype expected = size == 0 ? 2 : (size + step - 1) / step;
        EXPECT_EQ(gets.size(), expected);
        if (size == 0) {
            EXPECT_EQ(gets[1].header("Range"), "");
        }
        // If-Match makes the server refuse a range when the object has changed, so pieces of two
        // versions cannot be joined into one file.
        for (qsizetype i = 1; i < gets.size() && size > 0; ++i)
            EXPECT_EQ(gets[i].header("If-Match"), "\"v1\"");
    }
}

// A range that fails, or that shows the object was replaced meanwhile, fails the download: the
// destination is left as it was (or absent), and no piece of the object stays on the disk.
TEST(S3Client, FailedRangeLeavesTheDestinationAsItWas)
{
    const qint64 step = RangeServer::step;
    // Builds a `change` that replaces the answer for one range, named by its index. It does so for
    // each attempt at that range, so a retry meets the same fault again.
    const auto at = [step](qint64 index, FakeHttpResponse response) {
        return [=](qint64 first) { return first == index * step ? std::optional(response) : std::nullopt; };
    };
    FakeHttpResponse dropped;
    dropped.drop = true;
    // Length and Content-Range are right for range 3, which starts at 3 × 65,536 = 196,608. The
    // ETag alone gives the new version away.
    FakeHttpResponse otherVersion = reply(206, QByteArray(step, 'x'),
                                          {{"ETag", "\"v2\""}, {"Content-Range", "bytes 196608-262143/655483"}});
    // Content-Range promises the 65,536 bytes of range 5 but the body has one fewer. Accepting it
    // would leave a hole in the file.
    FakeHttpResponse cut = reply(206, QByteArray(step - 1, 'x'),
                                 {{"ETag", "\"v1\""}, {"Content-Range", "bytes 327680-393215/655483"}});
    struct Case {
        const char* name;
        std::function<std::optional<FakeHttpResponse>(qint64)> change;
        QString message;
    };
    const std::vector<Case> cases{
        {"refused", at(2, reply(403)), "/b/obj : permission refusée"},
        {"replaced", at(3, otherVersion), "/b/obj : l'objet a été modifié sur le serveur pendant le téléchargement"},
        {"shrunk", at(9, reply(416, errorDocument("InvalidRange"))),
         "/b/obj : l'objet a été modifié sur le serveur pendant le téléchargement"},
        {"cut short", at(5, cut), "réponse du serveur S3 incomplète"},
        {"connection lost every time", at(7, dropped), "S3 : réseau indisponible"},
    };
    for (const Case& c : cases) {
        // Each fault is tried with and without a file in place, since restoring an old file and
        // leaving no new one are separate promises. The directory count also catches leftover
        // pieces.
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? " over a file" : ""));
            RangeServer server(10 * step + 123);
            server.change = c.change;
            S3Client& client = server.connect();
            QTemporaryDir folder;
            const QString local = folder.filePath("obj");
            if (existing)
                writeFile(local, "précieux");
            const SFTPError error = failure([&] { client.download("/b/obj", local, {}, {}); });
            EXPECT_TRUE(error.message().contains(c.message)) << error.message().toStdString();
            EXPECT_EQ(readFile(local), existing ? QByteArray("précieux") : QByteArray("<absent>"));
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), existing ? 1 : 0);
        }
    }
}

TEST(S3Client, CancelledDownloadStopsEveryRange)
{
    RangeServer server(12 * RangeServer::step);
    // The first range is answered normally, so the client learns the size and sends the others,
    // which then hang. The cancel thus meets a download with several requests open.
    server.change = [](qint64 first) {
        FakeHttpResponse hang;
        hang.hang = true;
        return first > 0 ? std::optional(hang) : std::nullopt;
    };
    S3Client& client = server.connect();
    QTemporaryDir folder;
    const QString local = folder.filePath("obj");
    writeFile(local, "précieux");
    std::stop_source stop;
    std::atomic<bool> sawRanges = false;
    std::thread canceller([&] {
        // Every range in flight hangs; cancel once several are out (or after 10 s regardless).
        for (int i = 0; i < 1000 && server.f.server.requests().size() < 1 + 1 + S3Client::rangesInFlight; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sawRanges = server.f.server.requests().size() >= 1 + 1 + S3Client::rangesInFlight;
        stop.request_stop();
    });
    EXPECT_THROW(client.download("/b/obj", local, {}, stop.get_token()), Cancelled);
    // Joined before `sawRanges` is read, so the value is final, and before the thread object is
    // destroyed, which would end the program if it were still joinable.
    canceller.join();
    EXPECT_TRUE(sawRanges);
    EXPECT_EQ(readFile(local), "précieux");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"obj"});
}

TEST(S3Client, SingleUploadSendsTypeAndHash)
{
    Fixture f;
    S3Client& client = f.connect();
    QTemporaryDir folder;
    struct Case {
        QString name;
        QByteArray bytes;
        QByteArray type;
    };
    // The type comes from the file name: the same rule gives image/jpeg for .jpg and text/plain
    // for an empty .txt, and a missing or unknown extension falls back to
    // application/octet-stream. The empty file also checks that a final report of 0 of 0 arrives.
    const std::vector<Case> cases{
        {"photo.jpg", "jpeg bytes", "image/jpeg"},
        {"notes", "plain", "application/octet-stream"},
        {"archive.zzz", "?", "application/octet-stream"},
        {"vide.txt", "", "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString local = folder.filePath(c.name);
        writeFile(local, c.bytes);
        std::vector<std::pair<uint64_t, std::optional<uint64_t>>> reports;
        client.upload(local, "/b/" + c.name, [&](uint64_t done, std::optional<uint64_t> total) { reports.push_back({done, total}); }, {});
        const FakeHttpRequest put = f.sent().last();
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.body, c.bytes);
        EXPECT_EQ(put.header("Content-Type"), c.type);
        EXPECT_FALSE(put.header("Authorization").contains("content-type"));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), (std::pair<uint64_t, std::optional<uint64_t>>(c.bytes.size(), c.bytes.size())));
    }
    // The source is missing on the local side, so the broader Error type is accepted here instead
    // of an SFTPError.
    EXPECT_THROW(client.upload(folder.filePath("absent"), "/b/x", {}, {}), Error);
}

namespace {

// A multipart server. It answers parts after a delay of its own (later parts sooner) and counts
// how many were in flight when each arrived.
struct MultipartServer {
    Fixture f;
    std::mutex mutex;
    // Together with `peak` this is guarded by the mutex, because parts arrive in parallel.
    std::vector<std::chrono::steady_clock::time_point> ends;  // when each part's answer goes out
    int peak = 0;
    std::function<FakeHttpResponse(int number)> part = [](int number) {
        FakeHttpResponse r = reply(200, {}, {{"ETag", "\"etag-" + QByteArray::number(number) + "\""}});
        // Part 1 is held for 750 ms, part 2 for 600, and so on down to a floor of 100 ms for part
        // 6. Earlier parts thus finish after later ones, and a client that listed ETags in order
        // of arrival would join the parts wrongly.
        r.delayMs = std::max(100, 900 - 150 * number);
        return r;
    };
    FakeHttpResponse complete = reply(200, "<CompleteMultipartUploadResult/>");

    MultipartServer()
    {
        f.fallback = [this](const FakeHttpRequest& request) {
            if (request.method == "POST" && queryValue(request, "uploads") == "")
                return reply(200, "<InitiateMultipartUploadResult><UploadId>up-1</UploadId></InitiateMultipartUploadResult>");
            if (request.method == "PUT") {
                FakeHttpResponse r = part(queryValue(request, "partNumber").toInt());
                const auto now = std::chrono::steady_clock::now();
                std::lock_guard guard(mutex);
                // An answer counts as in flight until its delay has passed, and one that hangs
                // counts for an hour. The peak is the number of end times still ahead when a part
                // arrives, that part included.
                ends.push_back(r.hang ? now + std::chrono::hours(1) : now + std::chrono::milliseconds(r.delayMs));
                peak = std::max<int>(peak, int(std::count_if(ends.begin(), ends.end(), [&](auto end) { return end > now; })));
                return r;
            }
            if (request.method == "POST")
                return complete;
            // Answers the abort, and also the start check, since the fallback is already in place
            // when connect() runs.
            return reply(204);
        };
    }

    S3Client& connect()
    {
        S3Client::Configuration configuration = f.configuration();
        // The usual 400 ms would be shorter than the delay of the first parts, which would then
        // time out and be sent again, upsetting the counts.
        configuration.timeouts.idleMs = 10'000;
        f.client = S3Client::connect(std::move(configuration), {});
        S3Client& client = *f.client;
        // Lowered limits allow a file of a few MiB to go through the multipart path: from 4 MiB on
        // it is cut into parts of 1 MiB.
        client.multipartThreshold = 4 * 1024 * 1024;
        client.minimumPartSize = 1024 * 1024;
        return client;
    }

    QStringList calls()
    {
        QStringList result;
        for (const FakeHttpRequest& request : f.sentAfterConnect()) {
            QString call = QString::fromLatin1(request.method);
            if (request.method == "PUT")
                call += " " + queryValue(request, "partNumber");
            if (request.method == "DELETE")
                call += " " + queryValue(request, "uploadId");
            result << call;
        }
        return result;
    }
};

} // namespace

TEST(S3Client, MultipartSendsFourAtOnceAndJoinsInOrder)
{
    MultipartServer server;
    S3Client& client = server.connect();
    QTemporaryDir folder;
    const QString local = folder.filePath("big.bin");
    // Five full parts of 1 MiB and a sixth of 17 bytes, enough to use up the four slots and start
    // again.
    const uint64_t size = 5 * 1024 * 1024 + 17;
    writeRandomFile(local, qint64(size), 7);
    const QString small = folder.filePath("small.bin");
    writeRandomFile(small, 4 * 1024 * 1024 - 1, 7);

    std::mutex mutex;
    std::vector<uint64_t> done;
    client.upload(local, "/b/big.bin", [&](uint64_t d, std::optional<uint64_t> total) {
        std::lock_guard guard(mutex);
        done.push_back(d);
        EXPECT_EQ(total, size);
    }, {});
    EXPECT_EQ(server.peak, 4);
    const QList<FakeHttpRequest> sent = server.f.sentAfterConnect();
    ASSERT_EQ(sent.size(), 8);  // open, 6 parts, join
    EXPECT_EQ(sent[0].query(), "uploads=");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/octet-stream");
    // Puts the parts together by number, since parts sent in parallel may arrive in another order,
    // and compares the result with the file.
    QByteArray joined;
    for (int i = 1; i <= 6; ++i)
        for (const FakeHttpRequest& request : sent)
            if (request.method == "PUT" && queryValue(request, "partNumber") == QString::number(i))
                joined += request.body;
    EXPECT_EQ(joined, readFile(local));
    const QByteArray body = sent[7].body;
    int previous = -1;
    for (int i = 1; i <= 6; ++i) {
        // Each number must stand next to the ETag the server gave for that same part, with the
        // quotes escaped for XML. Rising positions prove the ascending order that S3 demands of
        // the join.
        const int at = int(body.indexOf("<PartNumber>" + QByteArray::number(i) + "</PartNumber><ETag>&quot;etag-"
                                        + QByteArray::number(i) + "&quot;</ETag>"));
        EXPECT_GT(at, previous) << i;
        previous = at;
    }
    EXPECT_EQ(sent[6].body.size(), 17);  // the last part holds the rest
    EXPECT_EQ(done.back(), size);
    EXPECT_TRUE(std::all_of(done.begin(), done.end(), [&](uint64_t d) { return d <= size; }));

    // One byte under the threshold is one PUT.
    client.upload(small, "/b/small.bin", {}, {});
    // The first eight calls belong to the big file. A PUT without a part number shows that the
    // small one was sent whole.
    EXPECT_EQ(server.calls().mid(8), QStringList({"PUT <none>"}));
}

TEST(S3Client, AbandonedMultipartAlwaysAborts)
{
    QTemporaryDir folder;
    const QString local = folder.filePath("big.bin");
    writeRandomFile(local, 6 * 1024 * 1024 + 5, 3);
    struct Case {
        const char* name;
        std::function<void(MultipartServer&)> script;
        std::function<void(S3Client&, std::stop_source&)> during;  // run while part 1 is sent
        QString message;                                           // empty: cancelled
    };
    // The cases stop the upload at different stages: at a part, at the join, or from outside while
    // parts are hanging. In each, an upload is open on the server and its parts stay stored until
    // it is aborted.
    const std::vector<Case> cases{
        {"part without ETag",
         [](MultipartServer& s) { s.part = [](int n) { return n == 2 ? reply(200) : reply(200, {}, {{"ETag", "\"e\""}}); }; },
         {}, "/b/big.bin : le serveur n'a pas renvoyé l'empreinte d'une partie"},
        {"part refused", [](MultipartServer& s) { s.part = [](int n) { return n == 3 ? reply(403) : reply(200, {}, {{"ETag", "\"e\""}}); }; },
         {}, "/b/big.bin : permission refusée"},
        {"join fails inside a 200",
         [](MultipartServer& s) { s.complete = reply(200, errorDocument("InternalError")); }, {}, "/b/big.bin : InternalError"},
        // Mends: neither a cancel nor close() may leave the stored parts on the server.
        {"cancelled", [](MultipartServer& s) { s.part = [](int) { FakeHttpResponse r; r.hang = true; return r; }; },
         [](S3Client&, std::stop_source& stop) { stop.request_stop(); }, {}},
        {"client closed", [](MultipartServer& s) { s.part = [](int) { FakeHttpResponse r; r.hang = true; return r; }; },
         [](S3Client& client, std::stop_source&) { client.close(); }, "S3 : certificat du serveur non approuvé"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultipartServer server;
        c.script(server);
        S3Client& client = server.connect();
        std::stop_source stop;
        std::thread helper;
        if (c.during)
            helper = std::thread([&] {
                // Three requests are the start check, the opening POST and at least one part, so
                // the cancel or close comes when there is an upload to abort.
                while (server.f.server.requests().size() < 3)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                c.during(client, stop);
            });
        try {
            client.upload(local, "/b/big.bin", {}, stop.get_token());
            ADD_FAILURE() << "the upload succeeded";
        } catch (const Cancelled&) {
            EXPECT_TRUE(c.message.isEmpty());
        } catch (const SFTPError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        // There is a helper only for the cases that act during the upload. It uses the client, the
        // server and the stop source by reference, so it must end before they do.
        if (helper.joinable())
            helper.join();
        // The abort has to be the last request and must name the right upload. It goes out even
        // though the token is already stopped or the client closed, so it cannot depend on either.
        EXPECT_EQ(server.calls().last(), "DELETE up-1");
    }
}

TEST(S3Client, TreeDeletionDeletesPageByPage)
{
    struct Case {
        QString path;
        QStringList calls;
    };
    // Keys are deleted as each page arrives, 1000 being the most one batch delete takes: 2500 keys
    // give batches of 1000, 1000 and 500. For a bucket, the DELETE of the bucket itself comes
    // last, since S3 refuses it while objects remain.
    const std::vector<Case> cases{
        {"/b/d", {"GET", "POST 1000", "GET", "POST 1000", "GET", "POST 500"}},
        {"/b", {"GET", "POST 1000", "GET", "POST 1000", "GET", "POST 500", "DELETE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Fixture f;
        S3Client& client = f.connect();
        QStringList keys;
        for (int i = 0; i < 2500; ++i)
            keys << QStringLiteral("d/%1").arg(i);
        f.fallback = [&](const FakeHttpRequest& request) {
            if (request.method != "GET")
                return reply(200, "<DeleteResult/>");
            const QString token = queryValue(request, "continuation-token");
            // The token is simply the number of the next page: none for page 0, then "1" and "2".
            // The third page is not truncated and carries no token.
            const int page = token == "<none>" ? 0 : token.toInt();
            return reply(200, listDocument({}, keys.mid(page * 1000, 1000), page < 2, page < 2 ? QByteArray::number(page + 1) : ""));
        };
        client.deleteTree(c.path, {});
        QStringList calls;
        for (const FakeHttpRequest& request : f.sentAfterConnect()) {
            QString call = QString::fromLatin1(request.method);
            if (request.method == "POST")
                call += " " + QString::number(request.body.count("<Object>"));
            if (request.method == "GET") {
                // Without a delimiter the listing goes down through all levels. The slash in "d/"
                // keeps a neighbour such as "dx" out of the deletion.
                EXPECT_EQ(queryValue(request, "delimiter"), "<none>");
                EXPECT_EQ(queryValue(request, "prefix"), c.path == "/b" ? "<none>" : "d/");
            }
            calls << call;
        }
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(S3Client, ListingRefusesMoreThanItCanShow)
{
    Fixture f;
    S3Client& client = f.connect();
    QByteArray fullPage = "<ListBucketResult>";
    for (int i = 0; i < 1000; ++i)
        fullPage += "<Contents><Key>k" + QByteArray::number(i) + "</Key><Size>1</Size></Contents>";
    std::atomic<int> pages = 0;
    // The number of pages the server will give. It is atomic, like the page counter, because the
    // handler reads it while the test changes it between the two listings.
    std::atomic<int> last = 250;
    f.fallback = [&](const FakeHttpRequest&) {
        // Each page names other keys so none is dropped as a repeat.
        const int n = pages++;
        QByteArray body = fullPage;
        // Turns "k0" into "p0-0" on the first page and "p1-0" on the second, reusing the page
        // built once above.
        body.replace("<Key>k", "<Key>p" + QByteArray::number(n) + "-");
        const bool more = n + 1 < last;
        body += QByteArray("<IsTruncated>") + (more ? "true" : "false") + "</IsTruncated>";
        if (more)
            body += "<NextContinuationToken>t" + QByteArray::number(n) + "</NextContinuationToken>";
        return reply(200, body + "</ListBucketResult>");
    };
    // Exactly at the limit: 250 pages of 1000 entries are still returned. With one page more the
    // listing fails as a whole instead of returning a shortened folder that would look complete.
    EXPECT_EQ(client.list("/b", {}).size(), 250'000u);
    pages = 0;
    last = 251;
    EXPECT_EQ(failure([&] { client.list("/b", {}); }).message(),
              "/b : plus de 250000 éléments dans ce dossier : ouvrez un sous-dossier");
    EXPECT_EQ(pages, 251);
}

TEST(S3Client, FileShrunkDuringMultipartFailsAndAborts)
{
    QTemporaryDir folder;
    const QString local = folder.filePath("big.bin");
    // Seven parts at 1 MiB each, more than the four sent at once, so some parts are still unread
    // when the file shrinks.
    writeRandomFile(local, 6 * 1024 * 1024 + 5, 3);
    MultipartServer server;
    server.part = [&](int number) {
        // Cuts the file to 1 KiB when the first part reaches the server. The 200 ms delay on the
        // answers leaves time for this to happen before the later parts are read.
        if (number == 1)
            QFile::resize(local, 1024);
        FakeHttpResponse r = reply(200, {}, {{"ETag", "\"e\""}});
        r.delayMs = 200;
        return r;
    };
    S3Client& client = server.connect();
    EXPECT_EQ(failure([&] { client.upload(local, "/b/big.bin", {}, {}); }).message(),
              "/b/big.bin : le fichier a changé pendant l'envoi");
    EXPECT_EQ(server.calls().last(), "DELETE up-1");
    // A second POST would be the join. Its absence shows that no object was made from parts of two
    // different states of the file.
    EXPECT_EQ(server.calls().count("POST"), 1);  // opened, never joined
}
