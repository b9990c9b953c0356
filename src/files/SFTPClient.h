#pragma once
// An SFTP version 3 client speaking over the three pipes of one child process: ssh carrying the
// "sftp" subsystem over a shared connection, or any program that speaks SFTP on its standard
// input and output (tests run /usr/lib/openssh/sftp-server directly).
//
// One writer thread writes whole packets in order; one reader thread cuts ssh's output into
// packets and hands each reply to the request waiting for its id, and reaps ssh when it ends.
// Every operation blocks its caller and may be called from any thread; close() never blocks.
// The first failure ends the client for good: every waiting request fails with that error, every
// later one fails at once, and onClose is called.

#include "files/ByteBudget.h"
#include "files/ProcReader.h"
#include "files/RemoteFileClient.h"
#include "files/SFTPLimits.h"
#include "files/SFTPTransportSpec.h"
#include "files/SFTPWire.h"
#include "platform/Process.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace kol {

class SFTPClient final : public RemoteFileClient, public ProcReader {
    struct Core;

public:
    // One decoded reply: its type and a reader positioned after the request id (after the type
    // byte for VERSION).
    struct Response {
        SFTPPacketType type;
        SFTPReader reader;
    };

    // What a request receives: a reply, or the error that ended it (SFTPError, Cancelled).
    struct Reply {
        std::optional<Response> response;
        std::exception_ptr error;
        // The response, or the error rethrown.
        Response take();
    };

    using ReplyHandler = std::function<void(Reply)>;

    // A reply seen in place, valid only during the handler's call: no copy of its bytes is made.
    struct ReplyView {
        SFTPPacketType type;
        std::span<const uint8_t> packet; // the whole packet, type byte included
        // A reader over a copy of the packet, positioned after the id.
        Response response() const;
    };
    // Receives the reply in place (`view` set) or the error that ended the request (`error`).
    using ViewHandler = std::function<void(const ReplyView* view, std::exception_ptr error)>;
    using Fields = std::function<void(SFTPWriter&)>;

    // Starts the transport (program, arguments, environment), sends INIT, waits for VERSION and
    // negotiates the transfer sizes when the server offers "limits@openssh.com" (waiting at most
    // `limitsTimeout` seconds for that). Throws std::system_error when the program cannot be
    // started, SFTPError when the server goes away or speaks below version 3, Cancelled when
    // `stop` is triggered before VERSION (the process is then stopped).
    static std::shared_ptr<SFTPClient> connect(const SpawnOptions& transport, double limitsTimeout,
                                               std::stop_token stop = {});
    static std::shared_ptr<SFTPClient> connect(const SFTPTransportSpec& transport, double limitsTimeout,
                                               std::stop_token stop = {})
    {
        return connect(transport.spawnOptions(), limitsTimeout, stop);
    }

    ~SFTPClient() override;
    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    // Fixed once connect() has returned.
    const SFTPLimits& limits() const { return limits_; }
    // Transfer data in flight across every download and upload of this client: 32 MiB.
    ByteBudget& inFlight() { return *inFlight_; }
    // Files that batches of small files keep open on the server at once, across the client
    // (limits().openFiles of them).
    ByteBudget& openFiles() { return *openFiles_; }
    // Batches of small files running at once, across the client: each keeps many files in flight
    // already, and more of them only contend for the local file system.
    ByteBudget& batches() { return *batches_; }
    static constexpr int64_t batchesAtOnce = 8;
    // The bound of one directory listing, in seconds.
    double listTimeout() const { return listTimeout_; }
    void setListTimeout(double seconds) { listTimeout_ = seconds; }

    // The error that ended the client, or none while it is usable.
    std::optional<SFTPError> terminated() const;
    // The process id of the transport.
    int processId() const;

    // The request primitives.

    // Sends one request (the id first, then `fields`) and waits for its reply, whatever its type.
    // Throws the client's terminal error, or Cancelled (the request is forgotten locally and a
    // late reply dropped).
    Response request(SFTPPacketType type, const Fields& fields, std::stop_token stop);
    // Registers `handler` under a fresh id, then sends the request; returns the id. `underLock`,
    // when given, runs with the id while the client's lock is still held (for the caller's own
    // bookkeeping, which must take no lock that is ever held around a call into this client).
    // `handler` runs once, outside the lock, on the reader thread or the thread that ended the
    // client; it must not block. Throws the terminal error, without calling anything, when the
    // client has ended.
    uint32_t requestAsync(SFTPPacketType type, const Fields& fields, ReplyHandler handler,
                          const std::function<void(uint32_t)>& underLock = {});
    // The same with the reply handed over in place, and `trailing` bytes sent as they stand after
    // the fields (the data of a WRITE, whose length the fields end with), without copying them
    // into the packet.
    uint32_t requestAsyncView(SFTPPacketType type, const Fields& fields, ViewHandler handler,
                              const std::function<void(uint32_t)>& underLock = {}, Bytes trailing = {});
    // Forgets the requests still pending among `ids`; each of their handlers receives Cancelled.
    void abandon(std::span<const uint32_t> ids);
    // Queues one complete packet for writing; returns at once.
    void send(Bytes packet);

    // RemoteFileClient
    void setOnClose(CloseHandler handler) override;
    // Ends the client at once and lets ssh end by itself once its input is closed; ssh still
    // running after `closeGrace` seconds is stopped. Never blocks.
    void close() override;
    QString realPath(const QString& path, std::stop_token stop) override;
    SFTPAttributes stat(const QString& path, bool followLinks, std::stop_token stop) override;
    std::vector<SFTPEntry> list(const QString& path, std::stop_token stop) override;
    void makeDirectory(const QString& path, uint32_t mode, std::stop_token stop) override;
    void removeFile(const QString& path, std::stop_token stop) override;
    void removeDirectory(const QString& path, std::stop_token stop) override;
    void rename(const QString& from, const QString& to, std::stop_token stop) override;
    void renameReplacing(const QString& from, const QString& to, std::stop_token stop) override;
    void setPermissions(const QString& path, uint32_t mode, std::stop_token stop) override;
    void createFile(const QString& path, uint32_t mode, std::stop_token stop) override;
    void download(const QString& remote, const QString& local, const ProgressHandler& progress,
                  std::stop_token stop) override;
    void download(const QString& remote, const QString& local, const ProgressHandler& progress,
                  std::optional<uint64_t> maxBytes, std::stop_token stop) override;
    void upload(const QString& local, const QString& remote, const ProgressHandler& progress,
                std::stop_token stop) override;
    // Small files of a tree, several in flight at once (SFTPBatch.h).
    int downloadBatch() const override { return 64; }
    int uploadBatch() const override { return 64; }
    void uploadBatchFiles(const std::vector<BatchUpload>& files, const BatchFinished& finished,
                          const BatchSkipped& skipped, std::stop_token stop) override;
    void downloadListedBatch(const std::vector<ListedDownload>& files, const BatchFinished& finished,
                             std::stop_token stop) override;
    void uploadDatedByServer(const QString& local, const QString& remote, const ProgressHandler& progress,
                             std::stop_token stop) override;
    int parallelTransfers() const override { return 32; }
    void keepLeftovers(std::shared_ptr<LeftoverParts> leftovers) override;
    using RemoteFileClient::createFile;
    using RemoteFileClient::makeDirectory;
    using RemoteFileClient::stat;
    using RemoteFileClient::upload;

    // More operations of one request or a short exchange.
    QString readLink(const QString& path, std::stop_token stop);
    // Sets access and modification time to `modified` (seconds since 1970, clamped to 32 bits).
    void setTimes(const QString& path, double modified, std::stop_token stop);

    // Handles, for the pipelined transfers.
    static constexpr uint32_t openRead = 0x01;
    static constexpr uint32_t openWrite = 0x02;
    static constexpr uint32_t openCreate = 0x08;
    static constexpr uint32_t openTruncate = 0x10;
    static constexpr uint32_t openExclusive = 0x20;

    Bytes openFile(const QString& path, uint32_t flags, std::optional<uint32_t> mode, std::stop_token stop);
    // OPEN for a transfer (or any caller that must not leave a handle or an empty file behind).
    // A cancelled caller returns at once with Cancelled, but the request is not abandoned: when
    // its HANDLE comes, the handle is closed, and a file this OPEN created (flags with create and
    // exclusive) is removed, so nothing the cancelled transfer made stays.
    Bytes openForTransfer(const QString& path, uint32_t flags, std::optional<uint32_t> mode, std::stop_token stop);
    void closeHandle(const Bytes& handle, std::stop_token stop);
    // Closes even after the caller was cancelled; errors are ignored.
    void closeQuietly(const Bytes& handle);
    // The bytes at `offset` (at most `length`), or none at end of file.
    std::optional<Bytes> read(const Bytes& handle, uint64_t offset, uint32_t length, std::stop_token stop);
    // Sends REMOVE for the path without waiting. Until the server answers, the path stays among
    // the leftovers (keepLeftovers), so a connection that ends first leaves it to the next one.
    void discard(const QString& path);

    // Sends requests whose outcome nobody waits for from reply handlers that may run after this
    // object is gone; nothing is sent once the connection has ended.
    class LateSender {
    public:
        void close(const Bytes& handle) const;
        void remove(const QString& path) const;

    private:
        friend class SFTPClient;
        std::weak_ptr<Core> core_;
    };
    LateSender lateSender() const;

    // ProcReader
    std::optional<QString> procText(const QString& path, std::stop_token stop) override;
    std::optional<QString> procLink(const QString& path, std::stop_token stop) override;
    std::optional<QStringList> procNames(const QString& path, std::stop_token stop) override;

    // Reply decoders shared by the operations and the transfers.
    static Bytes handle(Response& response, const std::optional<QString>& path);
    static void expectOK(Response& response, const std::optional<QString>& path);
    static std::vector<SFTPEntry> names(Response& response, const std::optional<QString>& path, bool listing);
    // The status of a STATUS reply as an error (whatever its code).
    static SFTPError statusError(Response& response, const std::optional<QString>& path);
    static SFTPError unexpected(SFTPPacketType type);

    // Local file blocks for the transfers.

    // Up to `count` bytes of a local file at `offset` (fewer at its end); throws
    // std::system_error on a read error.
    static Bytes readBlock(int fd, uint64_t offset, size_t count);
    // Creates the local file empty, never following a symbolic link planted at the path, with
    // mode 0600; returns the open descriptor. A file that cannot be created fails with status 3
    // "création impossible" and the local path.
    static int openLocalForWriting(const QString& localPath);
    // Gives a file made by openLocalForWriting its final mode: 0666 less the process umask.
    static void setFinalLocalMode(int fd);

    // How many requests wait for a reply (for tests and diagnostics).
    size_t pendingCount() const;
    // For tests: the process id of the second connection batches use, -1 while there is none.
    int secondProcessId();
    // For tests: the id the next request will take.
    void setNextIdForTesting(uint32_t id);

    static constexpr uint32_t maxFrameLength = 1048576;
    // Seconds a closed client's ssh has to end by itself before it is stopped.
    static constexpr double closeGrace = 5;

private:
    // The upload itself; with `keepLocalTime`, the local file's date is set on the server.
    void sendFile(const QString& local, const QString& remote, const ProgressHandler& progress, bool keepLocalTime,
                  std::stop_token stop);

    explicit SFTPClient(std::shared_ptr<Core> core);
    // Where a batch of small files goes: this connection while it runs no batch, else a second
    // connection over the same transport (made at the first need), whichever runs fewer. One
    // server answers one request after another, and a tree of small files keeps it busy: a
    // second server process works beside it. Falls back to this one when the second cannot be
    // had.
    SFTPClient& batchConnection(std::stop_token stop);
    void negotiateLimits(double timeout);
    static void writeOpenFields(SFTPWriter& w, const QString& path, uint32_t flags, std::optional<uint32_t> mode);
    // OPEN or OPENDIR that never leaks what it opens: a cancelled caller returns at once, and the
    // handle that comes later is closed (and the file removed when `creates`).
    Bytes openHandle(SFTPPacketType type, const QString& path, const Fields& fields, bool creates, std::stop_token stop);
    std::optional<Response> requestWithin(SFTPPacketType type, const Fields& fields, double seconds);

    std::shared_ptr<Core> core_;
    SFTPLimits limits_;
    std::unique_ptr<ByteBudget> inFlight_;
    std::unique_ptr<ByteBudget> openFiles_;
    std::unique_ptr<ByteBudget> batches_;
    SpawnOptions transport_;
    double limitsTimeout_ = 0;
    bool second_ = false; // this is the second connection of another client
    std::mutex secondLock_;
    std::shared_ptr<SFTPClient> secondConnection_;
    bool secondTried_ = false;
    bool closed_ = false;
    double listTimeout_ = 300;
};

} // namespace kol
