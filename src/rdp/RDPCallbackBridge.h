#pragma once
// The application's side of the connection layer's callback slots. The slots run on FreeRDP's
// threads: they carry each report to the controller on the GUI thread, answer FreeRDP's
// questions (credentials, certificate), and hold the connection thread while the user answers.
// One box per connection attempt; RDPNative owns the layer session and tears it down on a worker.

#include "model/RDPTrustStore.h"
#include "rdp/layer/kolvenmark_rdp.h"

#include <QPointer>
#include <QRegion>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kol {

class RDPController;
class RDPLayer;
class RDPPrompts;
class SecretVault;

class RDPCallbackBox : public std::enable_shared_from_this<RDPCallbackBox> {
public:
    RDPCallbackBox(RDPController* controller, QString host, int port, RDPTrustStore trust, QString gatewayHost,
                   std::optional<std::pair<QString, int>> tunnelTarget, std::shared_ptr<RDPPrompts> prompts,
                   SecretVault* vault);

    // Frame reports are coalesced: one refresh waits at most, 16 ms after the first report. The
    // areas they name are gathered until the controller takes them for its refresh.
    void frameUpdated(const QRect& area);
    // The whole picture is to be copied again (the desktop was resized).
    void wholeFrameChanged();
    // What changed since the previous call (an area reaching far beyond any picture when all of it did).
    QRegion takeChangedArea();
    // Adds `area` to `region`, which stays a few rectangles at most (then their bounding one).
    static void addChangedArea(QRegion& region, const QRegion& area);
    // Silences every later report and withdraws an open question (the tab is closing).
    void deactivate();
    bool isActive() const;

    // The slots' work, on the connection thread.
    int authenticate(int reason, char** username, char** password, char** domain);
    int certificate(const char* host, quint16 port, const char* commonName, const char* subject, const char* issuer,
                    const char* fingerprint, int changed, const char* previousFingerprint);
    // Posts `work` to the GUI thread; it runs only while the controller exists and the box is active.
    void post(std::function<void(RDPController&)> work);

    // The layer's slot table for this box (user_data is the box, without a reference).
    KolvenmarkRDPCallbacks callbacks();

    // A fingerprint longer than 200 characters (FreeRDP hands the whole certificate in some
    // cases) is pinned as "pem:" and the 64-bit FNV-1a hash of its UTF-8 bytes.
    static QString pinnableFingerprint(const QString& fingerprint);

    static constexpr int frameDelayMs = 16;

private:
    QPointer<RDPController> controller_;
    const QString host_;
    const int port_;
    const RDPTrustStore trust_;
    const QString gatewayHost_;
    const std::optional<std::pair<QString, int>> tunnelTarget_;
    const std::shared_ptr<RDPPrompts> prompts_;
    SecretVault* const vault_;

    mutable std::mutex lock_;
    bool active_ = true;
    bool framePending_ = false;
    QRegion changed_;
    int authAttempts_ = 0;
    std::stop_source stop_;
};

// The only owner of a layer session. Releasing it silences the box at once and stops and frees
// the layer session on a worker, so the GUI thread never waits for the connection thread.
class RDPNative {
public:
    RDPNative(std::shared_ptr<RDPLayer> layer, KolvenmarkRDPSession* session, std::shared_ptr<RDPCallbackBox> box);
    ~RDPNative();
    RDPNative(const RDPNative&) = delete;
    RDPNative& operator=(const RDPNative&) = delete;

    KolvenmarkRDPSession* session() const { return session_; }
    RDPCallbackBox& box() const { return *box_; }
    RDPLayer& layer() const { return *layer_; }

    // Waits for the teardowns under way (at quit, and in tests); false when time ran out.
    static bool waitForTeardowns(int timeoutMs);

private:
    std::shared_ptr<RDPLayer> layer_;
    KolvenmarkRDPSession* session_;
    std::shared_ptr<RDPCallbackBox> box_;
};

} // namespace kol
