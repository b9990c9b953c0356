// The scanner's and the Wake-on-LAN windows: opened from the running main window (ribbon menu and
// palette), filled from listeners and pings on 127.0.0.1 only, and their screenshots.
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "tools/LoopbackListener.h"
#include "tools/UdpCatcher.h"
#include "app/AppState.h"
#include "model/AppSettings.h"
#include "model/SessionType.h"
#include "tools/PortProbe.h"
#include "ui/main/AppPaletteHost.h"
#include "ui/main/MainWindow.h"
#include "ui/palette/PaletteCatalogBuilder.h"
#include "ui/palette/PaletteCommandRunner.h"
#include "ui/ribbon/AppRibbonHost.h"
#include "ui/ribbon/RibbonBar.h"
#include "ui/ribbon/RibbonButton.h"
#include "ui/tools/NetworkScanView.h"
#include "ui/tools/WakeOnLANView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace kol;
using kol::test::setupIn;
using kol::test::waitUntil;

namespace {

// Flattens a menu into its entry texts in order. A separator becomes "—", so one list comparison
// checks the entries and also where the groups are split.
QStringList titles(const QMenu& menu)
{
    QStringList list;
    for (QAction* action : menu.actions())
        list << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return list;
}

// Gives the label's text only while it is really visible, which needs the root window to be shown
// as well. A missing label and a hidden one both give an empty string, so an empty result does not
// tell which of the two it was.
QString text(QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(name);
    return label && label->isVisible() ? label->text() : QString();
}

// Starts a scan of 127.0.0.1 on the given port text, never the window's default network.
void scanLoopback(NetworkScanView& view, const QString& ports)
{
    view.findChild<QLineEdit*>("scanTarget")->setText("127.0.0.1");
    view.setMode(NetworkScanRules::PortMode::custom);
    view.findChild<QLineEdit*>("scanCustomPorts")->setText(ports);
    // The click only starts the work: hosts arrive later, so callers wait on the scanner and the
    // table. The same button reads "Arrêter" during a scan, so this helper is for a view that is
    // idle.
    QTest::mouseClick(view.findChild<QPushButton*>("scanStartStop"), Qt::LeftButton);
}

// Turns a table row into strings that can be compared in one go. "?" stands for a cell without an
// item, which keeps it apart from an item whose text is empty.
QStringList rowTexts(QTableWidget* table, int row)
{
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column) {
        QTableWidgetItem* item = table->item(row, column);
        // Null is tested first because the next branches read the item. A cell holding a value
        // under UserRole is a yes/no column and is written as a mark; the others give their text.
        if (!item)
            cells << "?";
        else if (item->data(Qt::UserRole).isValid())
            cells << (item->data(Qt::UserRole).toBool() ? "✓" : "-");
        else
            cells << item->text();
    }
    return cells;
}

} // namespace

TEST(NetworkScanView, PortModesAndAPortError)
{
    // Declared first so that it is destroyed last, after the state and the view that were set up
    // on this folder.
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    NetworkScanView view(state);
    view.show();
    EXPECT_EQ(view.size(), QSize(900, 560));
    // The window proposes a target by itself. The test checks only that there is one, since its
    // value depends on the machine's network.
    EXPECT_FALSE(view.findChild<QLineEdit*>("scanTarget")->text().isEmpty());
    EXPECT_EQ(text(&view, "scanPortsDescription"), "22, 23, 21, 513, 3389, 5900, 80, 443");
    EXPECT_TRUE(view.findChild<QLabel*>("scanEmpty")->isVisible());
    // The mode buttons are found by a number in their object name: 1 shows the common ports, 2
    // shows the custom port field.
    view.findChild<QAbstractButton*>("scanPortMode1")->click();
    // The 41 common ports take two lines at most; the whole list is in the tooltip.
    auto* description = view.findChild<QLabel*>("scanPortsDescription");
    EXPECT_TRUE(description->toolTip().startsWith("21, 22, 23, 25, 53"));
    EXPECT_TRUE(description->toolTip().endsWith("9090, 27017"));
    // One line break at most means two lines at most.
    EXPECT_LE(description->text().count('\n'), 1);
    EXPECT_TRUE(description->text().startsWith("21, 22, 23, 25, 53"));
    EXPECT_FALSE(test::saveScreenshot(&view, "network-scan-common-ports").isEmpty());

    // A valid loopback target leaves the ports as the one thing to refuse, and keeps a scan
    // started by mistake on this machine.
    view.findChild<QLineEdit*>("scanTarget")->setText("127.0.0.1");
    view.findChild<QAbstractButton*>("scanPortMode2")->click();
    EXPECT_TRUE(view.findChild<QLineEdit*>("scanCustomPorts")->isVisible());
    view.findChild<QLineEdit*>("scanCustomPorts")->setText("x");
    // Return in the port field starts the scan just as the button does, so the bad text is checked
    // here without a click.
    QTest::keyClick(view.findChild<QLineEdit*>("scanCustomPorts"), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return !text(&view, "scanError").isEmpty(); }, 5000));
    EXPECT_EQ(text(&view, "scanError"),
              "« x » n'est pas un port ou une plage de ports valide : de 1 à 65535, par exemple 22,80,8000-8010.");
    EXPECT_FALSE(view.scanner().isRunning());
    EXPECT_FALSE(test::saveScreenshot(&view, "network-scan-port-error").isEmpty());

    // A port beyond the last one is told as a port, not as an address.
    view.findChild<QLineEdit*>("scanCustomPorts")->setText("22,70000");
    view.start();
    // The error about "x" may still be on screen, so the wait is for the start of the new
    // sentence. Waiting for any non-empty error could end at once on the old one. The message
    // quotes 70000 alone, not the whole "22,70000".
    EXPECT_TRUE(waitUntil([&] { return text(&view, "scanError").startsWith("« 70000 »"); }, 5000));
    EXPECT_EQ(text(&view, "scanError"),
              "« 70000 » n'est pas un port ou une plage de ports valide : de 1 à 65535, par exemple 22,80,8000-8010.");

    // A name with spaces is one mistyped name: refused before anything is looked up.
    view.findChild<QLineEdit*>("scanTarget")->setText("serveur avec espaces");
    view.findChild<QLineEdit*>("scanCustomPorts")->setText("22");
    view.start();
    EXPECT_TRUE(waitUntil([&] { return text(&view, "scanError").startsWith("« serveur avec espaces »"); }, 5000));
    EXPECT_EQ(text(&view, "scanError"), "« serveur avec espaces » : un nom de machine ne contient pas d'espace. Séparez "
                                        "plusieurs cibles par des virgules.");
    EXPECT_FALSE(view.scanner().isRunning());
    EXPECT_FALSE(test::saveScreenshot(&view, "network-scan-spaced-name").isEmpty());

    // A /19 leaves 32 - 19 = 13 bits for addresses, and 2^13 = 8192. The message gives that count
    // and no scan starts.
    view.findChild<QLineEdit*>("scanTarget")->setText("10.0.0.0/19");
    view.findChild<QLineEdit*>("scanCustomPorts")->setText("22");
    view.start();
    EXPECT_TRUE(waitUntil([&] { return text(&view, "scanError").startsWith("8192 adresses"); }, 5000));
    EXPECT_FALSE(view.scanner().isRunning());
}

// Follows a scan from its results to opening a session: the cells of each row, the context menu,
// then Return and double-click. The probe and the name lookup are passed in, so which ports are
// open is decided by the test and not by the machine.
TEST(NetworkScanView, FoundHostsTheirColumnsMenusAndOpening)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    // Set before the scan so that the SSH session opened at the end can be checked for this user.
    state.settings().setDefaultUsername("admin");
    const QSet<QString> open{"127.0.0.1:22", "127.0.0.1:80", "127.0.0.1:3306", "127.0.0.2:8080", "127.0.0.3:443",
                             "127.0.0.3:80"};
    // Names from the hosts file only: no other loopback address is asked of a name server.
    NetworkScanView view(
        state, nullptr, [&](const QString& host, uint16_t port) { return open.contains(host + ':' + QString::number(port)); },
        [](const QString& address) { return address == "127.0.0.1" ? PortProbe::reverseName(address) : QString(); });
    QList<Session> opened;
    // Records the session instead of connecting, so each opening below can be counted and
    // inspected.
    view.openSession = [&](const Session& session) { opened.append(session); };
    view.show();
    view.findChild<QLineEdit*>("scanTarget")->setText("127.0.0.1-4");
    view.setMode(NetworkScanRules::PortMode::common);
    view.start();
    ASSERT_TRUE(waitUntil([&] { return !view.scanner().isRunning() && view.table()->rowCount() == 3; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return text(&view, "scanProgressText").startsWith("Terminé"); }, 5000));
    EXPECT_EQ(text(&view, "scanProgressText"), "Terminé - 3 hôte(s) avec au moins un port ouvert");
    QTableWidget* table = view.table();
    // After the address and the name come six yes/no columns, then the remaining ports. Port 22
    // ticks the first mark and 80 the sixth; 3306 has no column of its own and is written at the
    // end with its service name.
    EXPECT_EQ(rowTexts(table, 0), (QStringList{"127.0.0.1", "localhost", "✓", "-", "-", "-", "-", "✓", "3306 (mysql)"}));
    // Port 8080 ticks the same column as 80 and is therefore not repeated in the last one, which
    // stays empty.
    EXPECT_EQ(rowTexts(table, 1).mid(2), (QStringList{"-", "-", "-", "-", "-", "✓", ""}));
    EXPECT_EQ(table->item(0, table->columnCount() - 1)->toolTip(), "3306 (mysql)");
    EXPECT_TRUE(table->item(1, table->columnCount() - 1)->toolTip().isEmpty());
    EXPECT_FALSE(test::saveScreenshot(&view, "network-scan-hosts").isEmpty());

    QMenu menu;
    // 22 gives the SSH entry and 80 the browser entry. 3306 adds nothing to the menu.
    view.fillContextMenu(menu, "127.0.0.1");
    EXPECT_EQ(titles(menu), (QStringList{"Ouvrir en " + label(SessionType::ssh), "Ouvrir en " + label(SessionType::browser),
                                         "—", "Copier l'adresse"}));
    QMenu only8080;
    view.fillContextMenu(only8080, "127.0.0.2");
    // 8080 ticks a column but has no opener, so what remains is the separator and the copy entry.
    EXPECT_EQ(titles(only8080), (QStringList{"—", "Copier l'adresse"}));
    // The copy entry is last whatever openers come before it.
    only8080.actions().last()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "127.0.0.2");
    QMenu web;
    view.fillContextMenu(web, "127.0.0.3");
    // With both 443 and 80 open the first entry takes HTTPS: the host carries the scheme and the
    // port is 443.
    web.actions().first()->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].type, SessionType::browser);
    EXPECT_EQ(opened[0].host, "https://127.0.0.3");
    EXPECT_EQ(opened[0].port, 443);
    // Emptied after each opening, so that the next size check counts one opening and not the sum.
    opened.clear();

    // Return on a row is its primary action: a host without opener does nothing (and the scan is
    // not started again).
    view.show();
    // Return must reach the table. In a field it would start a scan, as ClosingStopsTheScan relies
    // on.
    table->setFocus();
    table->selectRow(1);
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(view.scanner().isRunning());
    EXPECT_TRUE(view.isVisible());
    table->selectRow(0);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].type, SessionType::ssh);
    opened.clear();
    view.show();

    // A double-click opens the first opener: SSH on 22, with the settings' user, and closes the
    // window.
    const QRect cell = table->visualItemRect(table->item(0, 0));
    // visualItemRect gives viewport coordinates, so both events go to the viewport and not to the
    // table. The single click comes first, as it does with a real mouse.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].type, SessionType::ssh);
    EXPECT_EQ(opened[0].host, "127.0.0.1");
    EXPECT_EQ(opened[0].port, 22);
    EXPECT_EQ(opened[0].username, "admin");
    EXPECT_TRUE(opened[0].name.isEmpty());
    EXPECT_FALSE(view.isVisible());
}

TEST(NetworkScanView, ClosingStopsTheScan)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    // A probe that lasts until the test lets it go, so the scan is surely still running.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        // Written under the mutex and read by the wait's predicate, so a probe that arrives after
        // the release sees true and does not wait.
        bool open = false;
    };
    // Shared because the probe's lambda keeps its own reference: a probe still inside the wait
    // when the test function returns has a live mutex and condition variable.
    auto gate = std::make_shared<Gate>();
    NetworkScanView view(state, nullptr, [gate](const QString&, uint16_t) {
        std::unique_lock lock(gate->mutex);
        // The time limit frees the probe even if a failed assertion leaves the test before the
        // gate is opened.
        gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->open; });
        return false;
    });
    view.show();
    view.findChild<QLineEdit*>("scanTarget")->setText("127.0.0.1");
    view.setMode(NetworkScanRules::PortMode::custom);
    // One address and one port make a single probe, which the closed gate then holds.
    view.findChild<QLineEdit*>("scanCustomPorts")->setText("7");
    // Return in a field starts the scan, and only starts it.
    QTest::keyClick(view.findChild<QLineEdit*>("scanTarget"), Qt::Key_Return);
    ASSERT_TRUE(view.scanner().isRunning());
    EXPECT_TRUE(waitUntil([&] { return view.findChild<QPushButton*>("scanStartStop")->text() == "Arrêter"; }, 5000));
    // Checked again once events have been handled: a Return that also pressed the start/stop
    // button would have ended the scan by now.
    EXPECT_TRUE(view.scanner().isRunning());
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
    // Read before the gate is opened, so the scanner has to report itself stopped without the test
    // letting its probe go.
    EXPECT_FALSE(view.scanner().isRunning());
    {
        // The flag changes under the lock, so a probe between testing it and falling asleep cannot
        // miss the notification that follows.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->cv.notify_all();
}

// Takes one machine through its whole life in the window: typed into the form, stored, woken, seen
// answering and removed. The packet goes to a local UDP socket, so its size can be checked.
TEST(WakeOnLANView, AddingHintsWakingAndTheAnswer)
{
    QTemporaryDir dir;
    test::UdpCatcher catcher;
    WakeOnLANView view(dir.path());
    // The wake packets go to the catcher's port, where the test can read them back.
    view.controller().setPort(catcher.port());
    // Replaces the destinations used by default, which keeps the packets on loopback instead of
    // broadcasting them on the real network.
    view.controller().setDefaultDestinations([] { return QStringList{"127.0.0.1"}; });
    view.show();
    EXPECT_EQ(view.size(), QSize(620, 560));
    EXPECT_TRUE(view.findChild<QLabel*>("wakeEmpty")->isVisible());
    EXPECT_FALSE(test::saveScreenshot(&view, "wake-on-lan-empty").isEmpty());

    auto* add = view.findChild<QPushButton*>("wakeAdd");
    auto* mac = view.findChild<QLineEdit*>("wakeMac");
    EXPECT_FALSE(add->isEnabled());
    // Five of the six pairs: the address is started but incomplete, so the hint shows. The next
    // keys complete it, which hides the hint and enables the button.
    QTest::keyClicks(mac, "3C-7C-3F-12-AB");
    EXPECT_TRUE(view.findChild<QLabel*>("wakeMacHint")->isVisible());
    QTest::keyClicks(mac, "-CD");
    EXPECT_FALSE(view.findChild<QLabel*>("wakeMacHint")->isVisible());
    EXPECT_TRUE(add->isEnabled());
    auto* broadcast = view.findChild<QLineEdit*>("wakeBroadcast");
    broadcast->setText("192.168.20.255 ");
    // A refused broadcast text disables the button even while the options are closed. Its hint is
    // hidden with them and appears once they are opened.
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(view.findChild<QLabel*>("wakeBroadcastHint")->isVisible()); // Options closed
    view.findChild<QToolButton*>("wakeOptions")->click();
    EXPECT_TRUE(view.findChild<QLabel*>("wakeBroadcastHint")->isVisible());
    EXPECT_FALSE(test::saveScreenshot(&view, "wake-on-lan-form-hints").isEmpty());
    QTest::keyClick(mac, Qt::Key_Return); // no default button: Return adds nothing
    EXPECT_TRUE(view.store().targets().isEmpty());
    EXPECT_TRUE(view.isVisible());

    broadcast->setText("127.0.0.1");
    view.findChild<QLineEdit*>("wakeHost")->setText("127.0.0.1");
    view.findChild<QLineEdit*>("wakeName")->setText("Poste de test");
    add->click();
    ASSERT_EQ(view.store().targets().size(), 1);
    // The address was typed in capitals with dashes; it is stored in lower case with colons.
    EXPECT_EQ(view.store().targets()[0].mac, "3c:7c:3f:12:ab:cd");
    EXPECT_TRUE(mac->text().isEmpty());
    EXPECT_TRUE(view.findChild<QListWidget*>("wakeMachines")->isVisible());
    EXPECT_EQ(text(&view, "wakeRowName"), "Poste de test");
    EXPECT_EQ(text(&view, "wakeRowStatus"), "3c:7c:3f:12:ab:cd");

    // The follow-up pings 127.0.0.1, which answers.
    view.findChild<QPushButton*>("wakeRowWake")->click();
    ASSERT_TRUE(waitUntil([&] { return !text(&view, "wakeMessage").isEmpty(); }, 5000));
    // A magic packet is 6 bytes of FF followed by the 6-byte address 16 times: 6 + 16 × 6 = 102.
    EXPECT_EQ(catcher.receive().size(), 102);
    ASSERT_TRUE(waitUntil([&] { return text(&view, "wakeRowStatus").endsWith("la machine répond"); }, 20000))
        << text(&view, "wakeRowStatus").toStdString() << " / " << text(&view, "wakeMessage").toStdString();
    EXPECT_EQ(text(&view, "wakeMessage"), "Poste de test répond : elle est démarrée.");
    EXPECT_FALSE(test::saveScreenshot(&view, "wake-on-lan-answered").isEmpty());

    view.findChild<QToolButton*>("wakeRowRemove")->click();
    // That was the only machine, so the empty label comes back once the row is gone.
    ASSERT_TRUE(waitUntil([&] { return view.findChild<QLabel*>("wakeEmpty")->isVisible(); }, 5000));
    EXPECT_TRUE(view.store().targets().isEmpty());
}

TEST(NetworkToolsMainWindow, RibbonAndPaletteOpenBothWindows)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    // Two ports that accept connections. With the refused one below, the scan sees both outcomes
    // on a single host.
    test::LoopbackListener a;
    test::LoopbackListener b;
    const uint16_t refused = test::closedLoopbackPort();

    RibbonButton* tools = window.findChild<RibbonBar*>()->button("Outils");
    ASSERT_NE(tools, nullptr);
    tools->click();
    ASSERT_TRUE(waitUntil([&] { return tools->openMenu() != nullptr; }, 5000));
    QAction* scan = nullptr;
    for (QAction* action : tools->openMenu()->actions())
        if (action->text() == "Scanner réseau…")
            scan = action;
    ASSERT_NE(scan, nullptr);
    // The action is kept and triggered after its menu is closed, so no popup is left over the
    // window that opens.
    tools->openMenu()->close();
    scan->trigger();
    NetworkScanView* view = nullptr;
    // The lambda assigns the pointer on each attempt, so it is set when the wait succeeds. The
    // window is searched for among the main window's children.
    ASSERT_TRUE(waitUntil([&] { return (view = window.findChild<NetworkScanView*>()) && view->isVisible(); }, 5000));
    EXPECT_FALSE(state.alert().has_value());
    scanLoopback(*view, QStringLiteral("%1,%2,%3").arg(a.port()).arg(refused).arg(b.port()));
    ASSERT_TRUE(waitUntil([&] { return !view->scanner().isRunning() && view->table()->rowCount() == 1; }, 30000));
    // The name may be filled in after the row appears, so it has its own wait.
    ASSERT_TRUE(waitUntil([&] { return view->table()->item(0, 1)->text() == "localhost"; }, 30000));
    // One address times three ports makes three probes. The refused port counts as done like the
    // open ones.
    EXPECT_EQ(view->scanner().done(), 3);
    EXPECT_EQ(view->scanner().done(), view->scanner().total());
    QStringList ports{QString::number(a.port()), QString::number(b.port())};
    // The system picks the listeners' ports, so either may be the lower. They are sorted as
    // numbers because as text "10000" would come before "9000".
    std::sort(ports.begin(), ports.end(), [](const QString& x, const QString& y) { return x.toInt() < y.toInt(); });
    EXPECT_EQ(view->table()->item(0, view->table()->columnCount() - 1)->text(), ports.join(", "));
    EXPECT_FALSE(test::saveScreenshot(view, "network-scan-loopback").isEmpty());
    view->findChild<QPushButton*>("scanClose")->click();
    // The state must forget the window and the widget must be gone too: a leftover child would
    // satisfy the search for a new one further down.
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::scanner) && !window.findChild<NetworkScanView*>(); }, 5000));

    // The palette's entry reaches the Wake-on-LAN window the same way.
    AppRibbonHost ribbon(state);
    // Built on the same state as the main window, which is how an entry run here opens its window
    // there.
    AppPaletteHost host(state, &ribbon);
    // Without this flag the test would pass when the catalog has no such entry, since the loop
    // body would simply not run.
    bool ran = false;
    for (const PaletteItem& item : PaletteCatalogBuilder::catalog(host).actions) {
        if (item.id == "tool:wol") {
            PaletteCommandRunner::run(host, item, false);
            ran = true;
        }
    }
    ASSERT_TRUE(ran);
    WakeOnLANView* wake = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (wake = window.findChild<WakeOnLANView*>()) && wake->isVisible(); }, 5000));
    EXPECT_FALSE(state.alert().has_value());
    EXPECT_FALSE(test::saveScreenshot(&window, "network-tools-wake-on-lan-in-window").isEmpty());
    QTest::keyClick(wake, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::wakeOnLAN); }, 5000));

    // And a pinned tool.
    state.settings().setPinnedTools({"scanner"});
    // The button has to appear in a window that is already running, without it being built again.
    // Its object name ends with the tool's id.
    RibbonButton* pinned = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (pinned = window.findChild<RibbonButton*>("pinnedTool.scanner")) != nullptr; }, 5000));
    pinned->click();
    // The pointer still holds the address of the closed window; the lambda overwrites it before it
    // is read.
    ASSERT_TRUE(waitUntil([&] { return (view = window.findChild<NetworkScanView*>()) && view->isVisible(); }, 5000));
    QTest::keyClick(view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::scanner); }, 5000));
}
