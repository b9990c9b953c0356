#pragma once
// The clipboard as the rules about copied secrets see it: a change counter bumped by every change
// (ours or another program's), text put with or without the hint that tells clipboard managers not
// to keep it, and a service that clears a copied secret some time later (30 seconds for a password)
// unless something else was copied meanwhile.

#include "platform/SecretText.h"

#include <QObject>

class QMimeData;
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

namespace kol {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual qint64 changeCount() const = 0;
    virtual QString text() const = 0;
    virtual void clear() = 0;
    // Replaces the content with plain text; `secret` adds "x-kde-passwordManagerHint: secret".
    virtual void setText(const QString& text, bool secret) = 0;
};

// The application's clipboard (QGuiApplication::clipboard()); its counter follows dataChanged.
class SystemPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit SystemPasteboard(QObject* parent = nullptr);
    // The one instance of the process, made on first use (the GUI application must exist).
    static SystemPasteboard& instance();

    qint64 changeCount() const override { return count_; }
    QString text() const override;
    void clear() override;
    void setText(const QString& text, bool secret) override;

    static QString secretHintFormat() { return QStringLiteral("x-kde-passwordManagerHint"); }

private:
    qint64 count_ = 0;
    const QMimeData* own_ = nullptr; // the content we put last; only compared, never read
};

class SecretClipboard final : public QObject {
    Q_OBJECT
public:
    static constexpr int clearDelayMs = 30000; // a password

    explicit SecretClipboard(Pasteboard& board, QObject* parent = nullptr);
    ~SecretClipboard() override;
    // The instance over the system clipboard, cleared by the application at quit.
    static SecretClipboard& shared();

    // Puts the secret on the clipboard, marked secret. When `delayMs` have passed on the monotonic
    // clock, clears the clipboard if its counter did not move since, then calls `done` (always).
    void copy(const SecretText& secret, std::function<void()> done = {}, int delayMs = clearDelayMs);
    // Ends the waits whose time has come; a timer calls it, and tests after moving the clock.
    void poll();
    // At quit: clears the clipboard where a secret of ours is still on it; ends every wait.
    void clearNow();
    int pending() const { return int(waits_.size()); }
    Pasteboard& pasteboard() const { return board_; }

private:
    struct Wait {
        int64_t deadline;
        qint64 count;
        std::function<void()> done;
    };
    void finish(std::vector<Wait> due);

    Pasteboard& board_;
    std::vector<Wait> waits_;
    QTimer timer_;
};

} // namespace kol
