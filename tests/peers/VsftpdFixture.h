#pragma once
// A real vsftpd on 127.0.0.1 for the tests: FTP and explicit FTPS (TLS offered, not required) on
// one free port, passive mode on a small range of 127.0.0.1, local logins with write access.
// It logs in the sshd fixture's test account with its password, so it needs root (as in CI).

#include <QString>

namespace kol::test {

class VsftpdFixture {
public:
    VsftpdFixture() = default;
    ~VsftpdFixture();
    VsftpdFixture(const VsftpdFixture&) = delete;
    VsftpdFixture& operator=(const VsftpdFixture&) = delete;

    // The server of this test program, started on first use and stopped at exit.
    static VsftpdFixture& shared();

    // A free port of 127.0.0.1 is picked unless `port` is given (a test whose traffic must be
    // recognised by its well-known port asks for 21).
    bool start(int port = 0);
    // Off: the server refuses SITE CHMOD, as anonymous and many hosted servers do. Read by start().
    bool chmodEnabled = true;
    // Above 0: the server ends a session idle that many seconds ("421 Timeout."). Read by start().
    int idleSessionSeconds = 0;
    // Connections the server takes from one address at once (more get "421" and are closed).
    // Read by start().
    int connectionsPerAddress = 200;
    // Above 0: how long the server waits for a client's passive data connection before it
    // answers "425 Failed to establish connection." (60 s by default). Read by start().
    int dataAcceptSeconds = 0;
    void stop();
    bool running() const { return pid_ > 0; }
    QString error() const { return error_; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    QString user() const { return user_; }
    QString password() const { return password_; }
    QString home() const { return home_; }
    // The self-signed certificate for IP 127.0.0.1, in PEM: give it to curl as CURL_CA_BUNDLE.
    QString certificate() const { return folder_ + QStringLiteral("/cert.pem"); }
    QString folder() const { return folder_; }
    QString log() const;

private:
    int pid_ = -1;
    int port_ = -1;
    QString folder_;
    QString user_;
    QString password_;
    QString home_;
    QString error_;
};

} // namespace kol::test
