#pragma once
// The connection layer as the controller, the bridge and the clipboard see it: the C functions
// of rdp/layer/kolvenmark_rdp.h behind one interface, so that tests can put a scripted layer in
// their place. Every function may be called from any thread. The real layer lives in the module
// kolvenmark-rdp.so beside the program, loaded at its first use: FreeRDP and the libraries it
// brings are not loaded by a start that opens no remote desktop.

#include "rdp/layer/kolvenmark_rdp.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace kol {

class RDPLayer {
public:
    virtual ~RDPLayer() = default;

    virtual KolvenmarkRDPSession* create(const KolvenmarkRDPConfig& config, const KolvenmarkRDPCallbacks& callbacks) = 0;
    virtual int start(KolvenmarkRDPSession* session) = 0;
    // Stops (waiting for the session thread) and frees; never on a thread a callback waits for.
    virtual void destroy(KolvenmarkRDPSession* session) = 0;
    virtual void sendKey(KolvenmarkRDPSession* session, bool down, quint32 scancode) = 0;
    virtual void sendMouse(KolvenmarkRDPSession* session, quint16 flags, quint16 x, quint16 y) = 0;
    virtual void requestResize(KolvenmarkRDPSession* session, quint32 width, quint32 height) = 0;
    virtual int copyFrame(KolvenmarkRDPSession* session, void* destination, size_t capacity, int* width, int* height) = 0;
    // Copies only the given areas; a layer that cannot copies the whole picture, which is never wrong.
    virtual int copyFrameAreas(KolvenmarkRDPSession* session, void* destination, size_t capacity,
                               const KolvenmarkRDPRect* areas, int count, int* width, int* height)
    {
        (void)areas;
        (void)count;
        return copyFrame(session, destination, capacity, width, height);
    }

    virtual void clipboardAnnounce(KolvenmarkRDPSession* session, quint32 count, const quint32* ids,
                                   const char* const* names) = 0;
    virtual void clipboardRequestData(KolvenmarkRDPSession* session, quint32 formatId) = 0;
    virtual void clipboardRespondData(KolvenmarkRDPSession* session, quint32 formatId, bool ok, const void* data,
                                      quint32 length) = 0;
    virtual void clipboardRequestFile(KolvenmarkRDPSession* session, quint32 streamId, quint32 listIndex,
                                      quint32 flags, quint64 offset, quint32 length) = 0;
    virtual void clipboardRespondFile(KolvenmarkRDPSession* session, quint32 streamId, bool ok, const void* data,
                                      quint32 length) = 0;

    // Why no session can be made (the module is missing or unfit), in French; none when it can.
    virtual std::optional<QString> unavailable() const { return std::nullopt; }

    // The layer over FreeRDP, from the module beside the program.
    static std::shared_ptr<RDPLayer> freeRDP();
};

} // namespace kol
