#pragma once
// FreeRDP's shadow server on 127.0.0.1, sharing an X server of its own (Xvfb), with network level
// authentication against a one-account SAM file. Tests type into that X server's programs and
// look at its screen.

#include <QString>
#include <QStringList>

namespace kol::test {

class ShadowFixture {
public:
    ShadowFixture();
    ~ShadowFixture();
    ShadowFixture(const ShadowFixture&) = delete;
    ShadowFixture& operator=(const ShadowFixture&) = delete;

    // False with error() when it could not start.
    bool start(int width = 1024, int height = 768);
    void stop();

    int port() const { return port_; }
    QString user() const { return QStringLiteral("kolshadow"); }
    QString password() const { return password_; }
    QString display() const { return display_; }  // ":N" of the shared X server
    QString error() const { return error_; }
    QString log() const;

    // Starts a program on the shared X server; its output goes to a file read by output().
    bool launch(const QString& program, const QStringList& arguments, const QString& name);
    QString output(const QString& name) const;

private:
    QString folder_;
    QString password_;
    QString display_;
    QString error_;
    int port_ = -1;
    int xvfbPid_ = -1;
    int shadowPid_ = -1;
    QList<int> launched_;
};

} // namespace kol::test
