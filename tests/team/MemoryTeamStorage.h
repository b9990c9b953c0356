#pragma once
// A team box in memory for vault tests: files by name, listed in name order, with a log of every call
// ("list", "read <name>", "write <name>", "remove <name>") and faults: the n-th call failing, files
// listed but gone before their read, and files whose reads give other bytes (a replaying relay).

#include "relay/RelayError.h"
#include "relay/TeamStorage.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>
#include <mutex>

namespace kol::test {

class MemoryTeamStorage final : public TeamStorage {
public:
    QMap<QString, QByteArray> files;
    QMap<QString, QByteArray> everWritten;  // last bytes written under each name, removed or not
    QStringList calls;
    int failAtCall = 0;          // 1-based; 0 never
    QSet<QString> goneOnRead;    // listed, then not found when read
    QMap<QString, QByteArray> replayed;  // read gives these bytes instead
    std::function<void(const QString& call)> beforeCall;

    QList<SyncRemoteFile> listFiles(std::stop_token = {}) override
    {
        step(QStringLiteral("list"));
        QList<SyncRemoteFile> listed;
        for (auto it = files.begin(); it != files.end(); ++it)
            listed.append(SyncRemoteFile{it.key(), it.value().size(), std::nullopt});
        return listed;
    }
    QByteArray read(const QString& name, std::stop_token = {}) override
    {
        step(QStringLiteral("read ") + name);
        if (goneOnRead.contains(name) || !files.contains(name))
            throw RelayError(RelayError::Kind::notFound);
        return replayed.value(name, files.value(name));
    }
    void write(const QByteArray& data, const QString& name, std::stop_token = {}) override
    {
        step(QStringLiteral("write ") + name);
        files.insert(name, data);
        everWritten.insert(name, data);
    }
    void remove(const QString& name, std::stop_token = {}) override
    {
        step(QStringLiteral("remove ") + name);
        files.remove(name);
    }
    void maintain(std::stop_token = {}) override {}

    // The calls of one kind ("write", "remove"), names only, in order.
    QStringList callsOf(const QString& kind) const
    {
        QStringList names;
        for (const QString& call : calls)
            if (call.startsWith(kind + QLatin1Char(' ')))
                names.append(call.mid(kind.size() + 1));
        return names;
    }
    // Writes and removals only: the order in which a box changed.
    QStringList changes() const
    {
        QStringList out;
        for (const QString& call : calls)
            if (call.startsWith(QLatin1String("write ")) || call.startsWith(QLatin1String("remove ")))
                out.append(call);
        return out;
    }

private:
    void step(const QString& call)
    {
        if (beforeCall)
            beforeCall(call);
        calls.append(call);
        if (failAtCall > 0 && calls.size() == failAtCall)
            throw RelayError(RelayError::Kind::server);
    }
};

} // namespace kol::test
