#pragma once
// A real nginx on 127.0.0.1 for the tests: its own folder (configuration, site root, logs, pid and
// temporary folders), a free port, plain HTTP or TLS with a self-signed certificate for 127.0.0.1,
// in the foreground ("daemon off") as a child of the test. A test writes the site's files and the
// directives of the server block (locations, logins, headers) before starting it.

#include <QByteArray>
#include <QString>

namespace kol::test {

class NginxFixture {
public:
    NginxFixture();
    ~NginxFixture();
    NginxFixture(const NginxFixture&) = delete;
    NginxFixture& operator=(const NginxFixture&) = delete;

    // A file of the site, relative to its root (folders are made).
    bool writeFile(const QString& relative, const QByteArray& data);
    // Adds "user:hash" (openssl passwd -apr1) to a password file of the folder, for auth_basic_user_file.
    bool addLogin(const QString& file, const QString& user, const QString& password);
    // Directives placed inside the server block, after "root".
    void setServerDirectives(const QString& text) { directives_ = text; }
    // Directives placed in the http block before the server (an upstream, say).
    void setHttpDirectives(const QString& text) { httpDirectives_ = text; }
    // Worker processes and the connections each accepts (1 and 64 unless set: enough for a test,
    // not for a load of hundreds of clients).
    void setCapacity(int workerProcesses, int workerConnections)
    {
        workerProcesses_ = workerProcesses;
        workerConnections_ = workerConnections;
    }

    // Serves TLS with these files instead of a certificate made for 127.0.0.1 alone (for one that
    // also names localhost, from makeSelfSignedCertificate).
    void useCertificate(const QString& certificate, const QString& key)
    {
        certificate_ = certificate;
        key_ = key;
    }

    bool start(bool tls = false);
    void stop();
    bool running() const { return pid_ > 0; }
    QString error() const { return error_; }

    int port() const { return port_; }
    // "http://127.0.0.1:port" or "https://127.0.0.1:port".
    QString baseURL() const;
    QString folder() const { return folder_; }
    QString root() const { return folder_ + QStringLiteral("/www"); }
    // The self-signed certificate in PEM (TLS only).
    QString certificate() const { return certificate_.isEmpty() ? folder_ + QStringLiteral("/cert.pem") : certificate_; }
    QString errorLog() const;

private:
    int pid_ = -1;
    int port_ = -1;
    bool tls_ = false;
    int workerProcesses_ = 1;
    int workerConnections_ = 512;
    QString folder_;
    QString directives_;
    QString httpDirectives_;
    QString certificate_;
    QString key_;
    QString error_;
};

} // namespace kol::test
