/*
 * Holds one layer obtained from RDPLayer::freeRDP() and relays each call with its arguments and
 * result unchanged. Session handles are the inner layer's own, so a handle made by create() here
 * is valid for the other methods without translation.
 */
#pragma once
// FreeRDP's connection layer with every call passed straight through, for the tests against a
// real server that count some of the calls: they override those and call the base.

#include "rdp/RDPLayer.h"

#include <memory>

namespace kol::test {

class ForwardingLayer : public RDPLayer {
public:
    KolvenmarkRDPSession* create(const KolvenmarkRDPConfig& c, const KolvenmarkRDPCallbacks& t) override
    {
        // The callback table goes through as it is, so reports run from the inner layer to the
        // caller without passing this class. A subclass that wants to see them has to hand on a
        // table of its own.
        return real->create(c, t);
    }
    int start(KolvenmarkRDPSession* s) override { return real->start(s); }
    void destroy(KolvenmarkRDPSession* s) override { real->destroy(s); }
    void sendKey(KolvenmarkRDPSession* s, bool d, quint32 c) override { real->sendKey(s, d, c); }
    void sendMouse(KolvenmarkRDPSession* s, quint16 f, quint16 x, quint16 y) override { real->sendMouse(s, f, x, y); }
    void requestResize(KolvenmarkRDPSession* s, quint32 w, quint32 h) override { real->requestResize(s, w, h); }
    int copyFrame(KolvenmarkRDPSession* s, void* d, size_t c, int* w, int* h) override { return real->copyFrame(s, d, c, w, h); }
    int copyFrameAreas(KolvenmarkRDPSession* s, void* d, size_t c, const KolvenmarkRDPRect* a, int n, int* w,
                       int* h) override
    {
        // Relayed apart from copyFrame: a subclass that counts every copy has to override both.
        return real->copyFrameAreas(s, d, c, a, n, w, h);
    }
    void clipboardAnnounce(KolvenmarkRDPSession* s, quint32 n, const quint32* i, const char* const* m) override
    {
        real->clipboardAnnounce(s, n, i, m);
    }
    void clipboardRequestData(KolvenmarkRDPSession* s, quint32 f) override { real->clipboardRequestData(s, f); }
    void clipboardRespondData(KolvenmarkRDPSession* s, quint32 f, bool o, const void* d, quint32 l) override
    {
        real->clipboardRespondData(s, f, o, d, l);
    }
    void clipboardRequestFile(KolvenmarkRDPSession* s, quint32 a, quint32 b, quint32 c, quint64 o, quint32 l) override
    {
        real->clipboardRequestFile(s, a, b, c, o, l);
    }
    void clipboardRespondFile(KolvenmarkRDPSession* s, quint32 a, bool o, const void* d, quint32 l) override
    {
        real->clipboardRespondFile(s, a, o, d, l);
    }

private:
    // Private, so a subclass reaches the inner layer only through this class's methods, such as
    // ForwardingLayer::sendKey().
    std::shared_ptr<RDPLayer> real = RDPLayer::freeRDP();
};

} // namespace kol::test
