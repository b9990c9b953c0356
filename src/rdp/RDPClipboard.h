#pragma once
// Shares this desktop's clipboard with one connected remote desktop session, both ways.
// Ours to the server: the clipboard's change counter is watched; every change that is not our
// own write announces what we can give (files, a picture, text), and the data is produced only
// when the server asks. The server's to ours: each announcement of the server is fetched at
// once, in the best kind we understand, and written to the clipboard; files are downloaded piece
// by piece into a private receive folder and offered as a file copy to the file manager.
// Everything runs on the GUI thread, except reading local files for the server's requests.

#include "rdp/RDPClipboardChannel.h"
#include "rdp/RDPClipboardFormats.h"
#include "rdp/RDPLocalFiles.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kol {

class SystemPasteboard;

class RDPClipboard final : public QObject {
    Q_OBJECT
public:
    static constexpr uint32_t pieceSize = 262144;           // bytes asked per file contents request
    static constexpr uint64_t maxReceived = 134217728;      // bytes of one file copy, "128 Mo"
    static constexpr uint32_t maxReceivedEntries = 500;
    static constexpr qsizetype maxTextBytes = 20000000;     // UTF-8 bytes; longer text is not written

    // Tests shorten these; status texts stay 4, 6 or 8 of `statusSecondMs`.
    struct Timing {
        int watchMs = 400;
        int dataTimeoutMs = 20000;
        int fileTimeoutMs = 30000;
        int statusSecondMs = 1000;
    };

    // `channel` gives the session's channel, or nothing once the session is gone.
    explicit RDPClipboard(std::function<RDPClipboardChannel*()> channel, SystemPasteboard* board = nullptr,
                          QObject* parent = nullptr);
    ~RDPClipboard() override;

    // Receives each status text, and nothing when it is cleared.
    std::function<void(const std::optional<QString>&)> onStatus;
    std::optional<QString> status() const { return status_; }

    void setTiming(Timing timing) { timing_ = timing; }
    // Where received files say they came from (user.xdg.origin.url), e.g. rdp://host; none when empty.
    void setOrigin(const QUrl& origin) { origin_ = origin; }

    // Empties the receive folder once per process, announces the clipboard, starts watching it.
    void start();
    // Ends the watching and any fetch, and releases every waiting request with nothing.
    void stop();

    // The server announced a new clipboard.
    void serverCopied(const RDPRemoteFormats& formats);
    // The server's answer to our data request: the bytes, or nothing for a failure.
    void finishData(std::optional<QByteArray> data);
    // The server asks for our clipboard in `format`.
    void serverWantsData(uint32_t format);
    // The server asks for a size or a range of one of the files we offer.
    void serverWantsFile(uint32_t stream, uint32_t index, uint32_t flags, uint64_t offset, uint32_t length);
    // The answer to our file contents request of `stream`: bytes (empty for success without
    // bytes), or nothing for a failure. An unknown stream is ignored.
    void serverSentFile(uint32_t stream, std::optional<QByteArray> data);

    // Looks at the clipboard's change counter; the watcher calls it on each tick.
    void checkClipboard();

    // The files currently offered to the server.
    const RDPLocalFiles& localFiles() const { return localFiles_; }
    // $XDG_CACHE_HOME/Kolvenmark/RDPClipboard: one subfolder per file copy from the server.
    static QString receiveBase();

Q_SIGNALS:
    // An announcement went to the server (after the local files, if any, were collected).
    void announced();
    // A fetch of the server's clipboard ended, written to the clipboard or not.
    void fetchEnded();

private:
    struct Fetch;
    struct Receive;
    struct FileWaiter {
        std::function<void(std::optional<QByteArray>)> done;
        std::unique_ptr<QTimer> timer;
    };
    using DataDone = std::function<void(std::optional<QByteArray>)>;

    void announceLocal();
    void announceNow(const QList<RDPAnnouncedFormat>& formats);
    QList<RDPAnnouncedFormat> pictureAndTextFormats() const;
    std::optional<QImage> localImage() const;
    void cancelFetch();
    void endFetch(const std::shared_ptr<Fetch>& fetch);

    void requestRemoteData(const std::shared_ptr<Fetch>& fetch, uint32_t format, DataDone done);
    void acquireSlot(std::function<void()> granted);
    void releaseSlot();
    void requestRemoteFile(uint32_t index, uint32_t flags, uint64_t offset, uint32_t length, DataDone done);
    void resolveFile(uint32_t stream, std::optional<QByteArray> data);

    void receiveText(const std::shared_ptr<Fetch>& fetch, uint32_t format, bool unicode);
    // The image formats the server offers, best first: PNG, then the two DIBs.
    struct ImageOffer {
        uint32_t format;
        bool isPNG;
    };
    void receiveImage(const std::shared_ptr<Fetch>& fetch, QList<ImageOffer> offers);
    void receiveFiles(const std::shared_ptr<Fetch>& fetch, uint32_t format);
    void startReceive(const std::shared_ptr<Fetch>& fetch, QList<RDPFileEntry> entries, uint64_t total);
    void continueReceive(const std::shared_ptr<Receive>& receive);
    void receivedPiece(const std::shared_ptr<Receive>& receive, std::optional<QByteArray> piece);
    void placeReceived(const std::shared_ptr<Receive>& receive);

    // Shows `text`; with `clearAfterSeconds`, clears it then unless another text replaced it.
    void showStatus(const QString& text, int clearAfterSeconds = 0);
    void markDownloaded(const QString& path) const;
    void clearStatus();

    std::function<RDPClipboardChannel*()> channel_;
    SystemPasteboard& board_;
    Timing timing_;
    QUrl origin_;
    std::optional<QString> status_;
    quint64 statusSerial_ = 0;

    qint64 lastChangeCount_ = 0;
    qint64 ignoredChangeCount_ = -1;
    RDPLocalFiles localFiles_;
    quint64 announceSerial_ = 0;
    bool stopped_ = false;

    QTimer watch_;
    std::shared_ptr<Fetch> transfer_;
    DataDone dataWaiter_;
    QTimer dataTimeout_;
    std::deque<std::function<void()>> slotQueue_;
    bool slotBusy_ = false;
    std::map<uint32_t, FileWaiter> fileWaiters_;
    uint32_t nextStream_ = 1;
};

} // namespace kol
