// The monitor script's lines as the parser reads them, the statistics of two ticks, the disk
// classification and the French number formats.
#include "monitoring/ServerStatsParser.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace kol;
using Event = ServerStatsParser::Event;

namespace {

// Lines for which the parser returns no event are skipped, so the list holds only what was
// reported, in order. Splitting keeps empty parts: a text ending in a newline also feeds one empty
// line.
QList<Event> feedAll(ServerStatsParser& parser, const QString& text)
{
    QList<Event> events;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (auto event = parser.feed(line))
            events.append(*event);
    return events;
}

// The one sample of a tick made of `body`.
RawSample tick(const QString& body)
{
    // A new parser for each call, so nothing carries over from an earlier tick. The markers are
    // added here and the body must not bring its own. When no event comes, the expectation fails
    // and an empty sample is returned, as first() on an empty list is not allowed.
    ServerStatsParser parser;
    const QList<Event> events = feedAll(parser, QStringLiteral("@@TICK@@\n") + body + QStringLiteral("\n@@END@@"));
    EXPECT_EQ(events.size(), 1);
    return events.isEmpty() ? RawSample() : events.first().sample;
}

// Keeps the order of the disks, so comparing the result checks sorting as well as selection.
QStringList mounts(const QList<DiskUsage>& disks)
{
    QStringList out;
    for (const DiskUsage& d : disks)
        out.append(d.mount);
    return out;
}

// The total is the sum of both figures, so used 90 and available 10 make a disk of 100 that is 90%
// full. Both flags are off.
DiskUsage disk(const QString& mount, quint64 used, quint64 available)
{
    return DiskUsage{QStringLiteral("/dev/") + mount, mount, used + available, used, available, false, false};
}

} // namespace

TEST(ServerStatsParser, IdentityLinesAreReportedOnceEach)
{
    ServerStatsParser parser;
    // Ten lines give six events. Dropped are the repeated host, the empty host, the repeated
    // ubuntu line and the alpine line, which has no "|" fields. The Rocky line differs from the
    // ubuntu one before it and is therefore reported.
    const QList<Event> events = feedAll(parser, QStringLiteral(
        "@@HOST@@ web-01\n@@HOST@@ web-01\n@@HOST@@ \n@@USER@@ alice\n"
        "@@OS@@ ubuntu|debian|Ubuntu 22.04.4 LTS\n@@OS@@ ubuntu|debian|Ubuntu 22.04.4 LTS\n"
        "@@OS@@ Rocky|fedora  centos rhel|Rocky Linux | 9\n@@OS@@ alpine\n"
        "@@UNSUPPORTED@@  FreeBSD \n@@UNSUPPORTED@@ FreeBSD"));
    ASSERT_EQ(events.size(), 6);
    EXPECT_EQ(events[0], Event::makeText(Event::Kind::host, QStringLiteral("web-01")));
    EXPECT_EQ(events[1], Event::makeText(Event::Kind::user, QStringLiteral("alice")));
    EXPECT_EQ(events[2], Event::makeOS(QStringLiteral("ubuntu"), QStringLiteral("debian"),
                                       QStringLiteral("Ubuntu 22.04.4 LTS")));
    // like split at spaces before normalising; a "|" in the pretty name stays in it.
    EXPECT_EQ(events[3], Event::makeOS(QStringLiteral("rocky"), QStringLiteral("fedora centos rhel"),
                                       QStringLiteral("Rocky Linux | 9")));
    // The spaces around the name are trimmed, so both unsupported lines give equal events.
    EXPECT_EQ(events[4], Event::makeText(Event::Kind::unsupported, QStringLiteral("FreeBSD")));
    EXPECT_EQ(events[5], events[4]); // reported every time
}

TEST(ServerStatsParser, HostileIdentityIsCleanedAndShortened)
{
    ServerStatsParser parser;
    // The host begins with the escape sequence that sets a terminal's title, followed by 200
    // letters: the escape must go and the length must be capped.
    const QList<Event> events = feedAll(parser, QStringLiteral("@@HOST@@ \x1b]0;pwned\x07") + QString(200, QLatin1Char('h')) +
                                                    QStringLiteral("\n@@OS@@ Ub\u00fbntu/../x|d\u00e9bian;rm|") +
                                                    QString(300, QLatin1Char('p')));
    ASSERT_EQ(events.size(), 2);
    EXPECT_FALSE(events[0].text.contains(QChar(0x1b)));
    EXPECT_LE(events[0].text.size(), ServerStatsParser::maxHostLength);
    // Accented letters and dots survive lower-casing and cleaning, while "/" and ";" are removed
    // and the parts around them join up.
    EXPECT_EQ(events[1].id, QStringLiteral("ub\u00fbntu..x"));
    EXPECT_EQ(events[1].like, QStringLiteral("d\u00e9bianrm"));
    EXPECT_LE(events[1].pretty.size(), ServerStatsParser::maxPrettyLength);

    // Line separators inside a text make several lines: joined, they still keep the limit.
    ServerStatsParser again;
    const auto user = again.feed(QStringLiteral("@@USER@@ ") + QString(40, QLatin1Char('a')) + QChar(0x0b) +
                                 QString(40, QLatin1Char('b')) + QChar(0x2028) + QStringLiteral("c"));
    ASSERT_TRUE(user);
    EXPECT_LE(user->text.size(), ServerStatsParser::maxUserLength);
    EXPECT_FALSE(user->text.contains(QLatin1Char('\n')));
    EXPECT_TRUE(user->text.startsWith(QStringLiteral("aaaa")));
}

TEST(ServerStatsParser, LinuxTickCountersAndTwoTicksGiveCpuAndRates)
{
    const QString first = QStringLiteral(
        "cpu  100 5 50 1000 20 3 2 7 0 0\n"
        "cpu0 50 2 25 500 10 1 1 3 0 0\n"
        "MemTotal:        8000000 kB\nMemAvailable:    6000000 kB\nSwapTotal:       1000 kB\nSwapFree:        1500 kB\n"
        "\n@@LOAD@@ 0.50 0.25 x\n@@UP@@ 1000.00\n@@NET@@\n"
        "    lo: 999999 1 0 0 0 0 0 0 999999 1 0 0 0 0 0 0\n"
        "  eth0: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
        "  wlan0: 500 10 0 0 0 0 0 0 700 20 0 0 0 0 0 0\n"
        "docker0: 7 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\nbr-1a2b: 7 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n"
        "veth12ab: 7 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\nvirbr0: 7 1 0 0 0 0 0 0 7 1 0 0 0 0 0 0\n"
        "  short: 1 2 3\n"
        "\n@@USERS@@ 3");
    const RawSample a = tick(first);
    // 100 + 5 + 50 + 1000 + 20 + 3 + 2 = 1180. The cpu0 line must not be added, since the first
    // line already covers all cores. Idle counts the time waiting for disks too: 1000 + 20.
    EXPECT_EQ(a.cpuTotal, 1180u); // steal and guest left out
    EXPECT_EQ(a.cpuIdle, 1020u);
    EXPECT_EQ(a.memTotalKB, 8000000u);
    EXPECT_EQ(a.swapFreeKB, 1500u);
    // The unreadable third value is left out without losing the two before it.
    EXPECT_EQ(a.load, (QList<double>{0.5, 0.25}));
    // Only eth0 and wlan0 count: 1000 + 500 received and 2000 + 700 sent. Loopback, container and
    // bridge interfaces are skipped, and so is the line with too few columns.
    EXPECT_EQ(a.rxBytes, 1500u);
    EXPECT_EQ(a.txBytes, 2700u);
    EXPECT_EQ(a.users, 3);

    // Without an earlier sample there is nothing to subtract, so percentage and rates stay unset
    // rather than zero. Memory needs one sample only: 8000000 - 6000000.
    const ServerStats firstStats = ServerStats::from(a, std::nullopt);
    EXPECT_FALSE(firstStats.cpuPercent);
    EXPECT_FALSE(firstStats.rxPerSecond);
    EXPECT_EQ(firstStats.memUsedKB, 2000000u);
    // 1000 - 1500 would wrap around to a huge number in unsigned arithmetic, so the result stops
    // at zero.
    EXPECT_EQ(firstStats.swapUsedKB, 0u); // more free than total

    RawSample b = a;
    // Of 200 new units 150 are idle, which leaves 50 busy: 25%.
    b.cpuTotal += 200;
    b.cpuIdle += 150;
    // The time between samples comes from the server's uptime, here 2 seconds, so 4000 more bytes
    // give 2000 per second.
    b.uptime = 1002;
    b.rxBytes += 4000;
    b.txBytes -= 100; // a counter reset
    const ServerStats second = ServerStats::from(b, a);
    EXPECT_DOUBLE_EQ(*second.cpuPercent, 25.0);
    EXPECT_DOUBLE_EQ(*second.rxPerSecond, 2000.0);
    EXPECT_DOUBLE_EQ(*second.txPerSecond, 0.0);
}

TEST(ServerStats, CpuAndRateEdges)
{
    RawSample before;
    before.cpuTotal = 1000;
    before.cpuIdle = 800;
    before.uptime = 50;
    // The direct value is the percentage carried by the sample itself, and it wins over the
    // counters: in the fourth row these would give 0%, yet 250 is clamped to 100. For NaN the
    // result must be a real 0, as NaN would not compare equal.
    struct Case {
        quint64 total, idle;
        std::optional<double> direct;
        double uptime;
        std::optional<double> cpu;
        bool rates;
    } cases[] = {
        {1100, 800, {}, 52, 100.0, true},      // idle did not move
        {1000, 800, {}, 52, std::nullopt, true}, // nothing moved
        {900, 700, {}, 52, std::nullopt, true},  // counters went backwards
        {1100, 900, 250.0, 50.125, 100.0, false}, // direct value clamped; too short a time for rates
        {1100, 900, std::nan(""), 50.3, 0.0, true},
    };
    for (const Case& c : cases) {
        // The byte counters stay those of the earlier sample, so only the presence of a rate is
        // checked. Against an uptime of 50, a gap of 0.125 seconds is too short and 0.3 is enough.
        RawSample now = before;
        now.cpuTotal = c.total;
        now.cpuIdle = c.idle;
        now.cpuPercent = c.direct;
        now.uptime = c.uptime;
        const ServerStats stats = ServerStats::from(now, before);
        EXPECT_EQ(stats.cpuPercent, c.cpu) << c.total << " " << c.idle;
        EXPECT_EQ(stats.rxPerSecond.has_value(), c.rates) << c.uptime;
    }
}

TEST(ServerStatsParser, MalformedValuesAndStrayLines)
{
    ServerStatsParser parser;
    // The first tick holds only values that cannot be read, including a cpu line with too few
    // columns. Lines after its end are ignored, and a second end marker without an open tick
    // reports nothing.
    const QList<Event> events = feedAll(parser, QStringLiteral(
        "cpu 1 2 3 4 5 6 7\n"                              // before any tick: ignored
        "@@TICK@@\nMemAvailable: lots kB\nSwapTotal:\ncpu 1 2 3 4\n@@CPU@@ nan\n@@UP@@ soon\n@@USERS@@ many\n"
        "@@END@@\ncpu 9 9 9 9 9 9 9\nMemTotal: 5 kB\n@@END@@\n"
        "@@TICK@@\nMemTotal: 5 kB\n"                       // never ended: dropped by the next tick
        "@@TICK@@\n@@UP@@ 12.5\n@@END@@\n"
        "@@TICK@@\nMemTotal: 7 kB"));                       // cut off by the end of the connection
    ASSERT_EQ(events.size(), 2);
    // A value that cannot be read leaves its field at the default instead of spoiling the whole
    // tick.
    EXPECT_EQ(events[0].sample, RawSample());
    EXPECT_EQ(ServerStats::from(events[0].sample, std::nullopt).memUsedKB, 0u);
    // Comparing whole samples also shows that the MemTotal of the abandoned tick did not leak into
    // this one.
    RawSample expected;
    expected.uptime = 12.5;
    EXPECT_EQ(events[1].sample, expected);
}

TEST(ServerStatsParser, LinesBeyondTheTickLimitAreIgnored)
{
    ServerStatsParser parser;
    parser.feed(QStringLiteral("@@TICK@@"));
    // Empty lines count towards the limit, whereas the opening marker does not. One place is left
    // for the next line.
    for (int i = 0; i < ServerStatsParser::maxLinesPerTick - 1; ++i)
        parser.feed(QString());
    parser.feed(QStringLiteral("MemTotal: 10 kB"));   // line 5000: kept
    parser.feed(QStringLiteral("MemAvailable: 4 kB")); // line 5001: ignored
    // The end marker still works beyond the limit, so an overlong tick is reported with what was
    // kept.
    const auto event = parser.feed(QStringLiteral("@@END@@"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->sample.memTotalKB, 10u);
    EXPECT_EQ(event->sample.memAvailableKB, 0u);
}

TEST(ServerStatsParser, LinuxDisksAreFilteredAndClassified)
{
    const RawSample s = tick(QStringLiteral(
        "@@DF@@\n"
        "udev 4000 0 4000 0% /dev\ntmpfs 800 2 798 1% /run\n/dev/sda1 1000 600 400 60% /\n"
        "tmpfs 4000 0 4000 0% /dev/shm\n/dev/loop0 100 100 0 100% /snap/core/123\n"
        "/dev/sda2 2000 500 1500 25% /home\n/dev/sda3 0 0 0 - /empty\n/dev/sda1 1000 600 400 60% /bind\n"
        "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
        "/dev/sdb1 5000 4900 100 98% /mnt/my disk\n/dev/sr0 700 700 0 100% /media/cd\n"
        "/dev/sdc1 300 10 290 4% /srv/ro\n/dev/sdc1x 300 10 290 4% /run2\n/dev/sdd 1 a 1 1% /bad\n"
        "@@MOUNTS@@\next4 ro /srv/ro\niso9660 ro /media/cd\nbogus xx /x\nvfat rw /mnt/my\\040disk"));
    // Left out are memory file systems, the loop device, the disk of size zero, the second mount
    // of /dev/sda1, the header and the row with a letter for a number. /run2 stays although its
    // path begins like /run, and a mount point with a space is kept whole.
    EXPECT_EQ(mounts(s.disks),
              (QStringList{"/", "/home", "/mnt/my disk", "/media/cd", "/srv/ro", "/run2"}));
    // The mount section writes the space as \040. It has to be decoded, or the entry would not
    // match the path given in the disk section.
    EXPECT_EQ(s.mounts.value(QStringLiteral("/mnt/my disk")), (MountInfo{QStringLiteral("vfat"), false}));
    EXPECT_TRUE(s.disks[3].readOnly);  // iso9660 from the mount section
    EXPECT_TRUE(s.disks[4].readOnly);  // ext4 mounted read-only
    EXPECT_FALSE(s.disks[0].readOnly || s.disks[0].technical);
    // Read-only disks are not counted, and the rest is sorted by fullness: 98%, 60%, 25% and about
    // 3%. The details add the read-only ones after these, even the full /media/cd.
    EXPECT_EQ(mounts(ServerStats::countedDisks(s.disks)), (QStringList{"/mnt/my disk", "/", "/home", "/run2"}));
    EXPECT_EQ(mounts(ServerStats::disksForDetails(s.disks)),
              (QStringList{"/mnt/my disk", "/", "/home", "/run2", "/media/cd", "/srv/ro"}));
}

TEST(ServerStatsParser, ContainerAndDisklessRootsFallBackToTechnicalDisks)
{
    // There is no ordinary disk here, so the overlay root is kept, marked as technical, and
    // counted. The memory file systems next to it are still dropped.
    const RawSample container = tick(QStringLiteral(
        "@@DF@@\noverlay 1000 300 700 30% /\ntmpfs 64 0 64 0% /dev\nshm 64 0 64 0% /dev/shm\ntmpfs 500 1 499 1% /tmp\n"
        "@@MOUNTS@@\noverlay rw /"));
    ASSERT_EQ(container.disks.size(), 1);
    EXPECT_TRUE(container.disks[0].technical);
    EXPECT_EQ(mounts(ServerStats::countedDisks(container.disks)), QStringList{"/"});

    // The only real device is a read-only disc, which is listed but not counted. The root in
    // memory therefore has to stand in for the missing disk.
    const RawSample diskless = tick(QStringLiteral("@@DF@@\ntmpfs 1000 300 700 30% /\n/dev/sr0 10 10 0 100% /cd\n"
                                                   "@@MOUNTS@@\niso9660 ro /cd"));
    ASSERT_EQ(diskless.disks.size(), 2);
    EXPECT_TRUE(diskless.disks[0].technical);
    EXPECT_EQ(mounts(ServerStats::countedDisks(diskless.disks)), QStringList{"/"});
}

TEST(ServerStatsParser, DiskAndUserLimits)
{
    QString body = QStringLiteral("@@DF@@\n");
    // Each row has its own device, because a repeated device would be dropped before the limit
    // applied. The first disks are kept in the order read, so the last of the 14 to survive is
    // /m11.
    for (int i = 0; i < 14; ++i)
        body += QStringLiteral("/dev/d%1 100 1 99 1% /m%1\n").arg(i);
    body += QStringLiteral("@@WHO@@\n");
    for (int i = 0; i < 25; ++i)
        body += QStringLiteral("u%1 pts/%1 2024-01-15 10:30\n").arg(i);
    const RawSample s = tick(body);
    EXPECT_EQ(s.disks.size(), ServerStatsParser::maxDisks);
    EXPECT_EQ(s.disks.last().mount, QStringLiteral("/m11"));
    EXPECT_EQ(s.loggedUsers.size(), ServerStatsParser::maxUsers);
}

TEST(ServerStatsParser, MacSystemVolumesMerge)
{
    const RawSample s = tick(QStringLiteral(
        "@@DF@@\n/dev/disk3s1s1 971350180 10000000 600000000 2% /\n"
        "/dev/disk3s6 971350180 2097152 600000000 1% /System/Volumes/VM\n"
        "/dev/disk3s2 971350180 6000000 600000000 1% /System/Volumes/Preboot\n"
        "/dev/disk3s5 971350180 350000000 600000000 37% /System/Volumes/Data\n"
        "/dev/disk5s1 1000 900 100 90% /Volumes/Backup\n"));
    // The volumes of disk3 become one entry, which takes the device of the Data volume, where most
    // of the space is used, but keeps "/" as its mount. The disk under /Volumes is independent and
    // stays apart.
    ASSERT_EQ(s.disks.size(), 2);
    EXPECT_EQ(s.disks[0].device, QStringLiteral("/dev/disk3s5"));
    EXPECT_EQ(s.disks[0].mount, QStringLiteral("/"));
    EXPECT_EQ(s.disks[1].mount, QStringLiteral("/Volumes/Backup"));
}

TEST(ServerStatsParser, WhoRows)
{
    const RawSample s = tick(QStringLiteral(
        "@@WHO@@\nalice pts/0 2024-01-15 10:30 (192.168.1.5)\nbob console Jan 15 09:12\ncarol tty1\nlonely\n"
        "dave pts/2 2024-01-15 11:00 ()\n\x1b[31m pts/3 now\n")
        + QString(50, QLatin1Char('n')) + QStringLiteral(" pts/4 ") + QString(40, QLatin1Char('t')));
    // Seven rows give five users. A name without a terminal is dropped, while carol, who lacks
    // only the time, is kept with an empty one.
    ASSERT_EQ(s.loggedUsers.size(), 5);
    EXPECT_EQ(s.loggedUsers[0], (LoggedUser{"alice", "pts/0", "2024-01-15 10:30", QStringLiteral("192.168.1.5")}));
    EXPECT_EQ(s.loggedUsers[1], (LoggedUser{"bob", "console", "Jan 15 09:12", std::nullopt}));
    EXPECT_EQ(s.loggedUsers[2], (LoggedUser{"carol", "tty1", "", std::nullopt}));
    // Empty parentheses mean no origin, so the field is unset rather than an empty string.
    EXPECT_EQ(s.loggedUsers[3], (LoggedUser{"dave", "pts/2", "2024-01-15 11:00", std::nullopt}));
    // The escape-only name is dropped; the long one is shortened to its limits.
    EXPECT_EQ(s.loggedUsers[4].name.size(), LoggedUser::maxName);
    EXPECT_EQ(s.loggedUsers[4].since.size(), LoggedUser::maxSince);
}

TEST(ServerStatsParser, UnescapeOctal)
{
    // An escape needs three octal digits and a value that fits in a byte: \04 is too short and
    // \400 is 256, so both stay as written. Decoded bytes are read together as UTF-8, so \303\251
    // becomes one letter, and the invalid \377 becomes the replacement character.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/mnt/my\\040disk", "/mnt/my disk"}, {"/a\\134b", "/a\\b"},   {"/x\\400", "/x\\400"},
        {"/x\\04", "/x\\04"},                 {"/x\\", "/x\\"},        {"/caf\\303\\251", "/caf\xc3\xa9"},
        {"/bad\\377", "/bad\xef\xbf\xbd"},    {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerStatsParser::unescapeOctal(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ServerStats, ByFullnessIsStable)
{
    // /a and /c are both half full and must keep their input order. /z has a size of zero, so its
    // fullness cannot be had by dividing, and it goes last.
    const QList<DiskUsage> disks{disk("/a", 50, 50), disk("/b", 90, 10), disk("/c", 5, 5), disk("/z", 0, 0)};
    EXPECT_EQ(mounts(ServerStats::byFullness(disks)), (QStringList{"/b", "/a", "/c", "/z"}));
}

TEST(StatsFormat, FrenchFormats)
{
    // A fixed locale, so the decimal comma does not depend on the machine running the test.
    const QLocale fr(QLocale::French, QLocale::France);
    // Memory is given in units of 1024 bytes: 1572864 / 1048576 = 1.5. One unit below a Gio still
    // reads as 1024 Mio through rounding. Rates go from bytes to bits: 125000 * 8 is one megabit.
    // Uptime is cut, not rounded, so 86399 seconds stay at 23 h 59 min, and from one day on only
    // days are shown. Negative and NaN values count as zero, and huge ones stop at 36500 days.
    const struct {
        QString got;
        const char* want;
    } cases[] = {
        // Sizes counted in units of 1024 carry the French binary unit names.
        {StatsFormat::memory(1572864, fr), "1,50 Gio"},    {StatsFormat::memory(524288, fr), "512 Mio"},
        {StatsFormat::memory(1048575, fr), "1024 Mio"},    {StatsFormat::memory(1048576, fr), "1,00 Gio"},
        {StatsFormat::memory(0, fr), "0 Mio"},             {StatsFormat::memory(1536 * 1048576ull, fr), "1536,00 Gio"},
        {StatsFormat::rate(125000, fr), "1,00 Mb/s"},      {StatsFormat::rate(125000000, fr), "1,00 Gb/s"},
        {StatsFormat::rate(0, fr), "0,00 Mb/s"},           {StatsFormat::uptime(59.9), "0 min"},
        {StatsFormat::uptime(3600), "1 h 0 min"},          {StatsFormat::uptime(86399), "23 h 59 min"},
        {StatsFormat::uptime(86400), "1 jour"},            {StatsFormat::uptime(172800), "2 jours"},
        {StatsFormat::uptime(1036800.5), "12 jours"},      {StatsFormat::uptime(-5), "0 min"},
        {StatsFormat::uptime(std::nan("")), "0 min"},      {StatsFormat::uptime(1e300), "36500 jours"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.want));
}
