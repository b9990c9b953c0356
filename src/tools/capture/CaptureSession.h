#pragma once
// The model behind the packet capture window. A live capture runs the administrator script
// through pkexec, follows the capture file while tcpdump writes it, decodes each new batch and
// stops through a stop file; a saved pcap file is decoded away from the GUI thread. Serves each
// packet's bytes and clears. Lives on the GUI thread; every state change happens there.

#include "tools/capture/CaptureAnalysis.h"
#include "tools/capture/CaptureInterfaces.h"
#include "tools/capture/CaptureScript.h"
#include "tools/capture/DecodedPacket.h"
#include "tools/capture/PcapReader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <optional>
#include <stop_token>

namespace kol {

class CaptureSession : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, starting, capturing, stopping, finished };

    // Larger files would not fit the in-memory model the views work from.
    static constexpr qint64 maxFileSize = 400LL * 1024 * 1024;

    // What the window says when pkexec did not start the capture: a French sentence for each way
    // pkexec is known to refuse (no authentication agent, prompt dismissed, not authorised, missing
    // program), and pkexec's own words, kept for the details only.
    struct StartFailure {
        QString message;
        QString details;
    };
    // `launched` false: pkexec could not be run at all, and `output` says why.
    static StartFailure startFailure(bool launched, int status, const QString& output);

    explicit CaptureSession(QObject* parent = nullptr);
    ~CaptureSession() override;

    // Live capture settings.
    const QList<CaptureInterface>& interfaces() const { return interfaces_; }
    QString interfaceName() const { return interface_; }
    void setInterfaceName(const QString& name) { interface_ = name; }
    CaptureScript::Filter filter() const { return filter_; }
    void setFilter(const CaptureScript::Filter& filter) { filter_ = filter; }
    std::optional<QDateTime> startedAt() const { return startedAt_; }
    // The program that asks for the administrator password; tests put a stand-in there.
    void setPkexecProgram(const QString& program) { pkexec_ = program; }

    // Lists the interfaces and picks the default route's one.
    void loadInterfaces();
    // Starts a live capture with the chosen interface and filter; the password prompt and the
    // start happen in the background and end in `changed()`.
    void start();
    // Asks the running capture to stop: the script sees the stop file, ends tcpdump and hands the
    // folder back; the session reads the last bytes and finishes.
    void stop();
    // The window goes away: ends a pending password prompt, stops tcpdump, ends the following and
    // removes the temporary files once the script has handed them back.
    void shutDown();

    Phase phase() const { return phase_; }
    bool isCapturing() const { return phase_ == Phase::starting || phase_ == Phase::capturing; }
    bool isOpening() const { return opening_; }
    const QList<DecodedPacket>& packets() const { return packets_; }
    // Changes whenever the content is replaced (cleared, another file, a new capture); while it
    // stays the same, `packets` only grows at its end, so a view can append instead of rebuilding.
    quint64 generation() const { return generation_; }
    const CaptureAnalysis& analysis() const { return analysis_; }
    std::optional<QString> message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
    // The program's own text behind a failed start, for a "details" disclosure; empty otherwise.
    QString messageDetails() const { return messageDetails_; }
    std::optional<QString> sourceName() const { return sourceName_; }
    // Every byte of the capture as read, from the file's first byte (what "save" writes).
    const QByteArray& data() const { return data_; }

    // Reads a saved classic pcap file as the session's content; decoding runs on a worker and
    // the result is published once, on the GUI thread. Ignored while a live capture runs.
    void open(const QString& path);
    // The captured bytes of one packet; empty when they are not (or no longer) held.
    QByteArray bytes(const DecodedPacket& packet) const;
    // Empties the session, unless a capture is starting or running.
    void clear();

Q_SIGNALS:
    void changed();

private:
    void reset();
    void removeTemporaryFiles();
    void poll();
    void readNewData();
    void ingest();
    void finish();
    bool folderHandedBack() const;
    void startFinished(quint64 generation, bool launched, int status, const QString& output);

    Phase phase_ = Phase::idle;
    QList<DecodedPacket> packets_;
    CaptureAnalysis analysis_;
    std::optional<QString> message_;
    bool messageIsError_ = false;
    QString messageDetails_;
    std::optional<QString> sourceName_;
    QByteArray data_;
    bool opening_ = false;
    QList<CaptureInterface> interfaces_;
    QString interface_;
    CaptureScript::Filter filter_;
    std::optional<QDateTime> startedAt_;
    QString pkexec_ = CaptureScript::pkexecProgram;
    PcapReader reader_;
    qint64 readOffset_ = 0;
    std::optional<QString> directory_;
    std::optional<QString> stopFile_;
    QTimer pollTimer_;
    std::optional<QElapsedTimer> stopSince_;
    int missingFile_ = 0;
    int handedBackPolls_ = 0;
    // Ends a pkexec still waiting for its password.
    std::shared_ptr<std::stop_source> pending_;
    // Advanced by every reset: a result computed for an earlier content is dropped on arrival.
    quint64 generation_ = 0;
};

} // namespace kol
