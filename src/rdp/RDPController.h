#pragma once
// The model of one RDP tab: owns one connection through the connection layer, publishes its
// state, desktop size and pointer, turns the latest desktop picture into one image for all
// views, forwards input, keeps the remote session awake on request, follows the tab's size, and
// tears the connection down without ever waiting for the connection thread. Lives on the GUI
// thread; the connection thread reaches it only through the callback bridge.

#include "model/RDPTrustStore.h"
#include "model/Session.h"
#include "platform/SecretText.h"
#include "rdp/RDPScreenLayout.h"

#include <QCursor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QRegion>
#include <QSize>
#include <QSizeF>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <array>
#include <functional>
#include <memory>
#include <optional>

struct KolvenmarkRDPSession;

namespace kol {

class RDPLayer;
class RDPPrompts;
class RDPNative;
class SecretVault;

// What the controller tells the shared clipboard of a connection (built by whoever shares the
// clipboard; the controller only starts, stops and feeds it).
class RDPSharedClipboard {
public:
    virtual ~RDPSharedClipboard() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void serverCopied(const QList<quint32>& ids, const QList<std::optional<QString>>& names) = 0;
    virtual void finishData(const std::optional<QByteArray>& data) = 0;
    virtual void serverWantsData(quint32 format) = 0;
    virtual void serverWantsFile(quint32 stream, quint32 index, quint32 flags, quint64 offset, quint32 length) = 0;
    virtual void serverSentFile(quint32 stream, const std::optional<QByteArray>& data) = 0;
};

class RDPController : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { idle, connecting, connected, disconnected };
        Kind kind = Kind::idle;
        std::optional<QString> text;  // disconnected: what to show, if anything
        bool operator==(const State&) const = default;
        static State idle() { return {Kind::idle, {}}; }
        static State connecting() { return {Kind::connecting, {}}; }
        static State connected() { return {Kind::connected, {}}; }
        static State disconnected(std::optional<QString> text = {}) { return {Kind::disconnected, std::move(text)}; }
    };

    // What the controller reaches outside itself; defaults are the application's own.
    struct Environment {
        std::shared_ptr<RDPLayer> layer;        // default: FreeRDP
        std::shared_ptr<RDPPrompts> prompts;    // none: every question is answered "no"
        SecretVault* vault = nullptr;           // default: SecretVault::shared()
        QString trustFolder;                    // default: the application data folder
        std::function<double()> screenScale;    // device pixel ratio of the view's screen (0: none)
        std::function<std::optional<RDPScreenLayout>()> screenLayout;  // default: RDPScreenLayout::current()
        std::function<quint32()> keyboardLayout;                      // default: RDPKeyMap::currentWindowsLayout()
        // Builds the shared clipboard of a connection; `handle` gives the live session (null once gone).
        std::function<std::unique_ptr<RDPSharedClipboard>(std::function<KolvenmarkRDPSession*()> handle,
                                                          std::function<void(std::optional<QString>)> status)>
            makeClipboard;
    };

    explicit RDPController(const Session& session, QObject* parent = nullptr);
    RDPController(const Session& session, Environment environment, QObject* parent = nullptr);
    ~RDPController() override;

    const Session& session() const { return session_; }
    QString host;  // replaced by the caller with 127.0.0.1 for a tunnelled connection
    int port = 3389;
    bool tunnelled = false;
    bool holdConnection = false;
    bool wantsAllScreens = false;
    std::optional<SecretText> presetPassword;

    const State& state() const { return state_; }
    bool closedByServer() const { return closedByServer_; }
    QSize desktopSize() const { return desktopSize_; }
    const std::optional<QCursor>& cursor() const { return cursor_; }
    bool cursorHidden() const { return cursorHidden_; }
    const std::optional<QString>& clipboardStatus() const { return clipboardStatus_; }
    // Shown while the caller prepares the connection (an SSH tunnel); set and cleared by it.
    const std::optional<QString>& preparing() const { return preparing_; }
    void setPreparing(std::optional<QString> text);
    // The preparation failed (the tunnel did not open): the tab shows `text` as its end.
    void failPreparing(const QString& text);
    const std::optional<RDPScreenLayout>& screenLayout() const { return screenLayout_; }
    // The screen the tab's view is on: its scale decides the pixel scale of a fitted desktop (the
    // primary screen stands in until the view tells).
    void setViewScreen(QScreen* screen) { viewScreen_ = screen; }
    QSizeF lastViewSize() const { return lastViewSize_; }
    bool antiIdle() const { return antiIdle_; }
    void setAntiIdle(bool on);
    bool isActiveOrStarting() const;
    bool hasConnection() const { return native_ != nullptr; }
    // The connection's layer handle while it exists.
    KolvenmarkRDPSession* nativeHandle() const;

    // The real server behind a tunnel: the session's host trimmed of spaces and tabs, its port rule.
    std::pair<QString, int> trustTarget() const;
    int pixelScale() const;
    RDPTrustStore& trust() { return trust_; }

    std::function<void(const QImage&)> onFrame;
    QHash<QUuid, std::function<void(const QImage&)>> frameSinks;

    void connect(QSizeF viewSize);
    void reconnect();
    void disconnect();
    void viewResized(QSizeF size);
    void refreshFrame();
    void sendKey(quint32 scancode, bool down);
    void sendMouse(quint16 flags, int x, int y);
    void sendCtrlAltDelete();
    bool nudgeRemote(bool force);
    void handleState(int state, quint32 code, const std::optional<QString>& name, const std::optional<QString>& message);

    // Reports of the callback bridge, on the GUI thread.
    void setDesktopSize(QSize size);
    void setPointer(const std::optional<QImage>& image, QPoint hotSpot, bool hidden);
    RDPSharedClipboard* clipboard() const { return clipboard_.get(); }

    // Connection rules.
    static int portRule(const Session& session);
    static QSize connectionSize(const RDPResolution& resolution, QSizeF viewSize, int scale);
    static QString shareList(const QList<QUrl>& folders);
    static std::optional<QString> serverClosure(const std::optional<QString>& name);
    // `wasConnected`: the session was open when it ended, so a transport failure is a cut, not a
    // server that does not answer.
    static std::optional<QString> friendlyError(quint32 code, const std::optional<QString>& name,
                                                const std::optional<QString>& message,
                                                const std::optional<QString>& target,
                                                const std::optional<QString>& gateway, int port,
                                                bool wasConnected = false);
    // Vault account of the server password: "user@host:port", lowercased.
    static QString vaultAccount(const QString& username, const QString& host, int port);
    static QString gatewayVaultAccount(const QString& username, const QString& gatewayHost);

    static constexpr int resizeDelayMs = 450;
    static constexpr int antiIdleIntervalMs = 60000;
    static constexpr int idleBeforeNudgeMs = 30000;

Q_SIGNALS:
    void stateChanged();
    void closedByServerChanged();
    void desktopSizeChanged();
    void cursorChanged();
    void clipboardStatusChanged();
    void preparingChanged();
    void antiIdleChanged();

private:
    void publish(State state);
    void setClosedByServer(bool value);
    void refreshAntiIdle();
    void startClipboard();
    void stopClipboard();
    void dropNative();
    bool canSendInput() const;

    Session session_;
    Environment env_;
    QPointer<QScreen> viewScreen_;
    RDPTrustStore trust_;
    State state_;
    bool closedByServer_ = false;
    QSize desktopSize_;
    std::optional<QCursor> cursor_;
    bool cursorHidden_ = false;
    std::optional<QString> clipboardStatus_;
    std::optional<QString> preparing_;
    std::optional<RDPScreenLayout> screenLayout_;
    QSizeF lastViewSize_;
    bool antiIdle_ = false;
    std::unique_ptr<QTimer> antiIdleTimer_;
    std::unique_ptr<QTimer> resizeTimer_;
    std::optional<qint64> lastUserInputMs_;
    std::optional<QPoint> lastPointer_;
    std::unique_ptr<RDPNative> native_;
    // Pictures handed out, refilled once nobody holds them; each knows the area painted since it
    // was last filled, so a refresh copies only that.
    struct PooledFrame {
        QImage picture;
        QRegion stale;
    };
    std::array<PooledFrame, 2> framePool_;
    int nextPoolSlot_ = 0;
    std::unique_ptr<RDPSharedClipboard> clipboard_;
};

} // namespace kol
