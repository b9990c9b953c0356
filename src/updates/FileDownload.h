#pragma once
// Fetches one file over HTTPS into the updates folder of the cache, under a byte cap chosen by the
// caller, following only https redirects and reporting progress as a fraction of the announced
// length. The body goes to disk as it arrives; nothing is held in memory.
//
// A successful run means the transfer ended without a transport failure: the HTTP status is not
// looked at (an error page arrives as a success), so each caller checks it. The file returned is
// the caller's to move or remove; after a failure nothing of the download is left.
//
// A server that sends a byte now and then keeps the wait for further data from ever running out:
// a download also ends when it takes longer than its deadline in all, or when less than a minimum
// arrives in a span of time (the pace).

#include "updates/ServiceSession.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <stop_token>

namespace kol {

class FileDownload {
public:
    struct Result {
        QString path;     // "kolvenmark-dl-<UUID>" in the download folder
        int status = 0;   // of the final response (a 3xx when a redirect was not followed)
    };

    // How slow a transfer may be before it is given up.
    struct Pace {
        qint64 deadlineMs = 60LL * 60 * 1000;  // the whole transfer, redirects included
        qint64 minimumBytes = 64'000;          // at least this much (or what is left of the
        int windowMs = 30'000;                 // announced length) in every such span
    };

    // `progress` is called on the network thread, with the bytes written divided by the announced
    // length, for every chunk written; never when no length is announced. `folder` holds the file
    // (the cache's updates folder when empty; made 0700 when missing).
    FileDownload(qint64 maximumSize, std::function<void(double)> progress, QString folder = {});
    void setPace(const Pace& pace) { pace_ = pace; }

    // Blocking, from any thread but the network thread. Throws UpdateInstallError::download (a
    // transport failure, a length announced or a body going above the cap, a transfer slower than
    // the pace, a file that could not be written), and Cancelled when `stop` is triggered.
    Result run(const QUrl& url, const ServiceSession& session, std::stop_token stop = {});

    // $XDG_CACHE_HOME/Kolvenmark/updates: a cache folder, not the runtime one, which lives in RAM.
    static QString defaultFolder();
    static constexpr char filePrefix[] = "kolvenmark-dl-";

    // The transfer itself, in the network module: the body written to `fd` (emptied at each
    // redirect followed), from `url`, under the cap.
    struct Fetch {
        QUrl url;
        int fd = -1;
        qint64 maximumSize = 0;
        std::function<void(double)> progress;
        const ServiceSession::Options* session = nullptr;
        Pace pace;
    };
    struct Fetched {
        enum class Limit { none, size, deadline, rate };
        int status = 0;
        bool cancelled = false;
        Limit limit = Limit::none;       // the transfer was ended for going past this limit
        std::optional<QString> failure;  // why the download failed otherwise
    };
    class Network {
    public:
        virtual Fetched fetch(const Fetch& fetch, std::stop_token stop) const = 0;
    };
    static constexpr char moduleEntry[] = "kol_file_download";

    // The reasons of the download errors for a limit passed, in French ("le fichier dépasse les
    // 400 Mo permis").
    static QString limitReason(Fetched::Limit limit, qint64 maximumSize, const Pace& pace);

private:
    qint64 maximumSize_;
    std::function<void(double)> progress_;
    QString folder_;
    Pace pace_;
};

} // namespace kol
