#ifndef KOLVENMARK_RDP_SESSION_H
#define KOLVENMARK_RDP_SESSION_H
// The session record and what the layer's own files share. Not part of the layer's interface.

#include "rdp/layer/kolvenmark_rdp.h"

#include <freerdp/client/cliprdr.h>
#include <freerdp/client/disp.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gfx.h>
#include <freerdp/graphics.h>
#include <winpr/synch.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kolvenmark_rdp_detail {

constexpr uint32_t maxFormats = 64;

enum EventKind : int32_t {
    kindKey = 0,
    kindMouse = 2,
    kindResize = 3,
    kindAnnounce = 4,
    kindRequestData = 5,
    kindRespondData = 6,
    kindRequestFile = 7,
    kindRespondFile = 8,
};

struct QueuedEvent {
    int32_t kind = 0;
    uint32_t a = 0, b = 0, c = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
    bool hasData = false;
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    std::vector<bool> hasName;
};

// The announced local format list, kept to be sent again after the server's monitor-ready.
struct FormatList {
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    std::vector<bool> hasName;
};


} // namespace kolvenmark_rdp_detail

struct KolvenmarkRDPSession {
    KolvenmarkRDPConfig config{};
    std::vector<KolvenmarkRDPMonitor> monitors;  // 2 to 16 entries, or none
    KolvenmarkRDPCallbacks callbacks{};
    std::string configPath;

    freerdp* instance = nullptr;

    pthread_t thread{};
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    // The user declined a credentials question: FreeRDP 2 reports that as missing credentials,
    // the session's end says it was cancelled.
    std::atomic<bool> credentialsDeclined{false};

    std::recursive_mutex gdiLock;
    std::mutex queueLock;
    std::vector<kolvenmark_rdp_detail::QueuedEvent> queue;
    HANDLE wake = nullptr;

    // Channel contexts are set by FreeRDP's channel events and read by the session thread.
    std::mutex channelLock;
    CliprdrClientContext* clipboard = nullptr;
    std::atomic<bool> clipboardReady{false};
    kolvenmark_rdp_detail::FormatList announced;
    std::atomic<uint32_t> lastRequestedFormat{0};
    RdpgfxClientContext* graphics = nullptr;
    DispClientContext* display = nullptr;
    uint32_t pendingWidth = 0;
    uint32_t pendingHeight = 0;
    bool pendingLayout = false;
    bool pendingSendable = false;  // the pending size is at least 200 x 200
    // The layout sent and not yet shown (0 x 0: none), and when it went; session thread only.
    uint32_t layoutWidth = 0;
    uint32_t layoutHeight = 0;
    uint64_t layoutSentMs = 0;
    // The largest size the planar decoder has been made ready for; session thread only.
    uint32_t decoderWidth = 0;
    uint32_t decoderHeight = 0;
};

namespace kolvenmark_rdp_detail {

struct SessionContext {
    rdpContext base;
    KolvenmarkRDPSession* session;
};

struct SessionPointer {
    rdpPointer base;
    uint8_t* pixels;
    int32_t hotX;
    int32_t hotY;
};

inline KolvenmarkRDPSession* sessionOf(rdpContext* context)
{
    return context ? reinterpret_cast<SessionContext*>(context)->session : nullptr;
}
inline KolvenmarkRDPSession* sessionOf(freerdp* instance) { return instance ? sessionOf(instance->context) : nullptr; }

inline bool nonEmpty(const char* text) { return text && text[0]; }

// Applies the configuration to FreeRDP's settings; false when any of them was refused.
bool applySettings(KolvenmarkRDPSession* s, rdpSettings* settings);

// The clipboard channel: its server-side handlers, the local format list, and the queued
// clipboard messages (announce, data and file requests and responses).
void installClipboard(KolvenmarkRDPSession* s, CliprdrClientContext* clip);
UINT sendFormatList(KolvenmarkRDPSession* s);
void processClipboardEvent(KolvenmarkRDPSession* s, QueuedEvent& e);

} // namespace kolvenmark_rdp_detail

#endif
