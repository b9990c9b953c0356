#pragma once
// The one error type the project throws. Every error carries a French text meant for the user;
// what() gives the same text in UTF-8 for logs and test output.

#include <QByteArray>
#include <QString>
#include <exception>

namespace kol {

class Error : public std::exception {
public:
    explicit Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    QString message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A failed file-system call: the errno it ended with and the path it was about.
class FileError : public Error {
public:
    FileError(int code, const QString& path);
    int code() const { return code_; }
    QString path() const { return path_; }

    // French description of an errno value, as shown after "… impossible : ".
    static QString describe(int code);

private:
    int code_;
    QString path_;
};

} // namespace kol
