// Releases as the maker publishes them: the archive made by scripts/release from this build's own
// install rules, the key and the signed feed made by kolvenmark-release, served over https on
// loopback, and what the update check and the download make of them: the real release is believed
// and lands in Downloads; a feed signed by another key or changed after signing, an archive whose
// digest differs and an archive without its facts are each refused with their sentence, leaving
// nothing in the cache folder.
#include "updates/UpdateChecker.h"
#include "updates/UpdateInstaller.h"

#include "ReleaseToolHelpers.h"
#include "peers/CheckoutPaths.h"
#include "peers/FakeHttpServer.h"
#include "platform/AppInfo.h"
#include "platform/SettingsStore.h"
#include "support/Screenshot.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

using namespace kol;
using namespace kol::test;

namespace {

const QString identifier = QString::fromLatin1(UpdateInstaller::defaultIdentifier);
const QString unreadable = "Le fichier de mises à jour reçu n'est pas lisible.";
// Older than any version this build can carry.
const QString older = "0";

// Name and mode of every entry of a tar.gz, read with libarchive.
std::map<QString, mode_t> listing(const QString& path)
{
    std::map<QString, mode_t> names;
    archive* reader = archive_read_new();
    archive_read_support_format_tar(reader);
    archive_read_support_filter_gzip(reader);
    if (archive_read_open_filename(reader, QFile::encodeName(path).constData(), 1 << 16) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK)
            names.emplace(QString::fromUtf8(archive_entry_pathname(entry)), archive_entry_mode(entry));
    }
    archive_read_free(reader);
    return names;
}

// An https server of the service's feed and of release files, as the test sets them.
class Service {
public:
    Service()
        : server_([this](const FakeHttpRequest& request) { return answer(request); },
                  makeSelfSignedCertificate(folder_.path(), "service"))
    {
    }
    // The feed's two files, served as the service sends them.
    void serveFeed(const QString& feed)
    {
        FakeHttpResponse response;
        response.body = readAll(feed);
        response.headers = {{"X-Kolvenmark-Signature", readAll(feed + ".sig").trimmed()}};
        std::lock_guard guard(lock_);
        files_["/service/api/v1/updates"] = response;
    }
    void serveFile(const QByteArray& path, const QByteArray& data)
    {
        std::lock_guard guard(lock_);
        files_[path] = FakeHttpResponse {200, {}, data};
    }
    QString url(const QString& path) const { return server_.baseUrl() + path; }
    QList<QSslCertificate> certificates() const { return QSslCertificate::fromPath(folder_.filePath("service.crt")); }

private:
    FakeHttpResponse answer(const FakeHttpRequest& request)
    {
        std::lock_guard guard(lock_);
        const auto it = files_.find(request.path());
        return it == files_.end() ? FakeHttpResponse {404, {}, {}} : it->second;
    }
    QTemporaryDir folder_;
    std::mutex lock_;
    std::map<QByteArray, FakeHttpResponse> files_;
    FakeHttpServer server_;
};

// A copy of the build older than the release checking the service, then downloading what it offers.
struct Client {
    QTemporaryDir folder;
    QString cache() const { return folder.filePath("cache"); }
    QString downloads() const { return folder.filePath("Téléchargements"); }

    UpdateChecker::State check(const Service& service, const QByteArray& publicKey)
    {
        SettingsStore defaults(folder.filePath("settings.conf"));
        ManualClock clock;
        UpdateChecker::Config config;
        config.baseURL = QUrl(service.url("/service/"));
        config.feedKey = publicKey;
        config.version = older;
        config.session.extraCertificates = service.certificates();
        UpdateChecker checker(defaults, clock, config);
        const QFuture<void> done = checker.check();
        EXPECT_TRUE(waitUntil([&] { return done.isFinished(); }, 60'000)) << "the check did not end";
        return checker.state();
    }

    UpdateInstaller::Phase install(const Service& service, const UpdateRelease& offered)
    {
        QDir().mkpath(cache());
        UpdateInstaller::Config config;
        ServiceSession::Options options;
        options.extraCertificates = service.certificates();
        config.session = std::make_shared<ServiceSession>(options);
        config.currentVersion = older;
        config.workFolder = cache();
        config.destination = downloads();
        UpdateInstaller installer(config);
        const QFuture<void> done = installer.install(offered);
        EXPECT_TRUE(waitUntil([&] { return done.isFinished(); }, 120'000)) << "the download did not end";
        return installer.phase();
    }
};

// The detached signature of `body` with a key file of the tool, for a feed the maker edited by hand.
QByteArray signWithKeyFile(const QString& keyFile, const QByteArray& body)
{
    const QByteArray secret = QByteArray::fromBase64(readAll(keyFile).trimmed());
    EXPECT_EQ(secret.size(), crypto_sign_SECRETKEYBYTES);
    QByteArray signature(crypto_sign_BYTES, 0);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(body.constData()), body.size(),
                         reinterpret_cast<const unsigned char*>(secret.constData()));
    return signature.toBase64();
}

class ReleaseToolE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(release().failure.empty()) << release().failure;
        ASSERT_TRUE(QFile::exists(release().archive)) << release().archive.toStdString();
    }
};

} // namespace

TEST_F(ReleaseToolE2ETest, TheArchiveHoldsBothProgramsTheirModulesTheLicencesTheDesktopEntryAndExactlyThisVersion)
{
    const QString archive = release().archive;
    EXPECT_EQ(release().printedDigest, UpdateInstaller::sha256(archive));
    // The download's own checks, on the real archive: passed for this version, refused for the
    // same version written otherwise.
    EXPECT_NO_THROW(UpdateInstaller::checkArchive(archive, AppInfo::version(), identifier));
    try {
        UpdateInstaller::checkArchive(archive, AppInfo::version() + ".0", identifier);
        ADD_FAILURE() << "another spelling of the version passed";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "L'application téléchargée est refusée : la version de l'archive ne correspond pas à celle annoncée.");
    }

    const QString top = "kolvenmark-" + AppInfo::version() + "/";
    const std::map<QString, mode_t> names = listing(archive);
    for (const char* program : {"bin/kolvenmark", "bin/kolvenmark-askpass"}) {
        ASSERT_TRUE(names.count(top + program)) << program;
        EXPECT_EQ(names.at(top + program) & 0777, 0755u) << program;
    }
    for (const char* file : {"share/kolvenmark/Licenses/LICENCE.txt", "share/kolvenmark/Licenses/LICENCE-en.txt",
                             "share/kolvenmark/Licenses/THIRD-PARTY-NOTICES.txt", "share/applications/kolvenmark.desktop",
                             "share/icons/hicolor/256x256/apps/kolvenmark.png", "kolvenmark-release.json",
                             "lib/kolvenmark/kolvenmark-web.so", "lib/kolvenmark/kolvenmark-rdp.so",
                             "lib/kolvenmark/kolvenmark-print.so", "lib/kolvenmark/kolvenmark-network.so",
                             "lib/kolvenmark/kolvenmark-keychain.so"})
        EXPECT_TRUE(names.count(top + file)) << file;
    for (const auto& [name, mode] : names) {
        EXPECT_TRUE(name.startsWith(top)) << name.toStdString();
        // bin/ holds programs only: a user's ~/.local/bin is shared with every other program.
        EXPECT_FALSE(name.startsWith(top + "bin/") && name.endsWith(".so")) << name.toStdString();
    }

    // Unpacked as a user would, the facts name the program that is there.
    QTemporaryDir unpacked;
    const ProcessResult tar = run("/usr/bin/tar", {"-xzf", archive, "-C", unpacked.path()});
    ASSERT_TRUE(tar.succeeded()) << describe(tar);
    const nlohmann::json facts = nlohmann::json::parse(readAll(unpacked.filePath(top + "kolvenmark-release.json")).toStdString());
    EXPECT_EQ(facts, nlohmann::json({{"identifier", identifier.toStdString()},
                                     {"version", AppInfo::version().toStdString()},
                                     {"executable", "bin/kolvenmark"}}));
    EXPECT_TRUE(QFileInfo(unpacked.filePath(top + "bin/kolvenmark")).isExecutable());
    EXPECT_TRUE(readAll(unpacked.filePath(top + "share/applications/kolvenmark.desktop")).contains("\nIcon=kolvenmark\n"));
}

TEST_F(ReleaseToolE2ETest, TheToolKeepsItsKeyPrivateAndSignsOnlyWhatItCanVouchFor)
{
    Maker maker;
    const ProcessResult made = tool({"keys", "new", "--key", maker.key()});
    ASSERT_TRUE(made.succeeded()) << describe(made);
    const QString publicText = QString::fromStdString(made.out).trimmed();
    EXPECT_EQ(publicText.size(), 44);
    EXPECT_EQ(maker.publicKey().size(), crypto_sign_PUBLICKEYBYTES);
    EXPECT_EQ(publicText.toLatin1(), maker.publicKey().toBase64());
    struct ::stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(maker.key()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second "keys new" never replaces the maker's key.
    const QByteArray secret = readAll(maker.key());
    const ProcessResult again = tool({"keys", "new", "--key", maker.key()});
    EXPECT_EQ(again.statusCode(), 1) << describe(again);
    EXPECT_EQ(readAll(maker.key()), secret);

    const QString feed = maker.folder.filePath("updates.json");
    const ProcessResult added = tool(feedAdd(maker, feed, release().archive, "https://example.invalid/k.tar.gz"));
    ASSERT_TRUE(added.succeeded()) << describe(added);
    const ProcessResult verified = tool({"feed", "verify", "--feed", feed, "--public-key", publicText});
    EXPECT_TRUE(verified.succeeded()) << describe(verified);
    // Exactly the document form the clients read: pretty-printed, keys sorted.
    const nlohmann::json document = nlohmann::json::parse(readAll(feed).toStdString());
    EXPECT_EQ(readAll(feed).toStdString(), document.dump(2) + "\n");
    EXPECT_EQ(document["releases"][0]["archiveSHA256"], UpdateInstaller::sha256(release().archive).toStdString());
    EXPECT_EQ(document["releases"][0]["version"], AppInfo::version().toStdString());

    // What it refuses to sign, leaving the published feed as it was.
    QTemporaryDir work;
    const QString top = "kolvenmark-" + AppInfo::version();
    ASSERT_TRUE(run("/usr/bin/tar", {"-xzf", release().archive, "-C", work.path()}).succeeded());
    ASSERT_TRUE(QFile::remove(work.filePath(top + "/kolvenmark-release.json")));
    const QString bare = work.filePath("bare.tar.gz");
    ASSERT_TRUE(run("/usr/bin/tar", {"-czf", bare, "-C", work.path(), top}).succeeded());
    const QByteArray published = readAll(feed);
    const struct {
        const char* name;
        QStringList arguments;
    } refusals[] = {
        {"the same version twice", feedAdd(maker, feed, release().archive, "https://example.invalid/k2.tar.gz")},
        {"an archive without its facts", feedAdd(maker, feed, bare, "https://example.invalid/bare.tar.gz")},
        {"an http archive address", feedAdd(maker, feed, release().archive, "http://example.invalid/k.tar.gz")},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const ProcessResult result = tool(refusal.arguments);
        EXPECT_EQ(result.statusCode(), 1) << describe(result);
        EXPECT_EQ(readAll(feed), published);
    }
    // A feed someone changed on disk is not signed again.
    QByteArray changed = published;
    changed.replace("Corrections diverses.", "Corrections diverses!");
    ASSERT_TRUE(writeAll(feed, changed));
    const ProcessResult laundered = tool(feedAdd(maker, feed, bare, "https://example.invalid/bare.tar.gz"));
    EXPECT_EQ(laundered.statusCode(), 1) << describe(laundered);
    EXPECT_NE(laundered.err.find("signature"), std::string::npos) << laundered.err;
    EXPECT_EQ(readAll(feed), changed);
}

TEST_F(ReleaseToolE2ETest, ThePublishedReleaseIsBelievedAndEveryForgeryIsRefusedLeavingNothingInTheCache)
{
    Maker maker, stranger;
    ASSERT_TRUE(tool({"keys", "new", "--key", maker.key()}).succeeded());
    ASSERT_TRUE(tool({"keys", "new", "--key", stranger.key()}).succeeded());
    Service service;
    const QString name = QFileInfo(release().archive).fileName();
    const QString archiveURL = service.url("/releases/" + name);
    const QByteArray archive = readAll(release().archive);
    service.serveFile(("/releases/" + name).toUtf8(), archive);

    const QString feed = maker.folder.filePath("updates.json");
    ASSERT_TRUE(tool(feedAdd(maker, feed, release().archive, archiveURL)).succeeded());

    // The release as published: offered with its notes, downloaded, verified, in Downloads.
    {
        Client client;
        service.serveFeed(feed);
        const UpdateChecker::State state = client.check(service, maker.publicKey());
        ASSERT_EQ(state.kind, UpdateChecker::State::Kind::result) << state.failure.toStdString();
        ASSERT_TRUE(state.outcome.available);
        EXPECT_EQ(state.outcome.available->version, AppInfo::version());
        EXPECT_EQ(state.outcome.available->notes, "Transferts plus rapides.\nCorrections diverses.");
        const UpdateInstaller::Phase phase = client.install(service, *state.outcome.available);
        ASSERT_EQ(phase.kind, UpdateInstaller::Phase::Kind::ready) << phase;
        EXPECT_EQ(phase.text, client.downloads() + "/" + name);
        EXPECT_EQ(readAll(phase.text), archive);
        EXPECT_EQ(entries(client.cache()), QStringList());
    }

    // Feeds that must not be believed.
    const QString foreign = stranger.folder.filePath("updates.json");
    ASSERT_TRUE(tool(feedAdd(stranger, foreign, release().archive, archiveURL)).succeeded());
    const QString changed = maker.folder.filePath("changed.json");
    QByteArray body = readAll(feed);
    body.replace("Transferts plus rapides.", "Transferts plus rapides!");
    ASSERT_TRUE(writeAll(changed, body));
    ASSERT_TRUE(QFile::copy(feed + ".sig", changed + ".sig"));
    for (const QString& forged : {foreign, changed}) {
        SCOPED_TRACE(forged.toStdString());
        const ProcessResult verified = tool({"feed", "verify", "--feed", forged, "--public-key", maker.publicKey().toBase64()});
        EXPECT_EQ(verified.statusCode(), 1) << describe(verified);
        Client client;
        service.serveFeed(forged);
        const UpdateChecker::State state = client.check(service, maker.publicKey());
        EXPECT_EQ(state.kind, UpdateChecker::State::Kind::failed);
        EXPECT_EQ(state.failure, unreadable);
    }

    // Archives that must not be kept: believed feeds naming them, the download refused.
    service.serveFeed(feed);
    Client reader;
    const UpdateChecker::State state = reader.check(service, maker.publicKey());
    ASSERT_TRUE(state.outcome.available) << state.failure.toStdString();
    const UpdateRelease published = *state.outcome.available;

    QTemporaryDir work;
    const QString top = "kolvenmark-" + AppInfo::version();
    ASSERT_TRUE(run("/usr/bin/tar", {"-xzf", release().archive, "-C", work.path()}).succeeded());
    ASSERT_TRUE(QFile::remove(work.filePath(top + "/kolvenmark-release.json")));
    ASSERT_TRUE(run("/usr/bin/tar", {"-czf", work.filePath("bare.tar.gz"), "-C", work.path(), top}).succeeded());
    const QByteArray bare = readAll(work.filePath("bare.tar.gz"));
    service.serveFile("/releases/bare.tar.gz", bare);
    // The maker's feed naming that archive, edited and signed again with the maker's key.
    UpdateRelease withoutFacts = published;
    withoutFacts.archiveURL = service.url("/releases/bare.tar.gz");
    withoutFacts.archiveSHA256 = UpdateInstaller::sha256(work.filePath("bare.tar.gz"));
    const QString edited = maker.folder.filePath("edited.json");
    QByteArray editedBody = readAll(feed);
    editedBody.replace(archiveURL.toUtf8(), withoutFacts.archiveURL->toUtf8());
    editedBody.replace(published.archiveSHA256->toUtf8(), withoutFacts.archiveSHA256->toUtf8());
    ASSERT_TRUE(writeAll(edited, editedBody));
    ASSERT_TRUE(writeAll(edited + ".sig", signWithKeyFile(maker.key(), editedBody)));
    service.serveFeed(edited);
    Client editedReader;
    const UpdateChecker::State editedState = editedReader.check(service, maker.publicKey());
    ASSERT_TRUE(editedState.outcome.available) << editedState.failure.toStdString();
    EXPECT_EQ(*editedState.outcome.available, withoutFacts);

    QByteArray tampered = archive;
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 1);
    const struct {
        const char* name;
        UpdateRelease release;
        QByteArray served;  // at the release's archive address
        QString failure;
    } rows[] = {
        {"digest differs", published, tampered, "Le fichier téléchargé ne correspond pas à l'empreinte annoncée : il a été écarté."},
        {"no kolvenmark-release.json", *editedState.outcome.available, bare,
         "L'application téléchargée est refusée : kolvenmark-release.json illisible."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        service.serveFile(QUrl(*row.release.archiveURL).path().toUtf8(), row.served);
        Client client;
        const UpdateInstaller::Phase phase = client.install(service, row.release);
        EXPECT_EQ(phase, UpdateInstaller::Phase::failed(row.failure));
        EXPECT_EQ(entries(client.cache()), QStringList());
        EXPECT_EQ(entries(client.downloads()), QStringList());
    }
}

// The archive unpacked into a home exactly as the README tells the user: the folders already there
// keep their modes (a private ~/.local/bin stays 0700), the modules land where libraries go and
// not among the programs of ~/.local/bin, and the program started from there finds them.
TEST_F(ReleaseToolE2ETest, TheReadmesInstallCommandKeepsTheHomesFoldersAndTheProgramRunsFromThere)
{
    QTemporaryDir home;
    const QStringList command = readmeInstallCommand(home.path());
    ASSERT_GE(command.size(), 3) << "no install command in the README";
    ASSERT_EQ(command[0], "tar");
    const QString downloaded = command[2];
    ASSERT_TRUE(downloaded.startsWith(home.path() + "/Téléchargements/")) << downloaded.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(downloaded).path()));
    ASSERT_TRUE(QFile::copy(release().archive, downloaded));
    for (const char* folder : {".local/bin", ".local/share", ".local/lib"}) {
        ASSERT_TRUE(QDir().mkpath(home.filePath(folder)));
        ASSERT_EQ(::chmod(QFile::encodeName(home.filePath(folder)).constData(), 0700), 0);
    }

    const ProcessResult unpacked = run("/usr/bin/tar", command.mid(1));
    ASSERT_TRUE(unpacked.succeeded()) << describe(unpacked) << command.join(' ').toStdString();
    for (const char* folder : {".local/bin", ".local/share", ".local/lib"}) {
        struct ::stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(home.filePath(folder)).constData(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(QFileInfo(home.filePath(".local/bin/kolvenmark")).isExecutable());
    EXPECT_EQ(QDir(home.filePath(".local/bin")).entryList({"*.so"}, QDir::Files), QStringList());
    EXPECT_TRUE(QFileInfo::exists(home.filePath(".local/lib/kolvenmark/kolvenmark-network.so")));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(".local/kolvenmark-release.json")));

    // Started from there, it opens its network module from lib/kolvenmark/ (the loader says which
    // file it mapped) and quits cleanly.
    ProcessRequest start;
    start.program = home.filePath(".local/bin/kolvenmark").toStdString();
    start.environment = std::vector<std::string>{};
    for (const std::string& entry : currentEnvironment()) {
        const std::string key = entry.substr(0, entry.find('='));
        if (key != "HOME" && key.rfind("XDG_", 0) != 0 && key.rfind("KOLVENMARK_", 0) != 0 && key.rfind("LD_", 0) != 0)
            start.environment->push_back(entry);
    }
    ASSERT_TRUE(QDir().mkpath(home.filePath("run")));
    ASSERT_EQ(::chmod(QFile::encodeName(home.filePath("run")).constData(), 0700), 0);
    const std::string root = home.path().toStdString();
    for (const std::string& entry : {"HOME=" + root, "XDG_CONFIG_HOME=" + root + "/.config", "XDG_DATA_HOME=" + root + "/.local/share",
                                     "XDG_CACHE_HOME=" + root + "/.cache", "XDG_RUNTIME_DIR=" + root + "/run",
                                     "KOLVENMARK_INSTANCE_SOCKET=" + root + "/run/instance", std::string("QT_QPA_PLATFORM=offscreen"),
                                     std::string("KOLVENMARK_QUIT_AFTER_MS=3000"), std::string("LD_DEBUG=files")})
        start.environment->push_back(entry);
    start.timeoutMs = 120'000;
    const ProcessResult ran = runProcess(start);
    EXPECT_TRUE(ran.succeeded()) << describe(ran).substr(0, 4000);
    const std::string network = root + "/.local/lib/kolvenmark/kolvenmark-network.so";
    EXPECT_NE(ran.err.find("file=" + network), std::string::npos) << "the network module was not opened from " << network;
}

// The README's first command, on a machine where the key's folder is not there yet: it is made,
// private, and holds the key.
TEST(ReleaseToolKeys, KeysNewMakesTheKeysFolderWhenMissing)
{
    QTemporaryDir home;
    const QString folder = home.filePath("kolvenmark-maker");
    const QString key = folder + "/feed.key";
    const ProcessResult made = tool({"keys", "new", "--key", key});
    ASSERT_TRUE(made.succeeded()) << describe(made);
    struct ::stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readAll(key + ".pub").trimmed(), QByteArray(made.out.c_str()).trimmed());
}

// A test version named at one configure is not built again by the next: it does not stay in the
// folder's cache.
TEST(ReleaseToolKeys, ATestVersionHoldsForItsConfigureOnly)
{
    QTemporaryDir build;
    auto configure = [&](const QStringList& extra) {
        return run("/usr/bin/cmake", QStringList{"-S", sourceDir(), "-B", build.path(), "-G", "Ninja", "-DKOL_TESTS=OFF",
                                                 "-DKOL_BENCH=OFF"} + extra);
    };
    auto version = [&] {
        const nlohmann::json facts = nlohmann::json::parse(readAll(build.filePath("kolvenmark-release.json")).toStdString(),
                                                           nullptr, false);
        return facts.is_object() && facts.contains("version") ? QString::fromStdString(facts["version"].get<std::string>()) : QString();
    };
    const ProcessResult test = configure({"-DKOL_VERSION=97.3.1"});
    ASSERT_TRUE(test.succeeded()) << describe(test);
    EXPECT_EQ(version(), "97.3.1");
    EXPECT_FALSE(readAll(build.filePath("CMakeCache.txt")).contains("97.3.1"));
    const ProcessResult next = configure({});
    ASSERT_TRUE(next.succeeded()) << describe(next);
    EXPECT_NE(version(), "97.3.1");
    EXPECT_FALSE(version().isEmpty());
}

// A copy made by scripts/release names on its about page the commit it was built from, instead of
// calling itself a development build; a build name the maker gives is kept. scripts/build is a
// stand-in here that records what it was asked and stops the script.
TEST(ReleaseScript, TheReleaseBuildIsNamedAfterItsCommitUnlessTheMakerNamesIt)
{
    QTemporaryDir checkout;
    ASSERT_TRUE(QDir().mkpath(checkout.filePath("scripts")));
    ASSERT_TRUE(QFile::link(sourceDir() + "/scripts/release", checkout.filePath("scripts/release")));
    const QString stub = checkout.filePath("scripts/build");
    ASSERT_TRUE(writeAll(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../asked\"\nexit 3\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(stub).constData(), 0755), 0);
    const QString git = "/usr/bin/git";
    ASSERT_TRUE(run(git, {"-C", checkout.path(), "init", "-q"}).succeeded());
    const ProcessResult committed = run(git, {"-C", checkout.path(), "-c", "user.name=Maker", "-c", "user.email=maker@example.invalid",
                                              "commit", "-q", "--allow-empty", "-m", "Version 1.2.0"});
    ASSERT_TRUE(committed.succeeded()) << describe(committed);
    const ProcessResult head = run(git, {"-C", checkout.path(), "rev-parse", "--short=12", "HEAD"});
    ASSERT_TRUE(head.succeeded()) << describe(head);
    const QString commit = QString::fromStdString(head.out).trimmed();

    const struct {
        QStringList arguments;
        QString named;  // the build name asked of CMake
    } rows[] = {
        {{}, "-DKOL_BUILD=" + commit},
        {{"-DKOL_BUILD=187"}, "-DKOL_BUILD=187"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        QFile::remove(checkout.filePath("asked"));
        const ProcessResult released = run(checkout.filePath("scripts/release"), row.arguments);
        EXPECT_EQ(released.statusCode(), 3) << describe(released);
        const QStringList asked = QString::fromUtf8(readAll(checkout.filePath("asked"))).split('\n');
        EXPECT_EQ(asked.value(0), "Release");
        EXPECT_EQ(asked.filter(QRegularExpression("^-DKOL_BUILD=")).join(' ').toStdString(), row.named.toStdString());
    }
}
