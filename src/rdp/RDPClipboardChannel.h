#pragma once
// The clipboard channel of one connected remote desktop session, as the clipboard bridge uses
// it. Every call only queues a message for the connection's own thread and returns at once;
// answers come back to the bridge later, on the GUI thread (RDPClipboard::finishData,
// serverSentFile, serverCopied, serverWantsData, serverWantsFile). The bridge reaches the
// channel through a provider that gives nothing once the session is gone, so it never holds on
// to a dead session.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace kol {

// One entry of our format list: standard formats travel without a name, ours with one.
struct RDPAnnouncedFormat {
    uint32_t id = 0;
    std::optional<QString> name;

    friend bool operator==(const RDPAnnouncedFormat&, const RDPAnnouncedFormat&) = default;
};

class RDPClipboardChannel {
public:
    virtual ~RDPClipboardChannel() = default;

    // Tells the server what our clipboard now offers (possibly nothing).
    virtual void announce(const QList<RDPAnnouncedFormat>& formats) = 0;
    // Asks the server for its clipboard in `format`; the answer names no request, so at most
    // one is outstanding.
    virtual void requestData(uint32_t format) = 0;
    // Answers the server's request for our clipboard in `format`; `ok` false is a failure.
    virtual void respondData(uint32_t format, bool ok, const QByteArray& data) = 0;
    // Asks for a file's size (flags 0x1) or a range of its bytes (flags 0x2); the answer carries
    // `stream` back.
    virtual void requestFile(uint32_t stream, uint32_t index, uint32_t flags, uint64_t offset, uint32_t length) = 0;
    // Answers the server's file contents request of `stream`; `ok` false is a failure.
    virtual void respondFile(uint32_t stream, bool ok, const QByteArray& data) = 0;
};

} // namespace kol
