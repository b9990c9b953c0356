#pragma once
// The check of the session user's own password, through PAM (service "kolvenmark").

#include "platform/SecretText.h"

#include <QString>

namespace kol {

class OwnerPasswordCheck {
public:
    enum class Result { accepted, refused, unavailable };
    virtual ~OwnerPasswordCheck() = default;
    // Blocking (PAM may pause after a wrong password): call it off the GUI thread. Thread-safe.
    virtual Result check(const SecretText& password) = 0;
    // The account whose password is asked.
    virtual QString userName() const = 0;
};

class PamPasswordCheck final : public OwnerPasswordCheck {
public:
    // `user` empty: the account this process runs as. `configDir` empty: the system's PAM
    // configuration (/etc/pam.d); tests give a folder of their own.
    explicit PamPasswordCheck(QString service = QStringLiteral("kolvenmark"), QString user = {},
                              QString configDir = {});
    Result check(const SecretText& password) override;
    QString userName() const override { return user_; }

    // The name of the account this process runs as, from the password database.
    static QString sessionUserName();

private:
    QString service_;
    QString user_;
    QString configDir_;
};

} // namespace kol
