#pragma once
// The model behind the packet capture window, for a saved capture: opens a classic pcap file,
// decodes it away from the GUI thread and publishes the packets and their analysis, serves each
// packet's bytes, and clears. Lives on the GUI thread; every state change happens there.

#include "tools/capture/CaptureAnalysis.h"
#include "tools/capture/DecodedPacket.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace kol {

class CaptureSession : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, starting, capturing, stopping, finished };

    // Larger files would not fit the in-memory model the views work from.
    static constexpr qint64 maxFileSize = 400LL * 1024 * 1024;

    explicit CaptureSession(QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    bool isCapturing() const { return phase_ == Phase::starting || phase_ == Phase::capturing; }
    bool isOpening() const { return opening_; }
    const QList<DecodedPacket>& packets() const { return packets_; }
    const CaptureAnalysis& analysis() const { return analysis_; }
    std::optional<QString> message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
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

    Phase phase_ = Phase::idle;
    QList<DecodedPacket> packets_;
    CaptureAnalysis analysis_;
    std::optional<QString> message_;
    bool messageIsError_ = false;
    std::optional<QString> sourceName_;
    QByteArray data_;
    bool opening_ = false;
    // Advanced by every reset: a result computed for an earlier content is dropped on arrival.
    quint64 generation_ = 0;
};

} // namespace kol
