#pragma once
// One running application per user: a second start hands its files and links to the first over a
// local socket only the user can open, and ends. What arrives before the application state is
// ready is kept and handed over once it is, never dropped.

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class QSocketNotifier;

namespace kol {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxMessage = 64 * 1024;

    // `name` empty: the user's runtime folder, "kolvenmark.sock".
    explicit SingleInstance(const QString& name = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    QString serverName() const { return name_; }

    // Hands the items to a running instance; false when none answered (this one then goes on).
    bool sendToRunning(const QStringList& items, int timeoutMs = 3000) const;
    // Starts answering later starts; false when the socket cannot be made.
    bool listen();

    // Items of this start and of later ones, in arrival order. Until a handler is set they wait.
    void post(const QStringList& items);
    void setHandler(std::function<void(const QString& item)> handler);
    // Told of every later start, with files and links or none, once its items are posted: the
    // running window comes to the front.
    void setOnLaterStart(std::function<void()> told) { onLaterStart_ = std::move(told); }
    // A later start's message has arrived (with the items it held, perhaps none).
    void laterStart(const QStringList& items);

    // Relative file paths made absolute against `folder`; links and absolute paths unchanged.
    static QStringList absolute(const QStringList& arguments, const QString& folder);
    // The message on the wire and back: one UTF-8 JSON list of texts.
    static QByteArray encode(const QStringList& items);
    static std::optional<QStringList> decode(const QByteArray& bytes);

private:
    void accept();
    void stopListening();
    void flush();

    QString name_;
    int listener_ = -1;
    QByteArray path_; // the socket's file while this instance answers on it
    QSocketNotifier* accepting_ = nullptr;
    QStringList pending_;
    std::function<void(const QString&)> handler_;
    std::function<void()> onLaterStart_;
};

} // namespace kol
