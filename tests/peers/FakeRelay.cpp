/*
 * Runs the relay script as a child process and steers it over a plain HTTP control port. The first
 * fresh() starts the child and reads one JSON line with its three ports. The other calls that
 * reach the script go through control(), which opens a new connection each time, so the only state
 * kept here is the ports and the certificate. Setters send a JSON body and ignore the answer,
 * while readers parse the answer and turn an empty one into zero, an empty list or nullopt.
 */
#include "peers/FakeRelay.h"
#include "peers/CheckoutPaths.h"

#include "peers/FakeHttpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace kol::test {

FakeRelay& FakeRelay::fresh()
{
    // Never destroyed: the script ends with the program (its input closes, and the parent-death
    // signal covers a crash), and no Qt object outlives the application on the way out.
    static FakeRelay* relay = [] {
        // A function-local static is initialized once, so later calls skip start() and reuse the
        // same child.
        auto* made = new FakeRelay;
        made->start();
        return made;
    }();
    // Runs on the first call too. A reference kept from an earlier call names the same object, so
    // its boxes and counts are cleared as well.
    relay->reset();
    return *relay;
}

void FakeRelay::start()
{
    // Left on the heap on purpose: deleting a QTemporaryDir removes its folder, and
    // certificateFile() keeps handing out a path inside it.
    auto* folder = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/kol-relay-XXXXXX"));
    const TlsFiles tls = makeSelfSignedCertificate(folder->path(), QStringLiteral("relay"));
    certificateFile_ = tls.certificate;
    certificates_ = QSslCertificate::fromPath(tls.certificate);
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child between fork and exec. Linux ties this signal to the thread that forked,
    // so the first fresh() belongs on a thread that lives as long as the tests.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(QStringLiteral("/usr/bin/python3"),
                   {sourceDir() + QStringLiteral("/tests/peers/fake_relay.py"), QStringLiteral("--cert"),
                    tls.certificate, QStringLiteral("--key"), tls.key});
    if (!process->waitForStarted(10'000))
        qFatal("fake relay: python3 did not start");
    QByteArray line;
    // The line may arrive in pieces, so they are gathered until the newline. Each wait lasts at
    // most one second, which lets the loop notice a script that has ended instead of sitting out
    // the 60 seconds.
    const QDeadlineTimer deadline(60'000);
    while (!line.endsWith('\n') && !deadline.hasExpired() && process->state() == QProcess::Running) {
        process->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1'000)));
        line += process->readAll();
    }
    const QJsonObject ports = QJsonDocument::fromJson(line).object();
    port_ = ports.value(QStringLiteral("port")).toInt();
    controlPort_ = ports.value(QStringLiteral("control")).toInt();
    tls11Port_ = ports.value(QStringLiteral("tls11")).toInt();
    // Missing keys and unparsable JSON both read as 0, so this one check covers a timeout, an
    // early exit and a malformed line.
    if (port_ <= 0 || controlPort_ <= 0 || tls11Port_ <= 0)
        qFatal("fake relay did not report its ports: %s", line.constData());
}

QUrl FakeRelay::baseURL() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port_));
}

// One blocking HTTP exchange. An answer other than 200 returns an empty array, which callers
// cannot tell from a 200 with an empty body; no answer at all ends the program.
QByteArray FakeRelay::control(const QByteArray& method, const QString& path, const QByteArray& body) const
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(controlPort_));
    if (!socket.waitForConnected(5'000))
        qFatal("fake relay: control port unreachable");
    // With "Connection: close" the end of the connection marks the end of the answer, so the loop
    // below need not read a length.
    socket.write(method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                 + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                 + "\r\n\r\n" + body);
    QByteArray received;
    // At most 100 waits of 100 ms, so a silent script holds the test for about 10 seconds. Waiting
    // also sends what write() has buffered.
    for (int waited = 0; socket.state() != QAbstractSocket::UnconnectedState && waited < 100; ++waited) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    received += socket.readAll();
    const qsizetype split = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.") || split < 0)
        qFatal("fake relay: no answer to %s %s", method.constData(), qPrintable(path));
    // In "HTTP/1.1 200 OK" the version and its space take 9 characters, so the status is at 9 to
    // 11.
    if (received.mid(9, 3) != "200")
        return {};
    return received.mid(split + 4);
}

void FakeRelay::reset()
{
    control("POST", QStringLiteral("/reset"));
}

void FakeRelay::fault(const QString& path, QJsonObject answer, int times)
{
    // Inserted last, so the parameters win over "path" or "times" keys already in the answer.
    answer.insert(QStringLiteral("path"), path);
    answer.insert(QStringLiteral("times"), times);
    control("POST", QStringLiteral("/fault"), QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

void FakeRelay::seed(const QString& kind, const QString& box, const QString& name, const QByteArray& data,
                     const QJsonObject& extra)
{
    // The extra fields go in first, so they can add keys but not replace the four set below.
    QJsonObject body = extra;
    body.insert(QStringLiteral("kind"), kind);
    body.insert(QStringLiteral("box"), box);
    body.insert(QStringLiteral("name"), name);
    // JSON strings cannot hold arbitrary bytes, hence base64; stored() decodes the same field.
    body.insert(QStringLiteral("dataBase64"), QString::fromLatin1(data.toBase64()));
    control("POST", QStringLiteral("/seed"), QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void FakeRelay::erase(const QString& kind, const QString& box, const QString& name)
{
    QJsonObject body{{QStringLiteral("kind"), kind}, {QStringLiteral("box"), box}};
    if (!name.isEmpty())
        body.insert(QStringLiteral("name"), name);
    control("POST", QStringLiteral("/erase"), QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void FakeRelay::limit(const QString& kind, std::optional<qint64> file, std::optional<int> count,
                      std::optional<qint64> total)
{
    QJsonObject body{{QStringLiteral("kind"), kind}};
    // An absent limit is left out of the body rather than sent as 0. JSON numbers are doubles,
    // exact up to 2^53 bytes.
    if (file)
        body.insert(QStringLiteral("file"), double(*file));
    if (count)
        body.insert(QStringLiteral("count"), *count);
    if (total)
        body.insert(QStringLiteral("total"), double(*total));
    control("POST", QStringLiteral("/limits"), QJsonDocument(body).toJson(QJsonDocument::Compact));
}

int FakeRelay::requestCount() const
{
    return QJsonDocument::fromJson(control("GET", QStringLiteral("/count"))).object().value(QStringLiteral("requests")).toInt();
}

QJsonArray FakeRelay::log() const
{
    // The same control answer as requestCount(), read for its list instead of its number.
    return QJsonDocument::fromJson(control("GET", QStringLiteral("/count"))).object().value(QStringLiteral("log")).toArray();
}

QList<QJsonObject> FakeRelay::requests(const QString& method) const
{
    QList<QJsonObject> found;
    // The comparison is case-sensitive, and entries keep the order of the log.
    for (const auto& entry : log())
        if (entry.toObject().value(QStringLiteral("method")).toString() == method)
            found.append(entry.toObject());
    return found;
}

std::optional<QByteArray> FakeRelay::stored(const QString& kind, const QString& box, const QString& name) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("kind"), kind);
    query.addQueryItem(QStringLiteral("box"), box);
    query.addQueryItem(QStringLiteral("name"), name);
    const QByteArray answer = control("GET", QStringLiteral("/file?") + query.toString(QUrl::FullyEncoded));
    // Only a missing answer gives nullopt. A stored file of zero bytes still comes with its JSON
    // around it and returns an empty array.
    if (answer.isEmpty())
        return std::nullopt;
    return QByteArray::fromBase64(
        QJsonDocument::fromJson(answer).object().value(QStringLiteral("dataBase64")).toString().toLatin1());
}

} // namespace kol::test
