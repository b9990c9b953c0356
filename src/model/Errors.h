#pragma once
// The one family of errors of the application: every error carries a French message for the user.

#include <QString>
#include <stdexcept>

namespace kol {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    // The text shown to the user.
    virtual QString message() const { return message_; }

private:
    QString message_;
};

// A stored JSON value that does not have the shape its record needs.
class DecodeError : public Error {
public:
    using Error::Error;
};

} // namespace kol
