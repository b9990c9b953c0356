// The monitor bar: the level choice, the history chart's bars, the disk colours, the popover
// texts, and the bar itself in each state of a monitor fed with a recorded server's lines.
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/monitoring/AdaptiveLevels.h"
#include "ui/monitoring/CPUHistoryChart.h"
#include "ui/monitoring/DiskDetails.h"
#include "ui/monitoring/MonitorBar.h"

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace kol;
using Item = MonitorBar::Item;

// Widths run from the most detailed level to the most compact. Going back to more detail needs 24
// to spare, which stops the bar flickering between two levels; going down needs no spare. With 200
// available at level 1, 240 no longer fits and 180 is taken, although 180 + 24 = 204 would not
// fit.
TEST(AdaptiveLevels, Choose)
{
    const QList<double> w{300, 240, 180};
    const struct {
        QList<double> widths;
        double available;
        int current;
        int want;
    } cases[] = {
        {w, 0, 0, 0},        // nothing measured yet
        {{300, 0, 180}, 100, 1, 1}, // a level without a width yet
        {{}, 500, 2, 2},
        {w, 250, 2, 2},      // 240 fits, but not with 24 to spare
        {w, 264, 2, 1},
        {w, 299, 0, 1},      // less detail at once
        {w, 100, 0, 2},      // nothing fits: the most compact
        {w, 1000, 7, 0},     // current out of range
        {w, 200, 1, 2},      // current no longer fits
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdaptiveLevels::choose(c.widths, c.available, c.current, 24), c.want)
            << c.available << " from " << c.current;
}

// Each sample takes one unit of width, with the newest against the right edge.
TEST(CPUHistoryChart, BarsGrowInFromTheRight)
{
    EXPECT_TRUE(CPUHistoryChart::bars({}, 60, 20).isEmpty());
    // The last two samples are out of range on purpose: 150 must be cut to the full height, and -5
    // must still leave a bar one unit high.
    QList<double> ten(10, 50.0);
    ten[9] = 150;
    ten[8] = -5;
    const auto bars = CPUHistoryChart::bars(ten, 60, 20);
    ASSERT_EQ(bars.size(), 10);
    // Ten bars in a width of 60 start at 60 - 10 = 50, and the last one sits at 59.
    EXPECT_DOUBLE_EQ(bars[0].rect.x(), 50.0);
    EXPECT_DOUBLE_EQ(bars[9].rect.x(), 59.0);
    EXPECT_DOUBLE_EQ(bars[9].rect.height(), 20.0); // clamped to full height
    EXPECT_DOUBLE_EQ(bars[9].opacity, 1.0);
    EXPECT_DOUBLE_EQ(bars[8].rect.height(), 1.0);   // never invisible
    EXPECT_DOUBLE_EQ(bars[8].rect.bottom(), 20.0);
    EXPECT_DOUBLE_EQ(bars[0].opacity, 0.775);
    // Seventy samples do not fit in 60 units, so the result stops at 60 bars.
    EXPECT_EQ(CPUHistoryChart::bars(QList<double>(70, 1.0), 60, 20).size(), 60);

    QList<double> history;
    // Forty rising values, from 0 to 97.5, fill the right part of the chart and leave its left end
    // empty.
    for (int i = 0; i < 40; ++i)
        history.append(i * 2.5);
    CPUHistoryChart chart(history, nullptr, QSize(256, 72));
    chart.show();
    QApplication::processEvents();
    const QImage image = chart.grab().toImage();
    test::saveScreenshot(&chart, QStringLiteral("monitor-cpu-chart"));
    // The newest, busiest bar is drawn green at the right; the oldest slots stay empty.
    const QColor newest = image.pixelColor(image.width() - 3 * image.width() / 256, image.height() - 4);
    // The sampled point follows the scale of the screen: a grab 512 pixels wide for the 256 of the
    // chart is read at 512 - 6 = 506. Bounds on green, rather than an exact colour, leave room for
    // blending.
    EXPECT_GT(newest.green(), 150);
    EXPECT_LT(image.pixelColor(10, image.height() - 4).green(), 60);
}

TEST(DiskDetails, FillColoursAndWidths)
{
    // The total is the sum of both arguments, so with numbers adding up to 1000 the used part
    // reads directly as tenths of a percent: 846 is 84.6%.
    const auto disk = [](quint64 used, quint64 available) {
        return DiskUsage{QStringLiteral("/dev/x"), QStringLiteral("/"), used + available, used, available, false, false};
    };
    using Tone = DiskDetails::Tone;
    // Orange starts at exactly 60% and red at exactly 85%, both on the unrounded value. An empty
    // disk of size 0 counts as green, and passing false gives the dimmed tone even at 99%.
    EXPECT_EQ(DiskDetails::tone(disk(599, 401), true), Tone::green);
    EXPECT_EQ(DiskDetails::tone(disk(600, 400), true), Tone::orange);
    EXPECT_EQ(DiskDetails::tone(disk(846, 154), true), Tone::orange); // shows 85% but is below
    EXPECT_EQ(DiskDetails::tone(disk(850, 150), true), Tone::red);
    EXPECT_EQ(DiskDetails::tone(disk(0, 0), true), Tone::green);
    EXPECT_EQ(DiskDetails::tone(disk(990, 10), false), Tone::dimmed);
    // The alarm has the same limit as the red tone. The text is rounded but the limit is not, so a
    // disk can read 85% without raising it.
    EXPECT_FALSE(MonitorBar::isAlarming(disk(846, 154)));
    EXPECT_EQ(MonitorBar::percent(disk(846, 154).fill()), QStringLiteral("85%"));
    EXPECT_TRUE(MonitorBar::isAlarming(disk(850, 150)));
    // The full width is 80 and the smallest is 3: a disk at 0.1% would get 0.08 and is raised to 3
    // so that something shows.
    EXPECT_DOUBLE_EQ(DiskDetails::fillWidth(disk(0, 0)), 3.0);
    EXPECT_DOUBLE_EQ(DiskDetails::fillWidth(disk(1, 999)), 3.0);
    EXPECT_DOUBLE_EQ(DiskDetails::fillWidth(disk(500, 500)), 40.0);
    EXPECT_DOUBLE_EQ(DiskDetails::fillWidth(disk(1000, 0)), 80.0);
}

// Levels 0 and 1 hold the same items; what separates them here is the number of disks, 3 against
// 2. Level 2 gives up the remote user, and level 4 has also lost the uptime and the sessions.
TEST(MonitorBar, ItemsPerLevel)
{
    const QList<Item> all{Item::processor, Item::memory, Item::sending, Item::receiving,
                          Item::uptime,    Item::sessions, Item::remoteUser, Item::disks};
    EXPECT_EQ(MonitorBar::items(0, true, true), all);
    EXPECT_EQ(MonitorBar::items(1, true, true), all);
    EXPECT_EQ(MonitorBar::items(2, true, true), (QList<Item>{Item::processor, Item::memory, Item::sending,
                                                             Item::receiving, Item::uptime, Item::sessions, Item::disks}));
    EXPECT_EQ(MonitorBar::items(4, true, false),
              (QList<Item>{Item::processor, Item::memory, Item::sending, Item::receiving}));
    // A remote user that is not available is left out even at the most detailed level.
    EXPECT_FALSE(MonitorBar::items(0, false, true).contains(Item::remoteUser));
    EXPECT_EQ((QList<int>{MonitorBar::diskCount(0), MonitorBar::diskCount(1), MonitorBar::diskCount(2),
                          MonitorBar::diskCount(4)}),
              (QList<int>{3, 2, 1, 1}));
}

// One ServerStats is filled in step by step, so each check relies on the values set above it and
// their order matters.
TEST(MonitorBar, PopoverTexts)
{
    ServerStats s;
    EXPECT_EQ(MonitorBar::usersHelp(s), QStringLiteral("Aucun utilisateur connecté"));
    s.users = 3; // more sessions than rows read: still nobody listed
    EXPECT_EQ(MonitorBar::usersHelp(s), QStringLiteral("Aucun utilisateur connecté"));
    s.users = 1;
    s.loggedUsers = {{"alice", "pts/0", "09:12", QStringLiteral("10.0.0.5")}};
    EXPECT_EQ(MonitorBar::usersHelp(s), QStringLiteral("1 session ouverte\nalice  (pts/0)  depuis 10.0.0.5  \u00b7 09:12"));
    s.users = 2;
    // With no time and no origin, the line ends after the terminal name instead of leaving an
    // empty separator.
    s.loggedUsers.append({"bob", "tty1", "", std::nullopt});
    EXPECT_TRUE(MonitorBar::usersHelp(s).startsWith(QStringLiteral("2 sessions ouvertes\n")));
    EXPECT_TRUE(MonitorBar::usersHelp(s).endsWith(QStringLiteral("\nbob  (tty1)")));

    EXPECT_EQ(MonitorBar::uptimeHelp(s), QStringLiteral("Temps depuis le démarrage du serveur"));
    // Until a load is known, the uptime text stays on one line; then the three averages are added
    // with two decimals each.
    s.load = {0.5, 1.25, 2};
    EXPECT_EQ(MonitorBar::uptimeHelp(s),
              QStringLiteral("Temps depuis le démarrage du serveur\nCharge moyenne : 0.50  1.25  2.00"));

    // Both totals are still zero here: the share must come out as 0 % and not as a failed
    // division.
    EXPECT_EQ(MonitorBar::memoryHelp(s), QStringLiteral("Mémoire utilisée : 0 %\nPas de swap"));
    // 3 of 8 is 37.5%, which rounds up to 38.
    s.memUsedKB = 3;
    s.memTotalKB = 8;
    s.swapTotalKB = 2097152;
    s.swapUsedKB = 1048576;
    const QString help = MonitorBar::memoryHelp(s);
    EXPECT_TRUE(help.startsWith(QStringLiteral("Mémoire utilisée : 38 %\nSwap : "))) << help.toStdString();

    // A fixed locale keeps the decimal comma whatever the machine's settings are.
    const QLocale fr(QLocale::French, QLocale::France);
    EXPECT_EQ(MonitorBar::rateText(std::nullopt, fr), QStringLiteral("…"));
    // Rates come in as bytes and are shown as bits: 150,000,000 × 8 = 1.2 billion bits per second.
    EXPECT_EQ(MonitorBar::rateText(150000000.0, fr), QStringLiteral("1,20 Gb/s"));
    EXPECT_EQ(MonitorBar::percent(37.6), QStringLiteral("38%"));
}

namespace {

using Event = ServerStatsParser::Event;

// Memory, users and disks are the same in each sample; the arguments are the counters that grow
// from tick to tick. They are running totals, so a load or a rate comes from the difference
// between two samples.
RawSample sample(double uptime, quint64 cpuTotal, quint64 cpuIdle, quint64 rx)
{
    RawSample s;
    s.cpuTotal = cpuTotal;
    s.cpuIdle = cpuIdle;
    s.memTotalKB = 16 * 1048576;
    s.memAvailableKB = 6 * 1048576;
    s.swapTotalKB = 2 * 1048576;
    s.swapFreeKB = 1048576;
    s.load = {0.42, 0.5, 0.61};
    s.uptime = uptime;
    s.rxBytes = rx;
    s.txBytes = rx / 3;
    s.users = 2;
    s.loggedUsers = {{"alice", "pts/0", "2024-01-15 10:30", QStringLiteral("192.168.1.5")}, {"bob", "tty1", "", {}}};
    const auto disk = [](const char* device, const char* mount, quint64 used, quint64 available, bool ro = false) {
        return DiskUsage{QString::fromUtf8(device), QString::fromUtf8(mount), used + available, used, available, ro, false};
    };
    // The used shares are 40%, 90%, 70%, 10% and, for the read-only disc, 100%, listed out of
    // order so that sorting and filtering both show in the bar.
    s.disks = {disk("/dev/sda1", "/", 40000000, 60000000), disk("/dev/sda2", "/home", 90000000, 10000000),
               disk("/dev/sdb1", "/srv/données", 70000000, 30000000), disk("/dev/sdc1", "/var/backups", 10, 90),
               disk("/dev/sr0", "/media/cdrom", 700000, 0, true)};
    return s;
}

// A monitor showing what a Linux server printed over two ticks.
void feedRunning(ServerMonitor& monitor)
{
    // Two samples are the least that gives figures. Between them the processor counter grows by
    // 400 with 200 idle, a load of 50%, and 4,000,000 bytes arrive in 2 seconds, or 16 Mb/s.
    monitor.replay({Event::makeText(Event::Kind::host, QStringLiteral("web-01")),
                    Event::makeText(Event::Kind::user, QStringLiteral("deploy")),
                    Event::makeOS(QStringLiteral("debian"), QString(), QStringLiteral("Debian GNU/Linux 12 (bookworm)")),
                    Event::makeSample(sample(1036800, 1000, 800, 1000000)),
                    Event::makeSample(sample(1036802, 1400, 1000, 5000000))});
}

} // namespace

TEST(MonitorBar, LevelsFollowTheWidth)
{
    ServerMonitor monitor(false);
    feedRunning(monitor);
    ASSERT_EQ(monitor.state(), ServerMonitor::State::running());
    MonitorBar bar(monitor);
    bar.show();
    QList<int> levels;
    // The widths go from wide to narrow, so the level may stay or rise but not fall. Just the two
    // ends are pinned to a level; where the steps in between happen depends on the fonts of the
    // machine.
    for (int width : {1500, 1100, 950, 820, 500}) {
        bar.resize(width, bar.sizeHint().height());
        QApplication::processEvents();
        levels.append(bar.level());
        test::saveScreenshot(&bar, QStringLiteral("monitor-bar-%1").arg(width));
    }
    EXPECT_EQ(levels.first(), 0);
    EXPECT_EQ(levels.last(), 4);
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end())) << levels.size();
    // A new tick redraws the figures without going back to the most detailed level.
    monitor.replay({Event::makeSample(sample(1036804, 1800, 1100, 9000000))});
    // The new figures are laid out in the event loop, so the level is read after it has run.
    QApplication::processEvents();
    EXPECT_EQ(bar.level(), 4);
    // Wide again: the most detailed level comes back.
    bar.resize(1500, bar.height());
    QApplication::processEvents();
    EXPECT_EQ(bar.level(), 0);
    // The figures of earlier ticks are on their way out; the identity shown is the new one.
    QWidget* host = nullptr;
    // Several widgets can carry this name while old figures are being replaced, so the visible one
    // is picked.
    for (QWidget* w : bar.findChildren<QWidget*>(QStringLiteral("identity")))
        if (w->isVisible())
            host = w;
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->findChild<QLabel*>(QStringLiteral("logo"))); // Debian's, from the carried font
    // The fullest counted disks first, three of them at level 0; the read-only one never.
    QStringList shown;
    // Disk labels are recognised by the colon and space between mount point and figure.
    for (QLabel* label : bar.findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(QStringLiteral(": ")))
            shown.append(label->text());
    // /var/backups, at 10%, is the fourth counted disk and falls to the limit of three.
    EXPECT_EQ(shown, (QStringList{"/home: 90%", "/srv/données: 70%", "/: 40%"}));
}

namespace {

// Joins the texts in the order of the widget tree. Visibility is judged relative to the given
// widget, so what counts is whether a label is hidden inside it, not whether its window is on
// screen.
QString visibleText(const QWidget& bar)
{
    QStringList texts;
    for (QLabel* label : bar.findChildren<QLabel*>())
        if (label->isVisibleTo(&bar) && !label->text().isEmpty())
            texts.append(label->text());
    return texts.join(QLatin1Char('|'));
}

} // namespace

TEST(MonitorBar, StatesOtherThanRunning)
{
    ServerMonitor monitor(false);
    MonitorBar bar(monitor);
    bar.resize(900, bar.sizeHint().height());
    bar.show();
    QApplication::processEvents();
    EXPECT_EQ(visibleText(bar), QStringLiteral("Monitoring : connexion…"));
    test::saveScreenshot(&bar, QStringLiteral("monitor-bar-starting"));

    monitor.replay({Event::makeText(Event::Kind::unsupported, QStringLiteral("FreeBSD"))});
    QApplication::processEvents();
    EXPECT_EQ(visibleText(bar),
              QStringLiteral("Monitoring indisponible : il fonctionne sur Linux et macOS (ce serveur : FreeBSD)."));
    test::saveScreenshot(&bar, QStringLiteral("monitor-bar-unsupported"));

    // With no time allowed for the connection, the monitor gives up on the missing socket quickly
    // instead of holding up the test.
    ServerMonitor::Options quick;
    quick.masterWaitSeconds = 0;
    ServerMonitor failing(false, quick);
    MonitorBar failed(failing);
    failed.resize(900, failed.sizeHint().height());
    failed.show();
    failing.start(Session(), QStringLiteral("/nonexistent/socket"), {});
    // The failure is reported later from the event loop, not by start() itself, so it has to be
    // waited for.
    ASSERT_TRUE(test::waitUntil([&] { return failing.state().kind == ServerMonitor::State::Kind::failed; }, 20000));
    QApplication::processEvents();
    EXPECT_TRUE(visibleText(failed).endsWith(
        QStringLiteral("Monitoring arrêté : La connexion SSH n'a pas été établie à temps (authentification en attente ?).")))
        << visibleText(failed).toStdString();
    test::saveScreenshot(&failed, QStringLiteral("monitor-bar-failed"));
}

TEST(MonitorBar, RunningWithoutIdentityOrDisks)
{
    ServerMonitor monitor(false);
    RawSample bare;
    bare.memTotalKB = 1024;
    // A single sample has nothing to be compared with, so the processor figure stays an ellipsis.
    // No host, user or system event is sent either, which is why no identity widget may exist.
    monitor.replay({Event::makeSample(bare)});
    MonitorBar bar(monitor);
    bar.resize(1500, bar.sizeHint().height());
    bar.show();
    QApplication::processEvents();
    EXPECT_FALSE(bar.findChild<QWidget*>(QStringLiteral("identity")));
    const QString text = visibleText(bar);
    EXPECT_TRUE(text.startsWith(QStringLiteral("…|"))) << text.toStdString(); // no processor figure yet
    EXPECT_FALSE(text.contains(QStringLiteral(": ")));
}

TEST(DiskDetails, Screenshot)
{
    QList<DiskUsage> disks{{"/dev/sda1", "/", 100, 40, 60, false, false},
                           {"/dev/sda2", "/home", 100, 90, 10, false, false},
                           {"/dev/sr0", "/media/cdrom", 100, 100, 0, true, false},
                           {"tmpfs", "/tmp", 100, 5, 95, false, true},
                           {"/dev/sdb1", "/srv/un très long nom de partition qui ne tient pas", 100, 65, 35, false, false}};
    DiskDetails details(disks);
    details.show();
    QApplication::processEvents();
    const QString text = visibleText(details);
    // All five disks are counted in the title, but the list opens with /home at 90%: the read-only
    // disc is full and still does not come first.
    EXPECT_TRUE(text.startsWith(QStringLiteral("5 partitions|/home|90%"))) << text.toStdString();
    // Names are cut in the middle to their column; the whole name stays at hand.
    QStringList names;
    for (QLabel* label : details.findChildren<QLabel*>()) {
        // As the tooltip shows it: a name from the server is escaped, never read as markup.
        QTextDocument shown;
        // Rendering the tooltip back to plain text lets the check compare the name as a reader
        // sees it, whether or not the tooltip was written as markup.
        shown.setHtml(label->toolTip());
        names.append(Qt::mightBeRichText(label->toolTip()) ? shown.toPlainText() : label->toolTip());
    }
    EXPECT_TRUE(names.contains(QStringLiteral("/media/cdrom (lecture seule)")));
    // The end of the long name is missing from the label, which shows that it really was
    // shortened.
    EXPECT_FALSE(text.contains(QStringLiteral("qui ne tient pas")));
    test::saveScreenshot(&details, QStringLiteral("monitor-disk-details"));
}

TEST(MonitorBar, FiguresArrivingInAWideBarShowTheMostDetailedLevel)
{
    // The bar is on screen, connecting, when the first figures come: the levels appear at the
    // bar's width, not at some size they had before the layout placed them.
    ServerMonitor monitor(false);
    MonitorBar bar(monitor);
    bar.resize(1500, 30);
    bar.show();
    // The connecting state must be laid out before the figures arrive; feeding the monitor earlier
    // would skip the change this test is about.
    QApplication::processEvents();
    feedRunning(monitor);
    QApplication::processEvents();
    EXPECT_EQ(bar.level(), 0);
}
