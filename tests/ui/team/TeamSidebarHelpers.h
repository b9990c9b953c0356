#pragma once
// A computer of the team tests: an application state with its team sharing on the shared in-memory
// relay and a hand-moved clock, the sessions sidebar with its team part, and scripted answers to
// every question the team views ask.

#include "app/AppState.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "team/TeamController.h"
#include "team/TeamControllerHelpers.h"
#include "team/TeamError.h"
#include "ui/main/AppHosts.h"
#include "ui/sessions/SessionsPanel.h"
#include "ui/sessions/SessionsTreeModel.h"
#include "ui/team/TeamAsks.h"
#include "ui/team/TeamSidebarSections.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QTreeView>
#include <deque>
#include <memory>

namespace kol::test {

struct Answers {
    std::deque<bool> confirms;       // empty: yes
    std::deque<std::optional<QString>> texts;
    std::optional<QString> heir;
    bool authorized = true;
    QStringList asked;   // the questions' first lines, in order
    QStringList alerts;  // the alerts' texts, in order

    TeamAsks asks()
    {
        TeamAsks a;
        a.confirm = [this](const QString& message, const QString&, const QString&) {
            asked.append(message);
            if (confirms.empty())
                return true;
            const bool answer = confirms.front();
            confirms.pop_front();
            return answer;
        };
        a.text = [this](const QString& title, const QString&, const QString&) -> std::optional<QString> {
            asked.append(title);
            if (texts.empty())
                return std::nullopt;
            auto answer = texts.front();
            texts.pop_front();
            return answer;
        };
        a.heir = [this](const QString& title, const std::function<QString(const QString&)>&,
                        const QList<std::pair<QString, QString>>&, const QString&, const QString&) {
            asked.append(title);
            return heir;
        };
        a.authorize = [this](const QString& reason, std::function<void(bool)> done) {
            asked.append(reason);
            done(authorized);
        };
        a.alert = [this](const std::exception& error) { alerts.append(TeamError::failure(error).message); };
        return a;
    }
};

struct Profile : TeamSide<Profile> {
    using BoxOf = std::function<std::shared_ptr<TeamStorage>(const TeamCrypto::RelayAddress&)>;
    ManualClock& clock;
    QTemporaryDir dir;
    ManualSyncTimers timers{clock};
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppSessionsHost> host;
    std::unique_ptr<SessionsPanel> panel;
    Answers answers;
    TeamSidebarSections* sections = nullptr;

    Profile(MemoryRelay& relay, ManualClock& clock)
        : Profile(clock, [&relay](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
              return relay.box(address.box);
          })
    {
    }
    // Over any relay: `boxOf` gives the storage of a box.
    Profile(ManualClock& clock, BoxOf boxOf) : clock(clock)
    {
        AppStateSetup setup = setupIn(dir);
        setup.launchContext = [] { return testLaunchContext(); };
        setup.clock = &clock;
        setup.teamTimers = &timers;
        setup.teamRelay = std::move(boxOf);
        state = std::make_unique<AppState>(setup);
        host = std::make_unique<AppSessionsHost>(*state, nullptr);
        makeSidebar();
    }
    // The sidebar as the application makes it at start: the team part built at once from what
    // team sharing holds, before any event loop runs. A sidebar made before is dropped.
    void makeSidebar()
    {
        auto made = std::make_unique<SessionsPanel>(*host, state->store(), state->settings());
        made->resize(320, 560);
        sections = new TeamSidebarSections(*state, *made, answers.asks(), made.get());
        host->setTeam(sections);
        panel = std::move(made);
    }
    ~Profile()
    {
        settle();
        panel.reset();
        host.reset();
        state.reset();
    }
    TeamController& team() { return state->team(); }
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            timers.fireDue();
            EXPECT_TRUE(waitUntil([&] { return !team().isWorking(); }, 60000));
        }
        QCoreApplication::processEvents();
    }
    TeamFolderState folder(const TeamSelection& selection) { return team().folder(selection).value_or(TeamFolderState{}); }
    QModelIndex row(const QString& tag) const { return panel->model()->indexOfTag(tag); }
};

inline Session sshSession(const QString& name, const QString& host = QStringLiteral("127.0.0.1"))
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.type = SessionType::ssh;
    s.host = host;
    s.port = 1;
    s.username = QStringLiteral("alice");
    return s;
}

} // namespace kol::test
