#include "rdp/RDPLayer.h"

namespace kol {
namespace {

class FreeRDPLayer final : public RDPLayer {
public:
    KolvenmarkRDPSession* create(const KolvenmarkRDPConfig& config, const KolvenmarkRDPCallbacks& callbacks) override
    {
        return kolvenmark_rdp_create(&config, &callbacks);
    }
    int start(KolvenmarkRDPSession* session) override { return kolvenmark_rdp_start(session); }
    void destroy(KolvenmarkRDPSession* session) override { kolvenmark_rdp_destroy(session); }
    void sendKey(KolvenmarkRDPSession* session, bool down, quint32 scancode) override
    {
        kolvenmark_rdp_send_key(session, down ? 1 : 0, scancode);
    }
    void sendMouse(KolvenmarkRDPSession* session, quint16 flags, quint16 x, quint16 y) override
    {
        kolvenmark_rdp_send_mouse(session, flags, x, y);
    }
    void requestResize(KolvenmarkRDPSession* session, quint32 width, quint32 height) override
    {
        kolvenmark_rdp_request_resize(session, width, height);
    }
    int copyFrame(KolvenmarkRDPSession* session, void* destination, size_t capacity, int* width, int* height) override
    {
        return kolvenmark_rdp_copy_frame(session, destination, capacity, width, height);
    }
    int copyFrameAreas(KolvenmarkRDPSession* session, void* destination, size_t capacity,
                       const KolvenmarkRDPRect* areas, int count, int* width, int* height) override
    {
        return kolvenmark_rdp_copy_frame_areas(session, destination, capacity, areas, count, width, height);
    }
    void clipboardAnnounce(KolvenmarkRDPSession* session, quint32 count, const quint32* ids,
                           const char* const* names) override
    {
        kolvenmark_rdp_clipboard_announce(session, count, ids, names);
    }
    void clipboardRequestData(KolvenmarkRDPSession* session, quint32 formatId) override
    {
        kolvenmark_rdp_clipboard_request_data(session, formatId);
    }
    void clipboardRespondData(KolvenmarkRDPSession* session, quint32 formatId, bool ok, const void* data,
                              quint32 length) override
    {
        kolvenmark_rdp_clipboard_respond_data(session, formatId, ok ? 1 : 0, data, length);
    }
    void clipboardRequestFile(KolvenmarkRDPSession* session, quint32 streamId, quint32 listIndex, quint32 flags,
                              quint64 offset, quint32 length) override
    {
        kolvenmark_rdp_clipboard_request_file(session, streamId, listIndex, flags, offset, length);
    }
    void clipboardRespondFile(KolvenmarkRDPSession* session, quint32 streamId, bool ok, const void* data,
                              quint32 length) override
    {
        kolvenmark_rdp_clipboard_respond_file(session, streamId, ok ? 1 : 0, data, length);
    }
};

} // namespace

std::shared_ptr<RDPLayer> RDPLayer::freeRDP()
{
    static const std::shared_ptr<RDPLayer> layer = std::make_shared<FreeRDPLayer>();
    return layer;
}

} // namespace kol
