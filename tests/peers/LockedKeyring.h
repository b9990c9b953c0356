#pragma once
// A private D-Bus session bus (no service activation: nothing starts behind the test's back) on
// which SecretServiceStub plays a Secret Service whose collection is locked and whose unlock
// prompt is never answered. Both end with the object.

#include "platform/Process.h"

#include <QString>
#include <QTemporaryDir>
#include <string>

namespace kol::test {

class LockedKeyring {
public:
    LockedKeyring() = default;
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;
    ~LockedKeyring();

    // False with error() saying why when the bus or the service did not come up. A silent service
    // takes every call and answers none until answer(), as a keyring daemon that hangs.
    bool start(bool silent = false);
    // DBUS_SESSION_BUS_ADDRESS for a program that is to meet this keyring.
    std::string address() const { return address_; }
    // A silent service answers from now on, what waits first.
    void answer();
    // Whether someone asked the service for `member` (SearchItems, Unlock, Prompt…).
    bool asked(const QString& member) const;
    QString error() const { return error_; }

private:
    bool fail(const QString& why);

    QTemporaryDir dir_;
    SpawnedProcess bus_;
    SpawnedProcess service_;
    std::string address_;
    QString error_;
};

} // namespace kol::test
