#pragma once
// Debian's telnet server on 127.0.0.1, run per connection as inetd would (socat accepts and hands
// each connection to a telnetd of its own). It logs in through /bin/login and PAM, so it needs root;
// its account is the sshd fixture's test account with its password.

#include <QString>

namespace kol::test {

class TelnetdFixture {
public:
    TelnetdFixture() = default;
    ~TelnetdFixture();
    TelnetdFixture(const TelnetdFixture&) = delete;
    TelnetdFixture& operator=(const TelnetdFixture&) = delete;

    // The server of this test program, started on first use and stopped at exit.
    static TelnetdFixture& shared();

    // False, with the reason in error(), when it could not start.
    bool start();
    void stop();
    bool running() const { return pid_ > 0; }
    QString error() const { return error_; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    QString user() const { return user_; }
    QString password() const { return password_; }
    QString log() const;

private:
    int pid_ = -1;
    int port_ = -1;
    QString folder_;
    QString user_;
    QString password_;
    QString error_;
};

} // namespace kol::test
