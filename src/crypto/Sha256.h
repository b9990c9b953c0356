#pragma once
// SHA-256 over bytes given piece by piece, as they arrive from the network or a file. It takes
// OpenSSL's digest, which uses the processor's SHA instructions: several times faster than
// QCryptographicHash on large files.

#include <QByteArrayView>
#include <QString>
#include <memory>

namespace kol {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(QByteArrayView data);
    // The lower-case hexadecimal digest (64 characters) of everything added since the start, or
    // since the last restart.
    QString hex();
    void restart();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace kol
