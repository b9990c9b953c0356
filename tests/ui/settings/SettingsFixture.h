#pragma once
// What a settings page test starts from: settings and command history in a folder of its own, a
// router of its own, and an agent probe that records the sockets it is asked about and answers
// with a prepared listing instead of running ssh-add.

#include "app/SettingsRouter.h"
#include "launch/AgentStatus.h"
#include "model/AppSettings.h"
#include "terminal/autocomplete/CommandHistory.h"

#include <QTemporaryDir>
#include <memory>
#include <mutex>

namespace kol::test {

// Filled from the probe's worker thread, read by the test.
struct ProbeLog {
    std::mutex lock;
    QList<std::optional<QString>> sockets;
    AgentStatus::Listing listing{1, {}};

    QList<std::optional<QString>> asked()
    {
        std::lock_guard guard(lock);
        return sockets;
    }
    void answer(const AgentStatus::Listing& next)
    {
        std::lock_guard guard(lock);
        listing = next;
    }
};

struct SettingsFixture {
    QTemporaryDir dir;
    AppSettings settings{dir.filePath(QStringLiteral("settings.conf"))};
    CommandHistory history{dir.path()};
    SettingsRouter router;
    std::shared_ptr<ProbeLog> log = std::make_shared<ProbeLog>();
    AgentStatus agent{fakeProbe()};

    AgentStatus::Probe fakeProbe()
    {
        AgentStatus::Probe probe;
        probe.configuredSocket = [] { return std::optional<QString>(); };
        probe.listKeys = [log = log](const std::optional<QString>& socket) {
            std::lock_guard guard(log->lock);
            log->sockets.append(socket);
            return log->listing;
        };
        return probe;
    }
};

} // namespace kol::test
