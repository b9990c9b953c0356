#pragma once
// A lock of the whole machine, for a peer that needs what only one process of the machine can
// have at once (a fixed port: xrdp's session manager, FTP on 21, DNS on 53; the one test account). The tests of one
// checkout take turns through CTest's resource locks; this one also holds against the tests of
// another checkout running beside them. The kernel releases it when its holder ends, however.

#include <QString>

namespace kol::test {

class MachineLock {
public:
    // Waits for the lock named `name` for at most `ceilingMs`; held() says whether it came.
    explicit MachineLock(const QString& name, int ceilingMs = 10 * 60 * 1000);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why it is not held, in French.
    QString error() const { return error_; }

private:
    int fd_ = -1;
    QString error_;
};

} // namespace kol::test
