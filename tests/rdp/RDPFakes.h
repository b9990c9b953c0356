#pragma once
// A scripted connection layer and scripted prompts for the controller and bridge tests.

#include "rdp/RDPLayer.h"
#include "rdp/RDPPrompts.h"

#include <QImage>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kol::test {

// The configuration as the layer received it, strings copied.
struct SeenConfig {
    KolvenmarkRDPConfig raw{};
    std::optional<std::string> host, username, password, domain, gatewayHost, gatewayUsername, gatewayDomain,
        alternateShell, workingDirectory, loadBalanceInfo, hypervVmId, drives;
    std::vector<KolvenmarkRDPMonitor> monitors;
};

class FakeLayer final : public RDPLayer {
public:
    struct Input {
        enum Kind { key, mouse, resize } kind;
        quint32 a, b, c;
        bool operator==(const Input&) const = default;
    };

    KolvenmarkRDPSession* create(const KolvenmarkRDPConfig& config, const KolvenmarkRDPCallbacks& callbacks) override;
    int start(KolvenmarkRDPSession* session) override;
    void destroy(KolvenmarkRDPSession* session) override;
    void sendKey(KolvenmarkRDPSession* session, bool down, quint32 scancode) override;
    void sendMouse(KolvenmarkRDPSession* session, quint16 flags, quint16 x, quint16 y) override;
    void requestResize(KolvenmarkRDPSession* session, quint32 width, quint32 height) override;
    int copyFrame(KolvenmarkRDPSession* session, void* destination, size_t capacity, int* width, int* height) override;
    // Copies the named areas only, as the real layer does: a picture the controller forgot to
    // bring up to date keeps what it showed.
    int copyFrameAreas(KolvenmarkRDPSession* session, void* destination, size_t capacity,
                       const KolvenmarkRDPRect* areas, int count, int* width, int* height) override;
    void clipboardAnnounce(KolvenmarkRDPSession*, quint32, const quint32*, const char* const*) override {}
    void clipboardRequestData(KolvenmarkRDPSession*, quint32) override {}
    void clipboardRespondData(KolvenmarkRDPSession*, quint32, bool, const void*, quint32) override {}
    void clipboardRequestFile(KolvenmarkRDPSession*, quint32, quint32, quint32, quint64, quint32) override {}
    void clipboardRespondFile(KolvenmarkRDPSession*, quint32, bool, const void*, quint32) override {}

    // Reports from a thread of its own, as FreeRDP does, that the last session made connected
    // with a desktop of `desktop`.
    void reportConnected(QSize desktop) const;

    // Script.
    bool failCreate = false;
    int startResult = 0;
    QImage picture;  // what copyFrame hands out (RGB32); null: no picture yet
    // Held by destroy() until released, as the real layer waits for its thread.
    std::atomic<bool> holdDestroy{false};

    // Record.
    std::vector<SeenConfig> configs;
    KolvenmarkRDPCallbacks callbacks{};
    std::vector<Input> inputs;
    int copies = 0;
    qint64 copiedPixels = 0;
    std::atomic<int> destroyed{0};
    KolvenmarkRDPSession* lastHandle = nullptr;

private:
    int next_ = 1;
};

class ScriptedPrompts final : public RDPPrompts {
public:
    std::optional<RDPCredentials> credentials(std::stop_token stop, const RDPCredentialQuestion& question) override;
    RDPCertificateAnswer certificate(std::stop_token stop, const RDPCertificateQuestion& question) override;

    // Answers given in order; when none is left the question waits until `release()` or its stop.
    void answerCredentials(RDPCredentials answer);
    void answerCredentialsCancelled();
    void answerCertificate(RDPCertificateAnswer answer);
    void release();

    int waiting() const;
    std::vector<RDPCredentialQuestion> credentialQuestions() const;
    std::vector<RDPCertificateQuestion> certificateQuestions() const;
    int withdrawn() const;

private:
    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    std::deque<std::optional<RDPCredentials>> credentialAnswers_;
    std::deque<RDPCertificateAnswer> certificateAnswers_;
    std::vector<RDPCredentialQuestion> credentialQuestions_;
    std::vector<RDPCertificateQuestion> certificateQuestions_;
    int waiting_ = 0;
    int withdrawn_ = 0;
    bool released_ = false;
};

} // namespace kol::test
