#pragma once
// The FTP and FTPS client. Every operation is one or a few runs of curl, described by curl's command
// line and carried out by libcurl in this process on a kept connection (or by the curl program,
// which then gets the credentials on its standard input, never on its command line); the exit
// status becomes an SFTPError. Listings are parsed here (Unix and DOS forms); changes
// go through FTP commands that curl sends; uploads land under a hidden temporary name and are
// renamed over the target in the same run, downloads fill a temporary file beside the local target.

#include "files/RemoteFileClient.h"
#include "platform/SecretText.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kol {

// What one curl run printed: standard output up to a limit, the tail of standard error, and the
// progress read from curl's progress bar. Fed by the run's reader, read once the run has ended.
class CollectedOutput {
public:
    static constexpr qsizetype outputLimit = 16 << 20; // 16 MiB
    static constexpr qsizetype errorLimit = 1 << 20;   // 1 MiB; then the last half is kept

    using Progress = std::function<void(double fraction)>;
    using Sink = std::function<void(const char* data, size_t size)>;

    explicit CollectedOutput(Progress progress = {}, std::function<void()> onOverflow = {});

    // Standard output goes to `sink` as it arrives instead of being kept; the limit still counts
    // it. Set before the run starts; the sink is called on the run's reader, one call at a time.
    void setSink(Sink sink);

    void appendOutput(const char* data, size_t size);
    void appendError(const char* data, size_t size);

    QByteArray output() const;
    bool exceeded() const;
    // Standard error as lines: progress-bar redraws dropped (unless they hold "curl:"), the
    // password that a verbose run echoes ("> PASS …") masked.
    QString errorText() const;

private:
    mutable std::mutex lock_;
    QByteArray output_;
    qsizetype taken_ = 0; // bytes of standard output, kept or passed on
    Sink sink_;
    QByteArray errors_;
    bool exceeded_ = false;
    bool errorsCut_ = false; // the head of errors_ was dropped: its first line may be partial
    Progress progress_;
    std::function<void()> onOverflow_;
};

// A listing read while curl prints it: each whole line is read as soon as it has arrived, so that
// when the transfer ends only its last lines are left to read. The entries are those that
// FTPClient::parseListing gives for the same text.
class FTPListingReader {
public:
    explicit FTPListingReader(const QDateTime& now);
    ~FTPListingReader();
    FTPListingReader(const FTPListingReader&) = delete;
    FTPListingReader& operator=(const FTPListingReader&) = delete;

    // Bytes of the listing, cut anywhere (within a line, within a character).
    void append(const char* data, size_t size);
    // Reads what is left and hands over every entry, in the listing's order.
    std::vector<SFTPEntry> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct FTPClientOptions {
    // Empty: each run is carried out in this process through libcurl, on a connection kept
    // logged in between runs (FTPClientConnection). Otherwise the curl program to start for each
    // run, given the same command line (tests stand a recording curl in here).
    QString curl;
    // Waits `seconds` on a monotonic clock and throws Cancelled when `stop` is triggered: the
    // waits between retries. A real wait when unset.
    std::function<void(double seconds, std::stop_token stop)> wait;
    std::function<QDateTime()> now; // the clock of the listings; the local time when unset
};

class FTPClient final : public RemoteFileClient {
public:
    struct Login {
        QString host;
        int port = 21;
        QString username; // empty: anonymous
        SecretText password;
        bool secure = false; // FTPS: TLS required on control and data connections

        Login copy() const;
    };

    using Options = FTPClientOptions;

    static constexpr double retryDelays[3] = {0.4, 1.0, 2.0};
    static constexpr int connectTimeout = 15;
    static constexpr int defaultListTimeout = 300;
    static constexpr int largestListing = 250000;

    // The message of the status error raised when the server refuses the login.
    static QString loginRefused()
    {
        static const QString text = QCoreApplication::translate("FTPClient", "identifiants refusés par le serveur");
        return text;
    }

    // Logs in once (curl -v -I) to check the login and learn the home folder. Throws SFTPError
    // or Cancelled.
    static std::unique_ptr<FTPClient> connect(Login login, std::stop_token stop, Options options = {});

    // A client that has not checked its login; its home is "/".
    explicit FTPClient(Login login, Options options = {});
    ~FTPClient() override;

    QString home() const;

    // RemoteFileClient
    void setOnClose(CloseHandler handler) override;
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
    using RemoteFileClient::download;
    void downloadListed(const QString& remote, const QString& local, const ProgressHandler& progress,
                        const SFTPAttributes& listed, std::stop_token stop) override;
    void upload(const QString& local, const QString& remote, const ProgressHandler& progress,
                std::stop_token stop) override;
    void uploadNew(const QString& local, const QString& remote, const ProgressHandler& progress,
                   std::stop_token stop) override;
    using RemoteFileClient::upload;
    // Two connections at once, as FTP clients commonly open: many servers refuse more per address.
    // A server that has refused a connection gets no more than this client then held, for good
    // (down to one); runs beyond that wait for a connection to be free.
    int parallelTransfers() const override;
    // Small files of a folder come in runs of many, each keeping its connection from one file to
    // the next; runs of 64 spread a large folder over both workers.
    int downloadBatch() const override { return 64; }
    void downloadListedBatch(const std::vector<ListedDownload>& files, const BatchFinished& finished,
                             std::stop_token stop) override;
    bool listingShows(const QString& name) const override;
    std::optional<QString> nameRefusal(const QString& name) const override;
    using RemoteFileClient::createFile;
    using RemoteFileClient::makeDirectory;
    using RemoteFileClient::stat;

    // ---- the pure parts, public for their tests

    // The text curl reads with "-K -": "user = \"name:password\"\n".
    static QString configuration(const Login& login);
    // ftp://host:port/ + the percent-encoded path (absolute paths give "//"); "/" after folders.
    static QString url(const QString& host, int port, const QString& path, bool directory);
    // curl's command line for one run, URL last.
    static QStringList arguments(bool secure, const QString& url, const QStringList& extra,
                                 std::optional<int> maxTime, bool progress);
    static SFTPError error(int curlStatus, const QString& message, const std::optional<QString>& path);
    static bool isConnectionFailure(int curlStatus, const QString& text);
    static std::optional<QString> parseHome(const QString& verbose);
    static uint64_t bytesDone(double fraction, std::optional<uint64_t> total);

    // Listings: `now` gives the current year and the time zone of the dates.
    static std::vector<SFTPEntry> parseListing(const QString& text, const QDateTime& now);
    static std::optional<SFTPEntry> parseUnix(const QString& line, const QDateTime& now);
    static std::optional<SFTPEntry> parseDOS(const QString& line, const QTimeZone& zone);

    class Runner; // the curl runs, shared with background deletions

private:
    QString command(const QString& verb, const QString& path) const;
    void runCommands(const QStringList& commands, const QString& path, std::stop_token stop);
    void discard(const QString& path);
    // The copy itself; `total` (the size, when known) drives the progress.
    void fetch(const QString& remote, const QString& local, const ProgressHandler& progress,
               std::optional<uint64_t> total, std::stop_token stop);
    // Puts a downloaded temporary file in place of `local` (keeping the mode of a file replaced);
    // the size it has. The temporary file is gone either way.
    // An upload; `replacing` false when the name is known to be free (no mode to keep).
    void send(const QString& local, const QString& remote, const ProgressHandler& progress, bool replacing,
              std::stop_token stop);
    static uint64_t placeDownload(const QString& part, const QString& local, std::optional<uint64_t> total);

    std::shared_ptr<Runner> runner_;
    // Listings ask for hidden names ("LIST -a") until the server refuses that once.
    std::atomic<bool> hiddenListed_{true};
    mutable std::mutex lock_;
    QString home_ = QStringLiteral("/");
    CloseHandler onClose_;
};

} // namespace kol
