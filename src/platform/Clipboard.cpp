/*
 * Keeps a change counter over the application clipboard and uses it to decide whether a copied
 * secret is still there. Each copy records a deadline and the counter; a one-second timer, or
 * clearNow, moves ended waits to finish, which clears the clipboard only when the counter still
 * matches and then runs the callbacks.
 */
#include "platform/Clipboard.h"

#include "platform/Clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kol {

SystemPasteboard::SystemPasteboard(QObject* parent) : QObject(parent)
{
    // Our own writes are counted where they are made; a late announcement of one of them (the X
    // server tells of a new owner asynchronously) must not look like someone else's copy.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        QClipboard* board = QGuiApplication::clipboard();
        if (!own_ || !board->ownsClipboard() || board->mimeData() != own_)
            ++count_;
    });
}

SystemPasteboard& SystemPasteboard::instance()
{
    static SystemPasteboard* board = new SystemPasteboard(QGuiApplication::instance());
    return *board;
}

QString SystemPasteboard::text() const { return QGuiApplication::clipboard()->text(); }

void SystemPasteboard::clear()
{
    // Forgotten first, so a change announced by the clearing counts too; moving the counter twice
    // does no harm, as waits only test it for equality.
    own_ = nullptr;
    QGuiApplication::clipboard()->clear();
    ++count_; // counted even where the platform does not announce its own clearing
}

void SystemPasteboard::setText(const QString& text, bool secret)
{
    auto* data = new QMimeData;
    data->setText(text);
    if (secret)
        data->setData(secretHintFormat(), QByteArrayLiteral("secret"));
    // Set before the content is handed over, since dataChanged may fire inside setMimeData and
    // would otherwise count our own write.
    own_ = data;
    QGuiApplication::clipboard()->setMimeData(data);
    ++count_;
}

SecretClipboard::SecretClipboard(Pasteboard& board, QObject* parent) : QObject(parent), board_(board)
{
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &SecretClipboard::poll);
}

SecretClipboard::~SecretClipboard() = default;

SecretClipboard& SecretClipboard::shared()
{
    static SecretClipboard* clipboard = new SecretClipboard(SystemPasteboard::instance(), QGuiApplication::instance());
    return *clipboard;
}

void SecretClipboard::copy(const SecretText& secret, std::function<void()> done, int delayMs)
{
    QString text = QString::fromUtf8(secret.utf8().data(), qsizetype(secret.utf8().size()));
    board_.setText(text, true);
    wipeString(text);
    // The counter is read after setText, so it includes this write. At 5000 ms the default delay
    // gives a deadline of 35000.
    waits_.push_back({Clock::shared().monotonicMs() + delayMs, board_.changeCount(), std::move(done)});
    if (!timer_.isActive())
        timer_.start();
}

void SecretClipboard::poll()
{
    const int64_t now = Clock::shared().monotonicMs();
    std::vector<Wait> due;
    for (auto it = waits_.begin(); it != waits_.end();) {
        if (it->deadline <= now) {
            due.push_back(std::move(*it));
            it = waits_.erase(it);
        } else {
            ++it;
        }
    }
    finish(std::move(due));
}

void SecretClipboard::clearNow()
{
    std::vector<Wait> all = std::move(waits_);
    waits_.clear();
    finish(std::move(all));
}

void SecretClipboard::finish(std::vector<Wait> due)
{
    // Stopped before the callbacks run: one that copies again restarts the timer, and a later stop
    // would leave its wait unserved.
    if (waits_.empty())
        timer_.stop();
    // With two copies counted 5 and 6, the first wait finds 6 and leaves the second secret until
    // its own deadline.
    for (Wait& wait : due) {
        // Something copied since belongs to the user: it stays.
        if (board_.changeCount() == wait.count)
            board_.clear();
    }
    for (Wait& wait : due)
        if (wait.done)
            wait.done();
}

} // namespace kol
