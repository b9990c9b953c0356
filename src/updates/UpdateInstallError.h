#pragma once
// The error of every step of an update download: its French sentence is what the update windows
// show. Each kind carries the detail the sentence ends with, when it has one.

#include "platform/Error.h"

namespace kol {

class UpdateInstallError : public Error {
public:
    enum class Kind { notInstallable, download, unpack, wrongBundle, checksum, notNewer, noRoom };

    static UpdateInstallError notInstallable(const QString& reason) { return {Kind::notInstallable, reason}; }
    static UpdateInstallError download(const QString& reason) { return {Kind::download, reason}; }
    static UpdateInstallError unpack(const QString& reason) { return {Kind::unpack, reason}; }
    static UpdateInstallError wrongBundle(const QString& reason) { return {Kind::wrongBundle, reason}; }
    static UpdateInstallError checksum() { return {Kind::checksum, {}}; }
    static UpdateInstallError notNewer() { return {Kind::notNewer, {}}; }
    // The file system of `folder` has `available` bytes free for the user, `needed` are needed.
    static UpdateInstallError noRoom(const QString& folder, qint64 needed, qint64 available);

    Kind kind() const { return kind_; }
    const QString& reason() const { return reason_; }
    bool operator==(const UpdateInstallError& other) const { return kind_ == other.kind_ && reason_ == other.reason_; }

    static QString text(Kind kind, const QString& reason);

private:
    UpdateInstallError(Kind kind, const QString& reason) : Error(text(kind, reason)), kind_(kind), reason_(reason) {}
    Kind kind_;
    QString reason_;
};

} // namespace kol
