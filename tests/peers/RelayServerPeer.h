#pragma once
// The real relay server (kolvenmark-relay) on 127.0.0.1 over TLS, with a certificate authority
// made for the test by openssl, its data in a folder of its own. A test program usually shares
// one (shared()); tests that kill it make their own.

#include "peers/RelayPeer.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace kol::test {

// 32 random bytes: a sync key, hence a box, that no earlier test of the program's one server used.
QByteArray freshSyncSecret();

class RelayServerPeer final : public RelayPeer {
public:
    // The program's one server, started on first use and never stopped before the program ends.
    // Boxes are not reset between tests: each test uses boxes of its own.
    static RelayServerPeer& shared();

    // Starts a server of its own (qFatal when it cannot); `arguments` are added to its command line.
    // Its data is kept in `dataFolder` when one is given (a folder the test lays out as a maker's
    // machine would), else in a folder of its own.
    explicit RelayServerPeer(QStringList arguments = {}, QString dataFolder = {});
    ~RelayServerPeer() override;

    QUrl baseURL() const override;
    QList<QSslCertificate> certificates() const override;
    QString certificateFile() const override;
    std::optional<QByteArray> stored(const QString& kind, const QString& box, const QString& name) const override;

    int port() const { return port_; }
    qint64 processId() const { return process_ ? process_->processId() : 0; }
    QString databaseFile() const;       // the store's main file
    QString installCountsFile() const;  // the install counts' file, beside it
    // Every file of the store as it lies on disk: the main file, the files boxes are spread over,
    // and their logs — what a reader of the disk could see.
    QStringList storeFiles() const;
    // The server's certificate chain and key, signed by the test authority (for servers a test
    // runs in its own process).
    QString serverCertificateFile() const;
    QString serverKeyFile() const;
    QString log() const;  // what the server wrote to its standard error so far
    // Ends the server with SIGKILL and waits for it; restart() starts it again on the same port
    // and data.
    void kill9();
    // Waits for the server to end by itself (after a signal the test sent); false after timeoutMs.
    bool waitForExit(int timeoutMs);
    void restart();

private:
    void start();

    QTemporaryDir folder_;
    QString data_;
    QStringList arguments_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

} // namespace kol::test
