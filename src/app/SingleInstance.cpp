#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QUrl>

namespace kol {

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name)
{
    if (name_.isEmpty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (folder.isEmpty())
            folder = QDir::tempPath();
        name_ = folder + QStringLiteral("/kolvenmark.sock");
    }
}

SingleInstance::~SingleInstance() = default;

QByteArray SingleInstance::encode(const QStringList& items)
{
    return QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> SingleInstance::decode(const QByteArray& bytes)
{
    if (bytes.size() > maxMessage)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList items;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        items << value.toString();
    }
    return items;
}

QStringList SingleInstance::absolute(const QStringList& arguments, const QString& folder)
{
    QStringList items;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1 && !url.isLocalFile()) {
            items << argument;
            continue;
        }
        const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
        items << QDir(folder).absoluteFilePath(path);
    }
    return items;
}

bool SingleInstance::sendToRunning(const QStringList& items, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(encode(items));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    server_ = new QLocalServer(this);
    // Only this user can reach the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // A socket left by an instance that ended without cleaning up: nobody answers on it.
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(500))
            return false;
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_))
            return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            auto* buffer = new QByteArray;
            connect(peer, &QLocalSocket::readyRead, peer, [peer, buffer] {
                buffer->append(peer->readAll());
                if (buffer->size() > maxMessage)
                    peer->abort();
            });
            connect(peer, &QLocalSocket::disconnected, this, [this, peer, buffer] {
                buffer->append(peer->readAll());
                if (const std::optional<QStringList> items = decode(*buffer))
                    post(*items);
                delete buffer;
                peer->deleteLater();
            });
        }
    });
    return true;
}

void SingleInstance::post(const QStringList& items)
{
    pending_ += items;
    flush();
}

void SingleInstance::setHandler(std::function<void(const QString&)> handler)
{
    handler_ = std::move(handler);
    flush();
}

void SingleInstance::flush()
{
    if (!handler_)
        return;
    while (!pending_.isEmpty())
        handler_(pending_.takeFirst());
}

} // namespace kol
