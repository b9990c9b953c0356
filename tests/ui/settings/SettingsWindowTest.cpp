// The settings window: its tabs in the router's order, the shown tab bound both ways to the
// router, the same content size on every tab, the pages given by other areas or the notice that
// they are not there yet, and an agent probe with the chosen socket at each showing.
#include "SettingsFixture.h"

#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/brand/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace kol;
using kol::test::SettingsFixture;
using kol::test::waitUntil;

namespace {

SettingsPageFactories editorOnly()
{
    SettingsPageFactories pages;
    pages.editor = [](QWidget* parent) {
        auto* page = new QLabel(QStringLiteral("page de l'éditeur"), parent);
        page->setObjectName(QStringLiteral("givenEditorPage"));
        return page;
    };
    return pages;
}

} // namespace

TEST(SettingsWindow, TabsFollowTheRouterBothWays)
{
    SettingsFixture f;
    SettingsWindow window(f.settings, f.history, f.router, editorOnly(), &f.agent);
    window.show();
    EXPECT_EQ(window.windowTitle(), "Réglages");
    EXPECT_EQ(window.tabLabels(), (QStringList{"Général", "Terminal", "SSH", "Éditeur", "Raccourcis",
                                               "Synchronisation", "Crédits"}));
    // A fresh router opens on the general page.
    EXPECT_EQ(window.tabs()->currentWidget()->objectName(), "generalSettings");

    const QHash<int, QString> pages = {{0, "sshSettings"},      {1, "terminalSettings"},
                                       {2, "givenEditorPage"},  {3, "shortcutsSettings"},
                                       {4, "generalSettings"},  {5, "settingsPageUnavailable"},
                                       {6, "settingsPageUnavailable"}};
    for (int number : SettingsRouter::pageOrder()) {
        SCOPED_TRACE(number);
        f.router.setTab(number);
        QApplication::processEvents();
        QWidget* shown = window.tabs()->currentWidget();
        EXPECT_EQ(shown->objectName(), pages.value(number));
        EXPECT_EQ(window.tabs()->size(), QSize(660, 640));
        if (number == 5 || number == 6)
            EXPECT_EQ(qobject_cast<QLabel*>(shown)->text(), "Cette page n'est pas encore disponible dans cette version.");
        test::saveScreenshot(&window, QStringLiteral("SettingsWindow-tab%1").arg(number));
    }

    // The user's click on "SSH", third from the left, writes its number.
    f.router.setTab(4);
    QTabBar* bar = window.tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    EXPECT_EQ(f.router.tab(), 0);
    EXPECT_EQ(window.tabs()->currentWidget()->objectName(), "sshSettings");
    // A number no tab has shows the last one, the credits.
    f.router.setTab(42);
    EXPECT_EQ(window.tabs()->currentIndex(), 6);
}

TEST(SettingsWindow, EachShowingProbesTheChosenAgent)
{
    SettingsFixture f;
    SettingsWindow window(f.settings, f.history, f.router, {}, &f.agent);
    struct Case {
        AgentSocketChoice choice;
        QString customPath;
        std::optional<QString> probed;
    };
    const QList<Case> cases = {
        {AgentSocketChoice::system, {}, std::nullopt},
        {AgentSocketChoice::bitwarden, {}, AppSettings::bitwardenSocketCandidates().first()},
        {AgentSocketChoice::custom, "~/agent.sock", QDir::homePath() + "/agent.sock"},
        {AgentSocketChoice::custom, "", std::nullopt},
    };
    qsizetype asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.choice).toStdString() + " " + c.customPath.toStdString());
        f.settings.setAgentSocket(c.choice);
        f.settings.setCustomAgentSocketPath(c.customPath);
        window.hide();
        window.show();
        ASSERT_TRUE(waitUntil([&] { return f.log->asked().size() == asked + 1; }, 10000));
        ++asked;
        EXPECT_EQ(f.log->asked().last(), c.probed);
    }
}

// Our windows open on the screen of the window they come from, wholly when they fit: centred on
// it, pushed back from the edges, and made smaller than the screen when they can be.
TEST(WindowPlacement, OnTheScreenOfTheWindowTheyComeFrom)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize room = area.size() - WindowPlacement::decorations;
    const struct {
        const char* what;
        QRect near;
        QSize size;
    } cases[] = {
        {"near the bottom right", QRect(area.right() - 160, area.bottom() - 90, 150, 80), QSize(500, 300)},
        {"near the top left", QRect(area.left(), area.top(), 100, 100), QSize(500, 300)},
        {"taller than the screen", QRect(area.left() + 100, area.top() + 200, 300, 200), QSize(400, area.height() + 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget near;
        near.setGeometry(c.near);
        near.show();
        QWidget window;
        window.resize(c.size);
        WindowPlacement::placeOnScreenOf(&window, &near);
        EXPECT_EQ(window.size(), c.size.boundedTo(room));
        const QRect frame(window.pos(), window.size() + WindowPlacement::decorations);
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "×" << frame.height();
    }

    // The settings window, asked from a window low on the screen.
    SettingsFixture f;
    QWidget low;
    low.setGeometry(area.left() + 50, area.bottom() - 120, 300, 100);
    low.show();
    SettingsWindow window(f.settings, f.history, f.router, {}, &f.agent, &low);
    window.present();
    const QRect frame(window.pos(), window.size() + WindowPlacement::decorations);
    EXPECT_TRUE(area.contains(frame.topLeft()));
    if (frame.height() <= area.height())
        EXPECT_LE(frame.bottom(), area.bottom()) << "the window's foot is below the screen's edge";
}

TEST(SettingsWindow, TabIconsStandOutInSombreAndClairChosenLive)
{
    SettingsFixture f;
    SettingsWindow window(f.settings, f.history, f.router, editorOnly(), &f.agent);
    window.show();
    QApplication::processEvents();
    QTabBar* bar = window.tabs()->tabBar();
    // How far each tab's icon stands out from the tab bar drawn behind it, in lightness.
    auto faded = [&] {
        QStringList names;
        const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            const int ground = image.pixelColor(tab.left() + 3, tab.top() + 3).lightness();
            int most = 0;
            // The icon sits in the left part of its tab, before the label.
            for (int y = tab.top(); y <= tab.bottom(); ++y)
                for (int x = tab.left(); x < tab.left() + 30 && x <= tab.right(); ++x)
                    most = std::max(most, std::abs(image.pixelColor(x, y).lightness() - ground));
            if (most <= 60)
                names << bar->tabText(i);
        }
        return names;
    };
    for (const InterfaceAppearance appearance : {InterfaceAppearance::dark, InterfaceAppearance::light, InterfaceAppearance::dark}) {
        SCOPED_TRACE(appearance == InterfaceAppearance::dark ? "Sombre" : "Clair");
        AppSettings::applyAppearance(appearance);
        QApplication::processEvents();
        EXPECT_EQ(faded(), QStringList()) << "tab icons fade into the tab bar";
    }
    test::saveScreenshot(&window, QStringLiteral("SettingsWindow-dark"));
    AppSettings::applyAppearance(InterfaceAppearance::system);
}
