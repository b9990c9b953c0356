#pragma once
// The one family of errors the project throws: every error carries a French message for the user;
// what() gives the same text in UTF-8 for logs and test output.

#include <QString>
#include <stdexcept>

namespace kol {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    // The text shown to the user.
    virtual QString message() const { return message_; }

private:
    QString message_;
};

// A failed file-system call: the errno it ended with and the path it was about.
class FileError : public Error {
public:
    FileError(int code, const QString& path);
    // With what the failure left of the file, after the description ("… ; le fichier … intact").
    FileError(int code, const QString& path, const QString& note);
    int code() const { return code_; }
    QString path() const { return path_; }

    // French description of an errno value, as shown after "… impossible : ".
    static QString describe(int code);

private:
    int code_;
    QString path_;
};

} // namespace kol
