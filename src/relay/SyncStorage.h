#pragma once
// A box of files on the relay as its clients see it: the listing entry, the local errors of a
// storage, and the interface of the device-sync box.

#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>
#include <stop_token>

namespace kol {

struct SyncRemoteFile {
    QString name;
    int64_t size = std::numeric_limits<int64_t>::max();  // the largest integer when the relay gives none
    std::optional<QDateTime> modified;

    bool operator==(const SyncRemoteFile&) const = default;
};

class SyncStorageError : public Error {
public:
    enum class Kind {
        unsafeName,  // a file name that is not a valid box file name
        tooLarge,    // a team file over the upload limit
    };
    explicit SyncStorageError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const SyncStorageError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// What a deletion conditional on a file's bytes found: it deleted them, the file was gone already
// (someone else deleted it), or the file holds other bytes now and stays.
enum class SyncRemoval { removed, gone, rewritten };

// A box file's bytes and the lower-case hexadecimal SHA-256 of them.
struct SyncFileBytes {
    QByteArray data;
    QString sha256;
};

class SyncStorage {
public:
    virtual ~SyncStorage() = default;
    virtual QString displayName() const = 0;
    virtual QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) = 0;
    virtual QByteArray read(const QString& name, std::stop_token stop = {}) = 0;
    // read() with the bytes' hash. A storage that hashes what it downloads anyway (the relay
    // checks every file against its ETag) hands over that hash, so a file is hashed once.
    virtual SyncFileBytes readHashed(const QString& name, std::stop_token stop = {});
    // readHashed() of the file as the box holds it at this moment, never from a copy kept since an
    // earlier listing or read: what a check that nobody rewrote the file meanwhile must look at.
    virtual SyncFileBytes readCurrent(const QString& name, std::stop_token stop = {});
    virtual void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) = 0;
    virtual void remove(const QString& name, std::stop_token stop = {}) = 0;
    // Deletes the file only while it still holds the bytes of this SHA-256. A storage that keeps
    // no tags compares what it reads just before; the relay decides it in the same step as the
    // deletion.
    virtual SyncRemoval removeIfUnchanged(const QString& name, const QString& sha256, std::stop_token stop = {});
    // Writes the file only while the box holds none of that name; false when one is there. The
    // relay decides it in the same step as the write; a storage that keeps no tags looks just
    // before.
    virtual bool createOnly(const QByteArray& data, const QString& name, std::stop_token stop = {});
};

} // namespace kol
