// The home page from fixtures: which sections stand, the cards and their order, alerts at their
// thresholds, clicks and the session menu, and the pruning of measures each time it is shown.
#include "model/Json.h"
#include "model/SessionType.h"
#include "monitoring/LastMeasureStore.h"
#include "platform/Clock.h"
#include "support/Screenshot.h"
#include "ui/home/HomeView.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// A host whose data the tests write directly and whose actions are only logged, as text, in call
// order. Writing to stored, team or favourites announces nothing; only setFavoriteSessionIDs emits
// changed(). Q_OBJECT in a source file is why the .moc file is included at the end.
class FakeHomeHost : public HomeHost {
    Q_OBJECT
public:
    explicit FakeHomeHost(const QString& measuresPath = {}) : store(measuresPath) {}
    QList<Session> stored;
    QSet<QUuid> team;
    QStringList favourites;
    LastMeasureStore store;
    QStringList calls;

    QList<Session> sessions() const override { return stored; }
    QSet<QUuid> teamSessionIDs() const override { return team; }
    QStringList favoriteSessionIDs() const override { return favourites; }
    void setFavoriteSessionIDs(const QStringList& ids) override
    {
        favourites = ids;
        Q_EMIT changed();
    }
    // The store is a member, so it is const inside this const method, while the interface hands
    // out a pointer that can modify it.
    LastMeasureStore* lastMeasures() const override { return const_cast<LastMeasureStore*>(&store); }
    void openLocalTerminal() override { calls << QStringLiteral("openLocalTerminal"); }
    void newSession() override { calls << QStringLiteral("newSession"); }
    void importMobaXterm() override { calls << QStringLiteral("importMobaXterm"); }
    void importTermius() override { calls << QStringLiteral("importTermius"); }
    void importRDPFiles() override { calls << QStringLiteral("importRDPFiles"); }
    void open(const Session& s) override { calls << QStringLiteral("open ") + s.name; }
    void edit(const Session& s) override { calls << QStringLiteral("edit ") + s.name; }
};

// Sets up the shared clock and the host for each test, but not the page: a test fills the host
// first, then calls make().
struct HomeFixture : ::testing::Test {
    // Time stands still at this instant unless a test moves it, so the ages expected on the cards
    // are exact.
    ManualClock clock{QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate)};
    QTemporaryDir dir;
    std::unique_ptr<FakeHomeHost> host;
    std::unique_ptr<HomeView> view;

    void SetUp() override
    {
        Clock::setShared(&clock);
        host = std::make_unique<FakeHomeHost>(dir.path() + QStringLiteral("/last-measures.json"));
    }
    void TearDown() override
    {
        // The page goes first, while the host it points to and the clock still stand. The shared
        // pointer is then cleared because the clock dies with the fixture.
        view.reset();
        Clock::setShared(nullptr);
    }
    Session& add(const QString& name, std::optional<int> minutesAgo = std::nullopt, const QString& folder = {},
                 SessionType type = SessionType::ssh)
    {
        Session s;
        s.name = name;
        s.host = name + QStringLiteral(".example");
        s.type = type;
        s.folder = folder;
        // Without a value lastUsed stays unset, which keeps the session out of the resume section.
        // With 7, the session was last used at 11:53.
        if (minutesAgo)
            s.lastUsed = clock.now().addSecs(-60 * *minutesAgo);
        host->stored.append(s);
        return host->stored.last();
    }
    // Records straight into the host's store. An absent value stays absent rather than zero, and
    // the mount is set only along with a disk figure.
    void measure(const Session& s, std::optional<double> disk, std::optional<double> memory)
    {
        LastMeasure m;
        // Two hours before the clock, at 10:00; the alert card's age text relies on it.
        m.date = clock.now().addSecs(-2 * 3600);
        if (disk) {
            m.diskMount = QStringLiteral("/var");
            m.diskPercent = disk;
        }
        m.memoryPercent = memory;
        host->store.record(s.id, m);
    }
    void make()
    {
        view = std::make_unique<HomeView>(host.get());
        view->resize(1100, 760);
        view->show();
        // Lets the show and any queued refresh run before the test looks for widgets.
        QApplication::processEvents();
    }
};

} // namespace

TEST_F(HomeFixture, AnEmptyPageShowsOnlyItsText)
{
    make();
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("homeEmpty")));
    // A section that does not stand is a null pointer.
    EXPECT_FALSE(view->section("homeResume"));
    EXPECT_FALSE(view->section("homeFavorites"));
    EXPECT_FALSE(view->section("homeAlerts"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("homeBrandName"))->text(), QStringLiteral("Kolvenmark"));
    kol::test::saveScreenshot(view.get(), QStringLiteral("home-empty"));
}

TEST_F(HomeFixture, SectionsStandByWhatTheyHave)
{
    const Session& web = add(QStringLiteral("web"));
    host->favourites = {json::uuidText(web.id)};
    make();
    EXPECT_FALSE(view->section("homeResume"));
    EXPECT_EQ(view->cardTitles("homeFavorites"), QStringList{QStringLiteral("web")});
    EXPECT_FALSE(view->section("homeAlerts"));

    // Cleared without a changed() signal, so recording the measure is the only thing here that can
    // tell the page to refresh.
    host->favourites.clear();
    measure(web, 95, std::nullopt);
    QApplication::processEvents();
    // isVisibleTo looks at the hidden flags up to the page, not at whether the window is really on
    // screen.
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("homeFavoritesHint"))->isVisibleTo(view.get()));
    EXPECT_EQ(view->cardTitles("homeAlerts"), QStringList{QStringLiteral("web : disque /var plein à 95 %")});
}

TEST_F(HomeFixture, ThreeCardsFilledFromFixtures)
{
    // Ages of 7, 14, 21, 28 and 35 minutes: five candidates, of which only the three most recent
    // get a card.
    for (int i = 0; i < 5; ++i)
        add(QStringLiteral("serveur-%1").arg(i + 1), (i + 1) * 7, i == 0 ? QStringLiteral("Clients/Prod") : QString());
    // Names picked for the sort: a plain character comparison would put "B2" before "a" and "b10"
    // before "b2". The expected order ignores case and reads digits as numbers.
    const Session& b10 = add(QStringLiteral("b10"));
    const Session& b2 = add(QStringLiteral("B2"));
    const Session& a = add(QStringLiteral("a"));
    host->favourites = {json::uuidText(b10.id), json::uuidText(b2.id), json::uuidText(a.id)};
    // Just under both thresholds. Rounded, these would read 90 and 95, yet no alert is expected:
    // the raw value is compared, not the displayed one.
    measure(host->stored[0], 89.6, 94.9);
    // Just over for the disk, shown as 90 %, and exactly on the limit for memory, which counts as
    // reached.
    measure(host->stored[1], 90.4, 95.0);
    measure(b10, 97.2, std::nullopt);
    make();
    EXPECT_EQ(view->cardTitles("homeResume"), (QStringList{"serveur-1", "serveur-2", "serveur-3"}));
    EXPECT_EQ(view->cardTitles("homeFavorites"), (QStringList{"a", "B2", "b10"}));
    // Not sorted by percentage alone: the disk at 90 % stands before the memory at 95 %.
    EXPECT_EQ(view->cardTitles("homeAlerts"), (QStringList{"b10 : disque /var plein à 97 %", "serveur-2 : disque /var plein à 90 %",
                                                           "serveur-2 : mémoire utilisée à 95 %"}));
    // The resume card's second line: type and folder, or the type alone at the root.
    QList<QLabel*> details = view->section("homeResume")->findChildren<QLabel*>(QStringLiteral("cardDetail"));
    QStringList texts;
    for (QLabel* l : details)
        texts.append(l->text());
    EXPECT_TRUE(texts.contains(label(SessionType::ssh) + QStringLiteral(" · Clients/Prod")));
    // The list is searched for a whole text, so the longer line with the folder cannot satisfy
    // this check.
    EXPECT_TRUE(texts.contains(label(SessionType::ssh)));
    EXPECT_EQ(view->section("homeResume")->findChildren<QLabel*>(QStringLiteral("cardAge")).first()->text(), QStringLiteral("il y a 7 min"));
    EXPECT_EQ(view->section("homeAlerts")->findChildren<QLabel*>(QStringLiteral("cardDetail")).first()->text(),
              QStringLiteral("Vu à la dernière mesure, il y a 2 h"));
    kol::test::saveScreenshot(view.get(), QStringLiteral("home-three-cards"));
}

// The ages on the cards move on while the page stays open, also those read while it was hidden.
TEST_F(HomeFixture, AgesMoveOnWhileThePageStaysOpen)
{
    add(QStringLiteral("web"), 7);
    make();
    // Looks the label up anew at each call, since a refresh may replace the cards, and gives an
    // empty text when there is none.
    const auto age = [&] {
        const QList<QLabel*> ages = view->section("homeResume")->findChildren<QLabel*>(QStringLiteral("cardAge"));
        return ages.isEmpty() ? QString() : ages.first()->text();
    };
    ASSERT_EQ(age(), QStringLiteral("il y a 7 min"));
    auto* timer = view->findChild<QTimer*>(QStringLiteral("homeAgeTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());

    // The delays add up from one case to the next: 7 + 1 = 8 minutes, then 68, shown as 1 h, then
    // 188, shown as 3 h. Hours are rounded down.
    const struct {
        int minutesLater;
        bool hidden;
        QString expected;
    } cases[] = {{1, false, QStringLiteral("il y a 8 min")},
                 {60, false, QStringLiteral("il y a 1 h")},
                 {120, true, QStringLiteral("il y a 3 h")}};
    for (const auto& c : cases) {
        clock.set(clock.now().addSecs(60 * c.minutesLater));
        if (c.hidden)
            view->hide();
        // Fires the timer at once instead of waiting for its interval. The signal is private to
        // QTimer, so it goes through the meta-object.
        ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
        QApplication::processEvents();
        // The tick came while the page was hidden; the age has to be right once it is shown again.
        if (c.hidden) {
            view->show();
            QApplication::processEvents();
        }
        EXPECT_EQ(age(), c.expected) << c.minutesLater;
    }
}

TEST_F(HomeFixture, CardsOpenAlertsOfDeletedSessionsDoNothingAndTheMenuTogglesFavourites)
{
    // Copies, so both stay usable when host->stored changes below.
    const Session web = add(QStringLiteral("web"), 3);
    const Session db = add(QStringLiteral("db"));
    measure(db, 99, std::nullopt);
    make();
    QWidget* resume = view->section("homeResume")->findChild<QWidget*>(QStringLiteral("resumeCard"));
    QTest::mouseClick(resume, Qt::LeftButton);
    QWidget* alert = view->section("homeAlerts")->findChild<QWidget*>(QStringLiteral("alertCard"));
    EXPECT_EQ(alert->toolTip(), QStringLiteral("Ouvrir la session"));
    QTest::mouseClick(alert, Qt::LeftButton);
    EXPECT_EQ(host->calls, (QStringList{"open web", "open db"}));
    // No changed() is emitted, so the alert card remains. Its click has to find that the session
    // is gone, and the call count stays at two.
    host->stored.removeLast(); // db deleted while the page stands
    QTest::mouseClick(alert, Qt::LeftButton);
    EXPECT_EQ(host->calls.size(), 2);

    // Right click: edit, and "Ajouter aux favoris" then "Retirer des favoris".
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), resume->mapToGlobal(QPoint(5, 5)));
    // sendEvent returns once the event is handled, so the menu must open without blocking for the
    // lookup below to be reached.
    QApplication::sendEvent(resume, &event);
    QMenu* menu = view->findChild<QMenu*>(QStringLiteral("homeSessionMenu"));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Modifier la session…"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Ajouter aux favoris"));
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    EXPECT_EQ(host->favourites, QStringList{json::uuidText(web.id)});
    EXPECT_TRUE(host->calls.contains(QStringLiteral("edit web")));
    menu->close();
    QApplication::processEvents();
    // Changing the favourites emitted changed(), after which the page may have rebuilt its cards;
    // the earlier pointer is not reused.
    resume = view->section("homeResume")->findChild<QWidget*>(QStringLiteral("resumeCard"));
    QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(5, 5), resume->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(resume, &again);
    QMenu* second = nullptr;
    // The closed menu may still be a child of the page under the same name, so the second one is
    // told apart by address and visibility.
    for (QMenu* m : view->findChildren<QMenu*>(QStringLiteral("homeSessionMenu"))) {
        if (m != menu && m->isVisible())
            second = m;
    }
    ASSERT_TRUE(second);
    EXPECT_EQ(second->actions()[1]->text(), QStringLiteral("Retirer des favoris"));
    second->actions()[1]->trigger();
    EXPECT_TRUE(host->favourites.isEmpty());
}

TEST_F(HomeFixture, BigActionsAndTheImportMenu)
{
    make();
    QTest::mouseClick(view->findChild<QWidget*>(QStringLiteral("homeLocalTerminal")), Qt::LeftButton);
    QTest::mouseClick(view->findChild<QWidget*>(QStringLiteral("homeNewSession")), Qt::LeftButton);
    QTest::mouseClick(view->findChild<QWidget*>(QStringLiteral("homeImport")), Qt::LeftButton);
    QMenu* menu = view->findChild<QMenu*>(QStringLiteral("homeImportMenu"));
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* a : menu->actions())
        titles.append(a->text());
    EXPECT_EQ(titles, (QStringList{"MobaXterm…", "Termius…", "Fichiers RDP (.rdp, dossier, .zip)…"}));
    // Triggered in menu order, which fixes the order of the last three logged calls.
    for (QAction* a : menu->actions())
        a->trigger();
    EXPECT_EQ(host->calls, (QStringList{"openLocalTerminal", "newSession", "importMobaXterm", "importTermius", "importRDPFiles"}));
}

TEST_F(HomeFixture, ShowingThePagePrunesDeletedSessionsButKeepsTeamFolderSessions)
{
    const Session kept = add(QStringLiteral("kept"));
    // Neither this id nor the next is in host->stored; only the team set tells them apart.
    const QUuid deleted = QUuid::createUuid();
    const QUuid teamSession = QUuid::createUuid();
    measure(kept, 50, 50);
    LastMeasure m;
    m.date = clock.now();
    m.memoryPercent = 99;
    host->store.record(deleted, m);
    host->store.record(teamSession, m);
    // Must be set before make(), because showing the page is what prunes.
    host->team = {teamSession};
    make();
    // Reads the file from disk, so the pruning is checked as saved, not just in memory. If it
    // cannot be opened the result is empty and the two checks for kept sessions fail.
    const QByteArray file = [&] {
        QFile f(host->store.path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_TRUE(file.contains(json::uuidText(kept.id).toUtf8()));
    EXPECT_TRUE(file.contains(json::uuidText(teamSession).toUtf8())) << "a shared folder's session keeps its measure";
    EXPECT_FALSE(file.contains(json::uuidText(deleted).toUtf8()));
}

#include "HomeViewTest.moc"
