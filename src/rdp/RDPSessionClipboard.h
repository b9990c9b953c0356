#pragma once
// The shared clipboard of one connected session: the clipboard bridge over the connection
// layer's clipboard calls. The controller feeds it the server's clipboard reports on the GUI
// thread; the bridge's requests go to the layer only while the session still exists.

#include "rdp/RDPClipboard.h"
#include "rdp/RDPClipboardChannel.h"
#include "rdp/RDPController.h"

#include <QUrl>
#include <functional>
#include <memory>

namespace kol {

class RDPLayer;
class SystemPasteboard;

class RDPSessionClipboard final : public RDPSharedClipboard, private RDPClipboardChannel {
public:
    RDPSessionClipboard(std::shared_ptr<RDPLayer> layer, std::function<KolvenmarkRDPSession*()> handle,
                        std::function<void(std::optional<QString>)> status, SystemPasteboard* board = nullptr);
    ~RDPSessionClipboard() override;

    // What the controller is given to build one per connection; received files name `origin`.
    using Factory = decltype(RDPController::Environment::makeClipboard);
    static Factory factory(std::shared_ptr<RDPLayer> layer, QUrl origin, SystemPasteboard* board = nullptr);

    RDPClipboard& bridge() { return bridge_; }

    void start() override;
    void stop() override;
    void serverCopied(const QList<quint32>& ids, const QList<std::optional<QString>>& names) override;
    void finishData(const std::optional<QByteArray>& data) override;
    void serverWantsData(quint32 format) override;
    void serverWantsFile(quint32 stream, quint32 index, quint32 flags, quint64 offset, quint32 length) override;
    void serverSentFile(quint32 stream, const std::optional<QByteArray>& data) override;

private:
    void announce(const QList<RDPAnnouncedFormat>& formats) override;
    void requestData(uint32_t format) override;
    void respondData(uint32_t format, bool ok, const QByteArray& data) override;
    void requestFile(uint32_t stream, uint32_t index, uint32_t flags, uint64_t offset, uint32_t length) override;
    void respondFile(uint32_t stream, bool ok, const QByteArray& data) override;

    std::shared_ptr<RDPLayer> layer_;
    std::function<KolvenmarkRDPSession*()> handle_;
    RDPClipboard bridge_;
};

} // namespace kol
