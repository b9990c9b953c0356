#pragma once
// A real OpenSSH server on 127.0.0.1 for the tests: its own configuration, host key and port.
//
// Run as root (CI), it logs in a test account "koltest" whose password and client key are made
// once per machine under /var/lib/kolvenmark-tests (0700) and shared by every fixture, so test
// programs running side by side agree on them. Run as another user, it logs in that user with the
// client key only (sshd cannot check passwords without root).

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace kol::test {

class SshdFixture {
public:
    struct Options {
        QString hostKeyType = QStringLiteral("ed25519"); // "ed25519", "rsa", "ecdsa"
        QStringList extraConfig;                         // more sshd_config lines

        // A server whose only host key is ssh-rsa, which current ssh clients refuse by default.
        static Options rsaOnly()
        {
            Options o;
            o.hostKeyType = QStringLiteral("rsa");
            o.extraConfig = {QStringLiteral("HostKeyAlgorithms ssh-rsa")};
            return o;
        }
    };

    SshdFixture() = default;
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // The server of this test program, started on first use and stopped at exit.
    static SshdFixture& shared();

    // Starts sshd; returns false and fills error() when it could not.
    bool start() { return start(Options()); }
    bool start(const Options& options);
    void stop();
    bool running() const { return pid_ > 0; }
    // The listening sshd; the sessions it serves are its descendants.
    int pid() const { return pid_; }
    QString error() const { return error_; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    QString user() const { return user_; }
    QString password() const { return password_; } // empty when not run as root
    QString userHome() const { return userHome_; }
    QString clientKey() const { return clientKey_; }   // private key file
    QString knownHosts() const { return knownHosts_; } // a known_hosts holding this server's key
    QString folder() const { return dir_; }
    QString logFile() const { return dir_ + QStringLiteral("/sshd.log"); }
    QString log() const;

    // Options for /usr/bin/ssh that reach this server with the client key, without the user's
    // own configuration, and check its host key strictly. Add the destination yourself.
    QStringList clientOptions() const;
    QString destination() const { return user_ + QLatin1Char('@') + host(); }
    // clientOptions() + "--" + destination as std::strings, ready for the process helper.
    std::vector<std::string> sshArguments(const QStringList& extra = {}) const;

    // Makes sure the test account exists (and, as root, its password): user(), password(),
    // userHome() and clientKey() are known afterwards. start() calls it; other peers that log in
    // the same account (the FTP server) call it alone.
    bool prepareAccount();

private:
    int pid_ = -1;
    int port_ = -1;
    QString dir_;
    QString user_;
    QString password_;
    QString userHome_;
    QString clientKey_;
    QString knownHosts_;
    QString error_;
};

} // namespace kol::test
