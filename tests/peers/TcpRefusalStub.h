#pragma once
// A TCP server on 127.0.0.1 that refuses every connection the way servers do before any SSH
// exchange: it closes at once, resets, or sends a few lines of text and closes.

#include <QByteArray>
#include <atomic>
#include <thread>

namespace kol::test {

class TcpRefusalStub {
public:
    enum class Mode {
        close, // accept, then close without a word
        reset, // accept, then reset the connection
        text,  // accept, send the text, then close
    };

    TcpRefusalStub() = default;
    ~TcpRefusalStub() { stop(); }
    TcpRefusalStub(const TcpRefusalStub&) = delete;
    TcpRefusalStub& operator=(const TcpRefusalStub&) = delete;

    // Listens on a free port of 127.0.0.1; false when it could not.
    bool start(Mode mode, const QByteArray& text = {});
    void stop();
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void serve();

    Mode mode_ = Mode::close;
    QByteArray text_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = -1;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace kol::test
