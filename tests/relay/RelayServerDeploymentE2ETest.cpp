// The relay as an operator installs it from the files shipped in server/: the nginx site in front
// of a node that trusts the proxy's word for each client's address, and the systemd unit run as
// its own account on a config only root reads.
#include "HttpServer.h"
#include "Metrics.h"
#include "ServerSetup.h"
#include "SqliteRelayStore.h"

#include "peers/CheckoutPaths.h"
#include "peers/NginxFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kol::relay;
using kol::test::NginxFixture;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

QString shipped(const char* name)
{
    QFile file(kol::test::sourceDir() + QStringLiteral("/server/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The shipped site with its upstream sent to one node on `nodePort`, and without what needs the
// machine's own ports and certificates (listen, server_name, ssl_*): the fixture listens instead.
// False when the site does not have the expected shape.
bool adaptSite(const QString& site, int nodePort, NginxFixture& nginx)
{
    static const QRegularExpression upstream(QStringLiteral("(?ms)^upstream\\s+(\\w+)\\s*\\{.*?^\\}"));
    static const QRegularExpression server(QStringLiteral("(?ms)^server\\s*\\{(.*)^\\}"));
    const QRegularExpressionMatch up = upstream.match(site);
    const QRegularExpressionMatch inside = server.match(site);
    if (!up.hasMatch() || !inside.hasMatch())
        return false;
    nginx.setHttpDirectives(QStringLiteral("upstream %1 { server 127.0.0.1:%2; keepalive 8; }")
                                .arg(up.captured(1))
                                .arg(nodePort));
    QStringList kept;
    static const QRegularExpression machineOnly(QStringLiteral("^\\s*(listen|server_name|ssl_\\w+)\\s"));
    for (const QString& line : inside.captured(1).split(QLatin1Char('\n')))
        if (!machineOnly.match(line).hasMatch())
            kept.append(line);
    nginx.setServerDirectives(kept.join(QLatin1Char('\n')));
    return true;
}

// One GET through nginx on a connection of its own, claiming to come from `claimedAddress`; the
// status, or 0 without an answer.
int statusThrough(int port, const std::string& target, const std::string& claimedAddress)
{
    try {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(20));
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "relay.example.org");
        request.set(http::field::authorization, "Bearer deployment");
        request.set("X-Real-IP", claimedAddress);
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return int(response.result_int());
    } catch (const std::exception&) {
        return 0;
    }
}

// Behind the shipped site every client is the address nginx saw, whatever X-Real-IP it sends:
// once the one client here (127.0.0.1) has spent its burst, a request through each location the
// site passes on, each claiming an address of its own, is still refused.
TEST(RelayServerDeploymentE2ETest, ThroughTheShippedNginxSiteNoLocationLetsAClientNameItsOwnAddress)
{
    QTemporaryDir folder;
    auto store = std::make_shared<SqliteRelayStore>(folder.filePath(QStringLiteral("r.sqlite3")).toStdString(), 1);
    ServerOptions options;
    options.port = 0;
    options.rate = 0.001;
    options.burst = 2;
    options.trustProxy = true;
    HttpServer node(options, makeRouter(store, systemClock), [](const std::string&) {});
    const unsigned short nodePort = node.listen();
    std::thread runner([&] { node.run(); });
    struct Stop {
        HttpServer& node;
        std::thread& runner;
        ~Stop()
        {
            node.stop();
            runner.join();
        }
    } stop{node, runner};

    NginxFixture nginx;
    const QString site = shipped("nginx-relay.conf");
    ASSERT_TRUE(adaptSite(site, nodePort, nginx)) << site.toStdString();
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();

    const std::string box = "/api/v1/sync/" + std::string(32, 'a');
    EXPECT_EQ(statusThrough(nginx.port(), box, "192.0.2.1"), 200) << nginx.errorLog().toStdString();
    EXPECT_EQ(statusThrough(nginx.port(), box, "192.0.2.2"), 200);
    struct Location {
        const char* target;
        const char* claims;
    };
    for (const Location& location : {Location{"/healthz", "192.0.2.10"}, Location{"/api/v1/sync/", "192.0.2.11"},
                                     Location{"/releases/kolvenmark.tar.gz", "192.0.2.12"},
                                     Location{"/healthz", "127.0.0.2"}})
        EXPECT_EQ(statusThrough(nginx.port(), location.target, location.claims), 429)
            << location.target << " claiming " << location.claims;
}

// A GET through nginx from `from` (a loopback address of its own) that reads its answer's first
// bytes and then nothing more, through a small receive buffer: a reader on a very slow line.
class StalledReader {
public:
    StalledReader(int port, const char* from, const std::string& target)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 8 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<unsigned short>(port));
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
            return;
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: relay.example.org\r\nAuthorization: Bearer deployment\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return;
        char first[64];
        started_ = ::recv(fd_, first, sizeof first, 0) > 0 && std::string_view(first, 12) == "HTTP/1.1 200";
    }
    ~StalledReader() { ::close(fd_); }
    StalledReader(const StalledReader&) = delete;
    StalledReader& operator=(const StalledReader&) = delete;
    bool started() const { return started_; }

private:
    int fd_ = -1;
    bool started_ = false;
};

// Behind the shipped site, nginx takes each reply from the node at once and holds it for the
// client: readers on very slow lines, from many addresses, hold nothing of the node's memory, and
// another client reads at once.
TEST(RelayServerDeploymentE2ETest, ThroughTheShippedNginxSiteSlowReadersHoldNothingOfTheNodesMemory)
{
    QTemporaryDir folder;
    auto store = std::make_shared<SqliteRelayStore>(folder.filePath(QStringLiteral("r.sqlite3")).toStdString(), 1);
    ServerOptions options;
    options.port = 0;
    options.trustProxy = true;
    options.metrics = std::make_shared<Metrics>();
    HttpServer node(options, makeRouter(store, systemClock), [](const std::string&) {});
    const unsigned short nodePort = node.listen();
    std::thread runner([&] { node.run(); });
    struct Stop {
        HttpServer& node;
        std::thread& runner;
        ~Stop()
        {
            node.stop();
            runner.join();
        }
    } stop{node, runner};
    NginxFixture nginx;
    ASSERT_TRUE(adaptSite(shipped("nginx-relay.conf"), nodePort, nginx));
    nginx.setCapacity(1, 256);
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();

    // A team file of the largest size, more than the kernels between nginx and the node hold,
    // written through nginx.
    const std::string file = "/api/v1/team/" + std::string(32, 'b') + "/" + std::string(32, 'c');
    const std::string bytes(16 * 1024 * 1024, 't');
    {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(20));
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(nginx.port())));
        http::request<http::string_body> put(http::verb::put, file, 11);
        put.set(http::field::host, "relay.example.org");
        put.set(http::field::authorization, "Bearer deployment");
        put.body() = bytes;
        put.prepare_payload();
        http::write(stream, put);
        beast::flat_buffer buffer;
        http::response<http::string_body> answer;
        http::read(stream, buffer, answer);
        ASSERT_EQ(answer.result_int(), 200u) << answer.body();
    }
    const auto held = [&] {
        const std::string text = "\n" + options.metrics->render(std::nullopt);
        const std::string name = "\nkolvenmark_relay_reply_bytes_held ";
        const std::size_t at = text.find(name);
        return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size()));
    };
    std::vector<std::unique_ptr<StalledReader>> readers;
    for (int n = 0; n < 8; ++n) {
        const std::string from = "127.0.0." + std::to_string(10 + n);
        readers.push_back(std::make_unique<StalledReader>(nginx.port(), from.c_str(), file));
        EXPECT_TRUE(readers.back()->started()) << from << "\n" << nginx.errorLog().toStdString();
    }
    // The node has sent every reply whole: it holds none of them.
    long long seen = held();
    for (int waited = 0; waited < 1000 && seen != 0; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = held();
    }
    EXPECT_EQ(seen, 0);
    // Another client reads the whole file meanwhile.
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(20));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(nginx.port())));
    http::request<http::empty_body> get(http::verb::get, file, 11);
    get.set(http::field::host, "relay.example.org");
    get.set(http::field::authorization, "Bearer deployment");
    http::write(stream, get);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(32 * 1024 * 1024);
    http::read(stream, buffer, parser);
    EXPECT_EQ(parser.get().result_int(), 200u);
    EXPECT_TRUE(parser.get().body() == bytes);
}

// What systemd does for the shipped unit, done by hand: the [Service] settings read from the file,
// ${CREDENTIALS_DIRECTORY} filled with the copies LoadCredential= names (a folder and files only
// the service's account reads, as systemd makes it), the state folder made for that account, and
// the command run as an unprivileged account of its own with the unit's file mode mask.
struct ShippedUnit {
    QStringList command;                      // ExecStart, split on spaces
    QList<QPair<QString, QString>> credentials;  // LoadCredential=ID:PATH
    QString stateDirectory;
    bool dynamicUser = false;
    mode_t umask = 022;
};

ShippedUnit readUnit(const QString& text)
{
    ShippedUnit unit;
    bool service = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')))
            service = line == QStringLiteral("[Service]");
        if (!service || line.isEmpty() || line.startsWith(QLatin1Char('#')) || !line.contains(QLatin1Char('=')))
            continue;
        const QString name = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        if (name == QStringLiteral("ExecStart"))
            unit.command = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        else if (name == QStringLiteral("LoadCredential"))
            unit.credentials.append({value.section(QLatin1Char(':'), 0, 0), value.section(QLatin1Char(':'), 1)});
        else if (name == QStringLiteral("StateDirectory"))
            unit.stateDirectory = value;
        else if (name == QStringLiteral("DynamicUser"))
            unit.dynamicUser = value == QStringLiteral("yes");
        else if (name == QStringLiteral("UMask"))
            unit.umask = mode_t(value.toUInt(nullptr, 8));
    }
    return unit;
}

bool writeFile(const QString& path, const QByteArray& data, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size()
        && file.setPermissions(permissions);
}

// An account that does not exist on the machine, in the range systemd takes dynamic users from.
constexpr uid_t serviceAccount = 61999;

// A node started as the shipped unit starts it: its first line, or its log when it ended first.
struct Started {
    QString firstLine;
    QString log;
};

Started startAsTheUnit(const ShippedUnit& unit, const QString& machineRoot, const QStringList& extra = {})
{
    auto onMachine = [&](QString path) {
        // The unit's absolute paths, inside the test's stand-in of the machine.
        if (path == QStringLiteral("/usr/local/bin/kolvenmark-relay"))
            return kol::test::builtProgram("bin/kolvenmark-relay");
        return machineRoot + path;
    };
    const QString credentials = machineRoot + QStringLiteral("/run/credentials/kolvenmark-relay.service");
    QDir().mkpath(credentials);
    for (const auto& [id, source] : unit.credentials) {
        const QString copy = credentials + QLatin1Char('/') + id;
        QFile::remove(copy);
        if (!QFile::copy(onMachine(source), copy) || ::chown(copy.toLocal8Bit().constData(), serviceAccount, serviceAccount) != 0)
            return {QString(), QStringLiteral("credential %1 not copied from %2").arg(id, source)};
        QFile::setPermissions(copy, QFile::ReadOwner);
    }
    ::chown(credentials.toLocal8Bit().constData(), serviceAccount, serviceAccount);
    ::chmod(credentials.toLocal8Bit().constData(), 0500);
    const QString state = machineRoot + QStringLiteral("/var/lib/") + unit.stateDirectory;
    QDir().mkpath(state);
    ::chown(state.toLocal8Bit().constData(), serviceAccount, serviceAccount);
    ::chmod(state.toLocal8Bit().constData(), 0700);

    QStringList arguments{QStringLiteral("--reuid=%1").arg(serviceAccount), QStringLiteral("--regid=%1").arg(serviceAccount),
                          QStringLiteral("--clear-groups"), QStringLiteral("--no-new-privs"), QStringLiteral("--")};
    for (int i = 0; i < unit.command.size(); ++i) {
        QString word = unit.command[i].startsWith(QLatin1Char('/')) ? onMachine(unit.command[i]) : unit.command[i];
        arguments.append(word.replace(QStringLiteral("${CREDENTIALS_DIRECTORY}"), credentials));
    }
    arguments += extra;
    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentials);
    node.setProcessEnvironment(environment);
    const mode_t mask = unit.umask;
    node.setChildProcessModifier([mask] {
        ::umask(mask);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    node.start(QStringLiteral("/usr/bin/setpriv"), arguments);
    Started started;
    QByteArray line;
    for (int waited = 0; !line.endsWith('\n') && waited < 100 && node.state() != QProcess::NotRunning; ++waited) {
        node.waitForReadyRead(100);
        line += node.readAllStandardOutput();
    }
    started.firstLine = QString::fromUtf8(line).trimmed();
    node.terminate();
    node.waitForFinished(10'000);
    started.log = QString::fromUtf8(node.readAllStandardError());
    return started;
}

// The README's steps: relay.conf (and, for a node serving TLS itself, its certificate and key)
// root's alone, mode 0600, in /etc/kolvenmark-relay/; the shipped unit, with its two TLS lines
// uncommented for the TLS node. The node starts as the unit's own unprivileged account, reads all
// three, and keeps its data in the unit's state folder.
TEST(RelayServerDeploymentE2ETest, TheShippedUnitStartsItsNodeAsItsOwnAccountOnARootOnlyConfig)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a command as another account needs root";
    const QString text = shipped("kolvenmark-relay.service");
    for (const bool tls : {false, true}) {
        // Outside the test's own temporary folder, which only root may enter.
        QTemporaryDir machine(QStringLiteral("/tmp/kol-relay-unit-XXXXXX"));
        ::chmod(machine.path().toLocal8Bit().constData(), 0755);
        const QString etc = machine.filePath(QStringLiteral("etc/kolvenmark-relay"));
        ASSERT_TRUE(QDir().mkpath(etc));
        QByteArray config = "# one node\nlisten 127.0.0.1\nport 0\n";
        if (tls) {
            const QString made = machine.filePath(QStringLiteral("tls"));
            QProcess certificates;
            certificates.start(kol::test::sourceDir() + QStringLiteral("/server/make-certificates"),
                               {made, QStringLiteral("127.0.0.1")});
            ASSERT_TRUE(certificates.waitForFinished(60'000) && certificates.exitCode() == 0);
            for (const auto& [from, to] : {std::pair{"server.crt", "tls.crt"}, std::pair{"server.key", "tls.key"}}) {
                QFile in(made + QLatin1Char('/') + QLatin1String(from));
                ASSERT_TRUE(in.open(QIODevice::ReadOnly));
                ASSERT_TRUE(writeFile(etc + QLatin1Char('/') + QLatin1String(to), in.readAll(),
                                      QFile::ReadOwner | QFile::WriteOwner));
            }
            config += "cert tls.crt\nkey tls.key\n";
        }
        ASSERT_TRUE(writeFile(etc + QStringLiteral("/relay.conf"), config, QFile::ReadOwner | QFile::WriteOwner));

        QString unitText = text;
        if (tls)
            unitText.replace(QStringLiteral("#LoadCredential=tls."), QStringLiteral("LoadCredential=tls."));
        const ShippedUnit unit = readUnit(unitText);
        ASSERT_TRUE(unit.dynamicUser) << "the unit runs as an account of its own";
        ASSERT_FALSE(unit.stateDirectory.isEmpty());
        const Started started = startAsTheUnit(unit, machine.path());
        EXPECT_TRUE(started.firstLine.startsWith(tls ? QStringLiteral("listening on https://127.0.0.1:")
                                                     : QStringLiteral("listening on http://127.0.0.1:")))
            << "tls " << tls << ": " << started.firstLine.toStdString() << "\n" << started.log.toStdString();
        const QFileInfo store(machine.filePath(QStringLiteral("var/lib/")) + unit.stateDirectory + QStringLiteral("/relay.sqlite3"));
        EXPECT_TRUE(store.exists()) << store.filePath().toStdString();
        EXPECT_EQ(store.ownerId(), serviceAccount);
    }
}

} // namespace

namespace {

struct ProcessOutcome {
    int exitCode = -1;
    QString output;  // standard output and error
};

// The code blocks of the README's "Backups" section that follow its words on the SQLite store.
QStringList sqliteBackupBlocks()
{
    QFile readme(kol::test::sourceDir() + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("With the SQLite store"), text.indexOf(QStringLiteral("### Backups")));
    const qsizetype to = text.indexOf(QStringLiteral("\n## "), from);
    QStringList blocks;
    static const QRegularExpression block(QStringLiteral("(?s)```\\n(.*?)```"));
    for (auto found = block.globalMatch(text.mid(from, to - from)); found.hasNext();)
        blocks.append(found.next().captured(1));
    return blocks;
}

// A node of the built program on `data`, plain HTTP on loopback; its port, 0 when it did not start.
int startNode(QProcess& node, const QString& data)
{
    node.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    node.start(kol::test::builtProgram("bin/kolvenmark-relay"),
               {QStringLiteral("--data"), data, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QStringLiteral("0")});
    QByteArray line;
    for (int waited = 0; !line.endsWith('\n') && waited < 100 && node.state() != QProcess::NotRunning; ++waited) {
        node.waitForReadyRead(100);
        line += node.readAllStandardOutput();
    }
    const auto found = QRegularExpression(QStringLiteral(":(\\d+)/\\s*$")).match(QString::fromUtf8(line));
    return found.hasMatch() ? found.captured(1).toInt() : 0;
}

int callNode(int port, http::verb verb, const std::string& target, const std::string& body = {})
{
    try {
        net::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(std::chrono::seconds(20));
        stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        http::request<http::string_body> request(verb, target, 11);
        request.set(http::field::host, "relay.example.org");
        request.set(http::field::authorization, "Bearer backup");
        if (verb != http::verb::get) {
            request.body() = body;
            request.prepare_payload();
        }
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return int(response.result_int());
    } catch (const std::exception&) {
        return 0;
    }
}

std::string syncFile(int box)
{
    char text[96];
    std::snprintf(text, sizeof text, "/api/v1/sync/%032x/%032x", box, 1);
    return text;
}

ProcessOutcome runScript(const QString& script)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/bash"), {QStringLiteral("-euo"), QStringLiteral("pipefail"), QStringLiteral("-c"), script});
    const bool ended = shell.waitForFinished(60'000);
    return {ended && shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1,
            QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError())};
}

} // namespace

// The README's live backup of the SQLite store, run as written on a node that serves: it copies
// exactly the store's databases (every shard and the install counts, no -wal nor -shm file) and
// says nothing; its restore step, run as written, brings back what was there at the backup.
TEST(RelayServerDeploymentE2ETest, TheReadmesSqliteBackupCopiesExactlyTheStoresDatabasesAndItsRestoreServesThem)
{
    const QStringList blocks = sqliteBackupBlocks();
    ASSERT_EQ(blocks.size(), 2) << "the backup and the restore";
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("data"));
    const auto here = [&](QString script) { return script.replace(QStringLiteral("/var/lib/kolvenmark-relay"), data); };

    QProcess node;
    int port = startNode(node, data);
    ASSERT_NE(port, 0) << node.readAllStandardError().toStdString();
    for (int box = 1; box <= 24; ++box)
        ASSERT_EQ(callNode(port, http::verb::put, syncFile(box), "file " + std::to_string(box)), 200) << box;
    ASSERT_EQ(callNode(port, http::verb::post, "/api/v1/install", R"({"version": "1.2.3"})"), 200);

    const ProcessOutcome backup = runScript(here(blocks[0]));
    EXPECT_EQ(backup.exitCode, 0);
    EXPECT_EQ(backup.output.toStdString(), "");
    QStringList wanted{QStringLiteral("installs.sqlite3"), QStringLiteral("relay.sqlite3")};
    for (int shard = 1; shard < 8; ++shard)
        wanted.append(QStringLiteral("relay.sqlite3.shard%1").arg(shard));
    EXPECT_EQ(QDir(data + QStringLiteral("/backup")).entryList(QDir::Files | QDir::Hidden, QDir::Name).join(QLatin1Char(' ')).toStdString(),
              wanted.join(QLatin1Char(' ')).toStdString());

    // A write after the backup, which the restore forgets.
    ASSERT_EQ(callNode(port, http::verb::put, syncFile(99), "later"), 200);
    node.terminate();
    ASSERT_TRUE(node.waitForFinished(30'000));

    const ProcessOutcome restore = runScript(here(blocks[1]));
    EXPECT_EQ(restore.exitCode, 0) << restore.output.toStdString();
    QProcess restored;
    port = startNode(restored, data);
    ASSERT_NE(port, 0) << restored.readAllStandardError().toStdString();
    for (int box = 1; box <= 24; ++box)
        EXPECT_EQ(callNode(port, http::verb::get, syncFile(box)), 200) << box;
    EXPECT_EQ(callNode(port, http::verb::get, syncFile(99)), 404);
    restored.terminate();
    restored.waitForFinished(30'000);
}
