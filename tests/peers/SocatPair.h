#pragma once
// A virtual serial line: socat joins two pseudo-terminals, as administrators try serial tabs
// without hardware. Each end is named by a link in a folder of the pair's own.

#include <QString>
#include <QTemporaryDir>

namespace kol::test {

class SocatPair {
public:
    SocatPair() = default;
    ~SocatPair() { stop(); }
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    // False, with the reason in error(), when socat is missing or its ends never appeared.
    bool start();
    void stop();
    // The links to the two ends, and the devices they name (/dev/pts/N).
    QString first() const { return folder_.path() + QStringLiteral("/ttyV0"); }
    QString second() const { return folder_.path() + QStringLiteral("/ttyV1"); }
    QString firstDevice() const;
    int pid() const { return pid_; }
    QString error() const { return error_; }

private:
    QTemporaryDir folder_;
    int pid_ = -1;
    int pipes_[2] = {-1, -1};
    QString error_;
};

} // namespace kol::test
