// The home page over the real application state: favourites stored in the settings, the editor
// asked for a session, and the store's sessions shown.
#include "app/AppState.h"
#include "model/AppSettings.h"
#include "model/Json.h"
#include "model/SessionStore.h"
#include "monitoring/LastMeasureStore.h"
#include "ui/home/AppHomeHost.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

TEST(AppHomeHost, FavouritesEditorAndSessions)
{
    // Declared outside the inner block, so the folder outlives the state that keeps its settings
    // there.
    QTemporaryDir dir;
    AppStateSetup setup;
    setup.dataDirectory = dir.path();
    setup.settingsFile = dir.path() + QStringLiteral("/settings.conf");
    {
        AppState state(setup);
        LastMeasureStore measures(QString{});
        AppHomeHost host(state, &measures);
        int changes = 0;
        // The context-free lambda captures a local counter, declared after the host but used only
        // while the block runs.
        QObject::connect(&host, &HomeHost::changed, [&] { ++changes; });
        Session s;
        s.name = QStringLiteral("web");
        s.host = QStringLiteral("web.example");
        state.store().add({s});
        // At least one, because a single add may be announced more than once.
        EXPECT_GE(changes, 1);
        ASSERT_EQ(host.sessions().size(), 1);
        host.setFavoriteSessionIDs({json::uuidText(s.id)});
        EXPECT_EQ(state.settings().favoriteSessionIDs(), QStringList{json::uuidText(s.id)});
        host.edit(host.sessions().first());
        ASSERT_TRUE(state.editor().has_value());
        EXPECT_EQ(state.editor()->session.id, s.id);
        // Editing an existing session must not open the editor as if for a new one.
        EXPECT_FALSE(state.editor()->isNew);
        EXPECT_EQ(host.lastMeasures(), &measures);
    }
    // No event loop runs here, so objects released with deleteLater during the block's teardown
    // would stay pending. A null receiver covers every object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
