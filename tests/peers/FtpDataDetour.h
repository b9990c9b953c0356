#pragma once
// A relay on 127.0.0.1 in front of a real FTP server that sends the client's data connections
// elsewhere: the port of every passive-mode answer (227 and 229) is rewritten, so the client sees
// the data channel a firewall would leave it. Control traffic passes untouched otherwise; with
// the detour off, answers pass as the server wrote them.

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kol::test {

class FtpDataDetour {
public:
    enum class Mode {
        pass,     // the server's own data ports
        blackHole, // a listener that never accepts: connections to it are never served
        refused,  // a port nothing listens on: connections to it are refused
    };

    FtpDataDetour() = default;
    ~FtpDataDetour() { stop(); }
    FtpDataDetour(const FtpDataDetour&) = delete;
    FtpDataDetour& operator=(const FtpDataDetour&) = delete;

    // Listens on a free port of 127.0.0.1 and relays to `serverPort`; false when it could not.
    bool start(int serverPort, Mode mode);
    void stop();
    void setMode(Mode mode) { mode_ = mode; }
    int port() const { return port_; }
    // The port passive-mode answers name while the detour is on.
    int detourPort() const { return mode_ == Mode::refused ? closedPort_ : holePort_; }

private:
    void serve();
    void relay(int client);
    static int listenOn(int backlog, int& port);

    std::atomic<Mode> mode_{Mode::pass};
    int serverPort_ = -1;
    int listener_ = -1;
    int port_ = -1;
    int hole_ = -1; // listening, never accepted
    int holePort_ = -1;
    int closedPort_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::thread> relays_;
};

} // namespace kol::test
