/*
 * Joins the clipboard bridge to one session of the connection layer, in both directions. Server
 * reports come in through the public overrides and go straight to the bridge; the bridge's own
 * requests come back through the private channel overrides and go on to the layer. The session
 * pointer is not stored: each outgoing call asks handle_ for it again and drops the message when
 * there is none. factory() packs the shared layer, origin and pasteboard into a function that
 * builds one such clipboard per connection.
 */
#include "rdp/RDPSessionClipboard.h"

#include "rdp/RDPLayer.h"

#include <limits>
#include <vector>

namespace kol {

// The bridge gets this object as its channel only while handle_ yields a session. The lambda uses
// handle_, which is declared before bridge_ and so is constructed earlier and destroyed later.
RDPSessionClipboard::RDPSessionClipboard(std::shared_ptr<RDPLayer> layer, std::function<KolvenmarkRDPSession*()> handle,
                                         std::function<void(std::optional<QString>)> status, SystemPasteboard* board)
    : layer_(std::move(layer))
    , handle_(std::move(handle))
    , bridge_([this]() -> RDPClipboardChannel* { return handle_ && handle_() ? this : nullptr; }, board)
{
    bridge_.onStatus = [status = std::move(status)](const std::optional<QString>& text) {
        // The status function may be empty, and calling an empty std::function would throw.
        if (status)
            status(text);
    };
}

// Stopped while layer_ and handle_ still exist, since the bridge reaches the layer through them.
RDPSessionClipboard::~RDPSessionClipboard() { bridge_.stop(); }

RDPSessionClipboard::Factory RDPSessionClipboard::factory(std::shared_ptr<RDPLayer> layer, QUrl origin,
                                                          SystemPasteboard* board)
{
    // The lambda shares ownership of the layer, but board is a plain pointer and must outlive the
    // clipboards built with it.
    return [layer = std::move(layer), origin = std::move(origin), board](
               std::function<KolvenmarkRDPSession*()> handle,
               std::function<void(std::optional<QString>)> status) -> std::unique_ptr<RDPSharedClipboard> {
        auto clipboard = std::make_unique<RDPSessionClipboard>(layer, std::move(handle), std::move(status), board);
        // Set before the clipboard is handed out, so the origin is in place by the time start()
        // can be called.
        clipboard->bridge().setOrigin(origin);
        return clipboard;
    };
}

void RDPSessionClipboard::start() { bridge_.start(); }
void RDPSessionClipboard::stop() { bridge_.stop(); }

void RDPSessionClipboard::serverCopied(const QList<quint32>& ids, const QList<std::optional<QString>>& names)
{
    bridge_.serverCopied(RDPRemoteFormats(ids, names));
}

void RDPSessionClipboard::finishData(const std::optional<QByteArray>& data) { bridge_.finishData(data); }
void RDPSessionClipboard::serverWantsData(quint32 format) { bridge_.serverWantsData(format); }

void RDPSessionClipboard::serverWantsFile(quint32 stream, quint32 index, quint32 flags, quint64 offset, quint32 length)
{
    bridge_.serverWantsFile(stream, index, flags, offset, length);
}

void RDPSessionClipboard::serverSentFile(quint32 stream, const std::optional<QByteArray>& data)
{
    bridge_.serverSentFile(stream, data);
}

void RDPSessionClipboard::announce(const QList<RDPAnnouncedFormat>& formats)
{
    KolvenmarkRDPSession* session = handle_();
    if (!session)
        return;
    std::vector<quint32> ids;
    // Owns the bytes that the name pointers below refer to, so it must live until the layer call
    // returns.
    std::vector<QByteArray> utf8;
    ids.reserve(size_t(formats.size()));
    utf8.reserve(size_t(formats.size()));
    for (const RDPAnnouncedFormat& format : formats) {
        ids.push_back(format.id);
        utf8.push_back(format.name ? format.name->toUtf8() : QByteArray());
    }
    // Standard formats travel without a name: a null entry, not an empty string.
    std::vector<const char*> names;
    names.reserve(utf8.size());
    // Two formats, 13 without a name and 49200 named "PNG", give ids {13, 49200} and names {null,
    // "PNG"}.
    for (size_t i = 0; i < utf8.size(); ++i)
        names.push_back(formats[qsizetype(i)].name ? utf8[i].constData() : nullptr);
    layer_->clipboardAnnounce(session, quint32(ids.size()), ids.data(), names.data());
}

void RDPSessionClipboard::requestData(uint32_t format)
{
    if (KolvenmarkRDPSession* session = handle_())
        layer_->clipboardRequestData(session, format);
}

void RDPSessionClipboard::respondData(uint32_t format, bool ok, const QByteArray& data)
{
    KolvenmarkRDPSession* session = handle_();
    if (!session)
        return;
    // A message length is 32 bits: more cannot be sent, so it is a failure rather than a cut.
    if (data.size() > qsizetype(std::numeric_limits<quint32>::max()))
        ok = false;
    // A failure goes out with no bytes and length 0, whatever data held.
    layer_->clipboardRespondData(session, format, ok, ok ? data.constData() : nullptr, ok ? quint32(data.size()) : 0);
}

void RDPSessionClipboard::requestFile(uint32_t stream, uint32_t index, uint32_t flags, uint64_t offset, uint32_t length)
{
    if (KolvenmarkRDPSession* session = handle_())
        layer_->clipboardRequestFile(session, stream, index, flags, offset, length);
}

void RDPSessionClipboard::respondFile(uint32_t stream, bool ok, const QByteArray& data)
{
    KolvenmarkRDPSession* session = handle_();
    if (!session)
        return;
    // The same limit as in respondData: 4294967296 bytes cast to 32 bits would announce a length
    // of 0.
    if (data.size() > qsizetype(std::numeric_limits<quint32>::max()))
        ok = false;
    layer_->clipboardRespondFile(session, stream, ok, ok ? data.constData() : nullptr, ok ? quint32(data.size()) : 0);
}

} // namespace kol
