// The file download against a scriptable HTTPS server on loopback: what lands on disk, the cap on
// announced and written sizes, which redirects are followed, progress only with a length, and
// that no failure leaves a file behind.
#include "updates/FileDownload.h"

#include "peers/FakeHttpServer.h"
#include "platform/Cancelled.h"
#include "updates/UpdateInstallError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace kol;
using namespace kol::test;

namespace {

// Each test scripts its responses by path with serve(), then hands url() and session to
// FileDownload::run. serve() and answer() both touch the map, so both take lock_.
class Server {
public:
    Server()
        : server_([this](const FakeHttpRequest& request) { return answer(request); },
                  makeSelfSignedCertificate(certificates_.path(), "files"))
    {
        ServiceSession::Options options;
        // The certificate is made while the members are initialised, so files.crt can be read by
        // the time this body runs. The session needs it as an extra certificate because a
        // self-signed one has no known issuer.
        options.extraCertificates = QSslCertificate::fromPath(certificates_.filePath("files.crt"));
        // Ten seconds without data is far longer than the 300 ms stop and the 20 ms drip used
        // below, so this limit is not what ends those downloads.
        options.idleMs = 10'000;
        session = std::make_unique<ServiceSession>(options);
    }
    // Serving a path again replaces its response.
    void serve(const QByteArray& path, FakeHttpResponse response)
    {
        std::lock_guard guard(lock_);
        responses_[path] = std::move(response);
    }
    QUrl url(const QString& path) const { return QUrl(server_.baseUrl() + path); }
    int port() const { return server_.port(); }
    std::unique_ptr<ServiceSession> session;

private:
    FakeHttpResponse answer(const FakeHttpRequest& request)
    {
        std::lock_guard guard(lock_);
        const auto it = responses_.find(request.path());
        // A path that was not served gets a 404 with a body, which the "/missing" row relies on.
        // The response is returned as a copy, so the map is not read once the lock is released.
        return it == responses_.end() ? FakeHttpResponse{404, {}, "absent"} : it->second;
    }
    // The order of these members matters: the folder must exist before server_ is built with a
    // certificate made in it, and server_, declared last, is destroyed first, while the lock and
    // map its handler uses are still there.
    QTemporaryDir certificates_;
    std::mutex lock_;
    std::map<QByteArray, FakeHttpResponse> responses_;
    FakeHttpServer server_;
};

FakeHttpResponse body(const QByteArray& data, bool announced = true)
{
    FakeHttpResponse response;
    response.body = data;
    response.announceLength = announced;
    return response;
}

// Hidden entries count too, so a leftover whose name starts with a dot would also fail the checks
// for an empty folder.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The marker keeps a file that cannot be opened distinct from an empty one; otherwise the "/empty"
// row would pass with no file at all.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

TEST(FileDownloadE2ETest, TheBodyLandsInAFreshPrivateFileWithProgressOnlyWhenALengthIsAnnounced)
{
    Server server;
    QTemporaryDir folder;
    const QByteArray data(300'000, 'k');
    server.serve("/sized", body(data));
    server.serve("/chunked", body(data, false));

    std::vector<double> fractions;
    // The callback takes this lock for every push, whichever thread calls it; the vector is read
    // only after run() has returned.
    std::mutex lock;
    FileDownload sized(1'000'000, [&](double f) { std::lock_guard g(lock); fractions.push_back(f); }, folder.path());
    const FileDownload::Result result = sized.run(server.url("/sized"), *server.session);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(contents(result.path), data);
    const QString name = QFileInfo(result.path).fileName();
    EXPECT_TRUE(name.startsWith("kolvenmark-dl-")) << name.toStdString();
    // The prefix is 14 characters long, so exactly 36 must follow it.
    EXPECT_EQ(name.size(), 14 + 36);
    EXPECT_EQ(QFileInfo(result.path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // Fatal on purpose: back() on an empty vector is undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    // Both callbacks fill the same vector, so the first run's fractions must go before the second
    // is judged.
    fractions.clear();
    FileDownload chunked(1'000'000, [&](double f) { std::lock_guard g(lock); fractions.push_back(f); }, folder.path());
    const FileDownload::Result second = chunked.run(server.url("/chunked"), *server.session);
    EXPECT_EQ(contents(second.path), data);
    EXPECT_NE(second.path, result.path);
    EXPECT_TRUE(fractions.empty()) << "no length, no progress";
}

TEST(FileDownloadE2ETest, TheCapHoldsForAnnouncedAndForWrittenSizesAndNothingStays)
{
    Server server;
    QTemporaryDir folder;
    const qint64 cap = 100'000;
    server.serve("/equal", body(QByteArray(cap, 'a')));
    server.serve("/announced", body(QByteArray(cap + 1, 'b')));
    server.serve("/chunked", body(QByteArray(cap + 1, 'c'), false));

    FileDownload equal(cap, {}, folder.path());
    // The cap is inclusive: a body of exactly 100'000 bytes is kept, and one byte more is refused
    // below.
    EXPECT_EQ(QFileInfo(equal.run(server.url("/equal"), *server.session).path).size(), cap);
    // The accepted file is the folder's only entry. It has to go, or the empty-folder checks in
    // the loop would find it.
    QFile::remove(folder.filePath(entries(folder.path()).value(0)));

    // "/announced" declares 100'001 bytes up front, while "/chunked" declares nothing and can only
    // be caught by counting what arrives.
    for (const char* path : {"/announced", "/chunked"}) {
        SCOPED_TRACE(path);
        FileDownload over(cap, {}, folder.path());
        try {
            over.run(server.url(path), *server.session);
            ADD_FAILURE() << "a body above the cap was accepted";
        } catch (const UpdateInstallError& error) {
            EXPECT_EQ(error.kind(), UpdateInstallError::Kind::download);
            EXPECT_EQ(error.message(), "Le téléchargement a échoué (le fichier dépasse les 100 Ko permis).");
        }
        EXPECT_EQ(entries(folder.path()), QStringList());
    }
}

TEST(FileDownloadE2ETest, StatusesAreTheCallersAndOnlyHttpsRedirectsAreFollowed)
{
    Server server;
    QTemporaryDir folder;
    const QString port = QString::number(server.port());
    server.serve("/file", body("the archive"));
    server.serve("/empty", body({}));
    server.serve("/to-https", FakeHttpResponse{302, {{"Location", "https://localhost:" + port.toUtf8() + "/file"}}, "moved"});
    // The same port under plain http: the redirect itself is then the result, with status 302 and
    // its own body in the file.
    server.serve("/to-http", FakeHttpResponse{302, {{"Location", "http://127.0.0.1:" + port.toUtf8() + "/file"}}, "not followed"});

    struct Row {
        const char* path;
        int status;
        QByteArray body;
    };
    const Row rows[] = {
        {"/to-https", 200, "the archive"},
        {"/to-http", 302, "not followed"},
        {"/empty", 200, ""},
        {"/missing", 404, "absent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        FileDownload download(1'000, {}, folder.path());
        const FileDownload::Result result = download.run(server.url(row.path), *server.session);
        // A 404 or an unfollowed 302 does not throw: run() returns the status and still writes the
        // body, so a caller must look at the status before using the file.
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(contents(result.path), row.body);
        // After a successful run the file stays until the caller removes it.
        QFile::remove(result.path);
    }
}

TEST(FileDownloadE2ETest, ABrokenOrStoppedTransferLeavesNoFile)
{
    Server server;
    QTemporaryDir folder;
    FakeHttpResponse dropped;
    dropped.drop = true;
    server.serve("/dropped", dropped);
    FakeHttpResponse hanging;
    hanging.hang = true;
    server.serve("/hanging", hanging);

    FileDownload broken(1'000, {}, folder.path());
    EXPECT_THROW(broken.run(server.url("/dropped"), *server.session), UpdateInstallError);
    EXPECT_EQ(entries(folder.path()), QStringList());

    std::stop_source stop;
    // run() blocks this thread, so the stop has to come from another one. The 300 ms let the
    // request reach the hanging server first.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    FileDownload stopped(1'000, {}, folder.path());
    EXPECT_THROW(stopped.run(server.url("/hanging"), *server.session, stop.get_token()), Cancelled);
    // The join must be reached on every path, since destroying a joinable thread ends the process;
    // EXPECT_THROW catches what run() throws and carries on.
    stopper.join();
    EXPECT_EQ(entries(folder.path()), QStringList());
}

// A server that sends one byte now and then restarts the wait for data at every byte: the pace
// ends such a download all the same, by its rate or by its deadline in all, each with its sentence
// and nothing left. Without the pace each of these bodies would arrive in full.
TEST(FileDownloadE2ETest, ADownloadThatTricklesEndsByItsRateOrItsDeadline)
{
    Server server;
    QTemporaryDir folder;
    FakeHttpResponse drip = body(QByteArray(2'000, 'd'));
    drip.dripMs = 20;  // 50 bytes a second: 40 s for the whole body
    server.serve("/drip", drip);
    FakeHttpResponse dripChunked = drip;
    dripChunked.announceLength = false;
    server.serve("/drip-chunked", dripChunked);

    struct Row {
        const char* path;
        FileDownload::Pace pace;
        const char* reason;
    };
    // The pace reads as the deadline in all, the least bytes, and the window they must arrive in,
    // times in milliseconds. At 50 bytes a second, 400 ms bring about 20 bytes of the 1'000 asked,
    // so the rate ends the first two rows. In the third, one byte a minute is easily met and the
    // 600 ms deadline falls after about 30 of the 2'000 bytes. Both 400 ms and 600 ms are worded
    // as 1 s.
    const Row rows[] = {
        {"/drip", {60'000, 1'000, 400}, "moins de 1 Ko reçus en 1 s : la connexion est trop lente"},
        {"/drip-chunked", {60'000, 1'000, 400}, "moins de 1 Ko reçus en 1 s : la connexion est trop lente"},
        {"/drip", {600, 1, 60'000}, "il n'était pas fini au bout de 1 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // The cap is far above the 2'000 bytes served, so only the pace can end the download.
        FileDownload download(1'000'000, {}, folder.path());
        download.setPace(row.pace);
        try {
            const FileDownload::Result result = download.run(server.url(row.path), *server.session);
            ADD_FAILURE() << "a trickling download ran to its end: " << QFileInfo(result.path).size() << " bytes";
            // Removed so that a row that wrongly succeeds does not also fail the folder checks of
            // the rows after it.
            QFile::remove(result.path);
        } catch (const UpdateInstallError& error) {
            EXPECT_EQ(error.kind(), UpdateInstallError::Kind::download);
            EXPECT_EQ(error.message(), QString("Le téléchargement a échoué (") + row.reason + ").");
        }
        EXPECT_EQ(entries(folder.path()), QStringList());
    }
}
