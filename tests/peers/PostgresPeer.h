#pragma once
// A PostgreSQL cluster of the test's own: made with initdb in a fresh folder, started with pg_ctl
// on a free loopback port, trusting local connections of its one user. Run as root, the cluster
// runs as the "postgres" account the server package made (the server refuses to run as root).
// A test program usually shares one (shared()) and gives each test a database of its own.

#include <QString>
#include <QTemporaryDir>

namespace kol::test {

class PostgresPeer {
public:
    // The program's one cluster, started on first use and stopped when the program ends.
    static PostgresPeer& shared();

    PostgresPeer();
    ~PostgresPeer();
    PostgresPeer(const PostgresPeer&) = delete;
    PostgresPeer& operator=(const PostgresPeer&) = delete;

    // Makes a new, empty database and returns its libpq URI.
    QString newDatabase();
    // The URI of an existing database of the cluster.
    QString uri(const QString& database) const;
    int port() const { return port_; }

    // Ends the server at once, as a crash would (no checkpoint), and starts it again on the same
    // port; false when it could not.
    bool restartImmediately();
    bool stop();
    bool start();
    // Server settings ("-c name=value …") added to the peer's own from the next start() on; a
    // benchmark sizes the server as an operator would for its load.
    void setServerOptions(const QString& options) { serverOptions_ = options; }
    QString log() const;

private:
    bool run(const QString& program, const QStringList& arguments, QString* output = nullptr, int timeoutMs = 60'000) const;

    QTemporaryDir folder_;
    QString bin_;
    int port_ = 0;
    int databases_ = 0;
    QString serverOptions_;
};

} // namespace kol::test
