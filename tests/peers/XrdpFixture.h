#pragma once
// A real xrdp server on 127.0.0.1 for the RDP tests, with its own configuration, certificate
// and port. It logs in the test account of SshdFixture::prepareAccount() (so it needs root) and
// runs each session in Xvnc; the session's script paints the root window in a known colour and
// records its display so that a test can look at the remote X server.
//
// xrdp asks its session manager on the port named in /etc/xrdp/sesman.ini (3350): two fixtures
// cannot run at once, so the tests that use one hold a CTest resource lock, and a fixture holds a
// lock of the machine while its session manager runs, for the tests of another checkout.

#include <QColor>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kol::test {

class MachineLock;

class XrdpFixture {
public:
    XrdpFixture();
    ~XrdpFixture();
    XrdpFixture(const XrdpFixture&) = delete;
    XrdpFixture& operator=(const XrdpFixture&) = delete;

    // False with error() when it could not start (not root, packages missing, port taken).
    bool start(const QColor& rootColour = QColor(0x33, 0x66, 0xcc));
    void stop();
    // Kills xrdp and the connection processes it forked at once (SIGKILL), as a crash or a kill
    // under open sessions does; the session manager stays. start() again to serve anew.
    void killServer();

    int port() const { return port_; }
    QString user() const { return user_; }
    QString password() const { return password_; }
    QString error() const { return error_; }
    QString log() const;
    // The SHA-256 fingerprint of the server's certificate, as FreeRDP shows it ("ab:cd:…").
    QString fingerprint() const { return fingerprint_; }

    // The X display of the newest session, once its script has run.
    std::optional<QString> sessionDisplay() const;
    // The size of that display's screen, read with xdpyinfo.
    std::optional<QSize> sessionScreenSize() const;
    // Runs a program against that display (as root, with the session's X authority) and gives
    // its output; nothing when it failed or there is no session yet.
    std::optional<QByteArray> runInSession(const std::string& program, const std::vector<std::string>& arguments,
                                           const QByteArray& input = {}, int timeoutMs = 30000) const;

private:
    bool xServerAnswers(const QString& display) const;

    QString folder_;
    QString user_;
    QString password_;
    QString fingerprint_;
    QString error_;
    QString home_;
    int port_ = -1;
    int xrdpPid_ = -1;
    int sesmanPid_ = -1;
    std::unique_ptr<MachineLock> sesmanLock_; // from before the session manager starts until it has ended
};

} // namespace kol::test
