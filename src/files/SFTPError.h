#pragma once
// The one error of every remote file operation (SFTP, FTP, S3), and the refusals of whole-file
// reads. Their texts are French and safe to show.

#include "platform/Error.h"

#include <QString>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace kol {

class SFTPError : public Error {
public:
    enum class Kind { status, protocolError, closed };

    // A non-OK status from the server, about `path` when given.
    static SFTPError status(uint32_t code, const QString& message, const std::optional<QString>& path = std::nullopt);
    // The peer broke the protocol; `detail` is a French text such as "paquet tronqué".
    static SFTPError protocolError(const QString& detail);
    // The connection is gone; `reason` is ssh's last error output, a write error, or empty.
    // `protocol` names the connection in the text ("FTP" for the FTP and FTPS client).
    static SFTPError closed(const QString& reason, const QString& protocol = QStringLiteral("SFTP"));

    // A write refused by the server (SFTP "Failure", "no space", "quota exceeded"): said as the
    // server not being able to write the file at `path`, its disk the likely cause, the server's
    // own words (still its serverMessage()) under "Détails". Any other error comes back as it is.
    static SFTPError writeRefused(const SFTPError& refused, const QString& path);
    // Made by writeRefused: the server took the connection's requests but could not store that
    // one file, so a folder upload lists it and goes on with the others.
    bool isWriteRefused() const { return writeRefused_; }

    Kind kind() const { return kind_; }
    uint32_t code() const { return code_; }                       // status only
    const QString& serverMessage() const { return text_; }        // status only
    const std::optional<QString>& path() const { return path_; }  // status only
    const QString& detail() const { return text_; }               // protocolError and closed

    bool isStatus(uint32_t code) const { return kind_ == Kind::status && code_ == code; }

    // The text before it is made safe to show.
    QString rawText() const;
    // What the user sees: rawText() without control sequences, lines cut at 500 characters.
    QString errorDescription() const { return message(); }

    bool operator==(const SFTPError& other) const
    {
        return kind_ == other.kind_ && code_ == other.code_ && text_ == other.text_ && path_ == other.path_
               && protocol_ == other.protocol_ && lead_ == other.lead_ && writeRefused_ == other.writeRefused_;
    }

private:
    SFTPError(Kind kind, uint32_t code, QString text, std::optional<QString> path,
              QString protocol = QStringLiteral("SFTP"), QString lead = QString());

    Kind kind_;
    uint32_t code_ = 0;
    QString text_;
    std::optional<QString> path_;
    QString protocol_;
    QString lead_; // status only: what happened, in French, before the server's own words
    bool writeRefused_ = false;
};

// A pipe, socket or device where a file was expected: reading one may block for ever, so it is
// never opened for a transfer.
class SpecialFileError : public Error {
public:
    explicit SpecialFileError(const QString& path);
    const QString& path() const { return path_; }

private:
    QString path_;
};

// A whole-file read refused before or after the transfer, or a file access without connection.
class RemoteFileError : public Error {
public:
    enum class Kind { tooLarge, notConnected, notAFile, shortFile };

    static RemoteFileError tooLarge(uint64_t size, uint64_t limit);
    // The same refusal for a file of this computer: nothing is downloaded, only opened.
    static RemoteFileError tooLargeLocal(uint64_t size, uint64_t limit);
    // A download whose file ended before the size the server announced: the bytes that came
    // (`size`) were kept; `limit` is the announced size.
    static RemoteFileError shortFile(uint64_t received, uint64_t announced);
    static RemoteFileError notConnected();
    static RemoteFileError notAFile();

    // A write refused by the server (SFTP "Failure", "no space", "quota exceeded"): said as the
    // server not being able to write the file at `path`, its disk the likely cause, the server's
    // own words (still its serverMessage()) under "Détails". Any other error comes back as it is.
    static SFTPError writeRefused(const SFTPError& refused, const QString& path);

    Kind kind() const { return kind_; }
    uint64_t size() const { return size_; }
    uint64_t limit() const { return limit_; }

private:
    RemoteFileError(Kind kind, uint64_t size, uint64_t limit, const QString& text)
        : Error(text), kind_(kind), size_(size), limit_(limit) {}

    Kind kind_;
    uint64_t size_ = 0;
    uint64_t limit_ = 0;
};

// A local write that found the disk full: its own error, so callers can tell the user to make
// room rather than report a fault.
class DiskFullError : public FileError {
public:
    explicit DiskFullError(const QString& path) : FileError(ENOSPC, path) {}
};

// A byte count as the file manager shows it, in French ("12 octets", "3 ko", "1,5 Mo", "2,25 Go").
QString formatFileSize(uint64_t bytes);

} // namespace kol
