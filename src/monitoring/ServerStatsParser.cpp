/*
 * Turns the monitor's tagged lines into events, keeping state between calls to feed. Host, user
 * and system lines are answered at once unless they repeat the last one reported; measurements
 * gather in current_ from a TICK line to an END line, which hands the finished sample out. Section
 * markers choose the helper that reads the lines after them. The helpers write to current_ without
 * checking it, so feed calls them only while a tick is open. At END the disks are matched with the
 * mount list, then the macOS volumes are merged.
 */
#include "monitoring/ServerStatsParser.h"

#include "model/SessionSafety.h"

#include <QStringList>
#include <array>
#include <limits>

namespace kol {

namespace {

bool isBlank(QChar c, bool lineBreaks)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') ||
           (lineBreaks && (c == QLatin1Char('\n') || c == QLatin1Char('\r')));
}

QString trimmed(QStringView text, bool lineBreaks = false)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text[from], lineBreaks))
        ++from;
    while (to > from && isBlank(text[to - 1], lineBreaks))
        --to;
    return text.mid(from, to - from).toString();
}

// Pieces separated by runs of spaces; with a limit, the last piece is the rest of the line.
QStringList splitSpaces(QStringView text, int maxPieces = -1)
{
    QStringList pieces;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i] == QLatin1Char(' '))
            ++i;
        if (i >= n)
            break;
        // With a limit of 3, "ext4 rw /mnt/my disk" gives "ext4", "rw" and "/mnt/my disk": the
        // last piece keeps its inner spaces.
        if (maxPieces > 0 && pieces.size() == maxPieces - 1) {
            pieces.append(text.mid(i).toString());
            break;
        }
        const qsizetype start = i;
        while (i < n && text[i] != QLatin1Char(' '))
            ++i;
        pieces.append(text.mid(start, i - start).toString());
    }
    return pieces;
}

std::optional<quint64> readUnsigned(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // toULongLong would also take a plus sign or spaces around the number, so anything but digits
    // is refused first. A number too large for 64 bits clears ok and gives nullopt as well.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<double> readDecimal(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// Stops at the largest value instead of wrapping to a small one. The test subtracts from the
// maximum because a + b could itself have wrapped already.
quint64 saturatingAdd(quint64 a, quint64 b)
{
    return b > std::numeric_limits<quint64>::max() - a ? std::numeric_limits<quint64>::max() : a + b;
}

// Server text on one line, fit to show. A text with line separators (vertical tabs, form feeds,
// U+2028…) comes back as several lines, each within the limit: joined, they are cut once more so
// that the line as a whole keeps it.
QString shown(const QString& text, int maxLength)
{
    const QString lines = SessionSafety::displayText(text, maxLength);
    if (!lines.contains(QLatin1Char('\n')))
        return lines;
    return SessionSafety::displayText(QString(lines).replace(QLatin1Char('\n'), QLatin1Char(' ')), maxLength);
}

QString after(const QString& line, QLatin1StringView tag)
{
    return line.mid(tag.size());
}

const QSet<QString>& pseudoDevices()
{
    static const QSet<QString> names = {
        "tmpfs",   "devtmpfs",   "overlay",  "shm",     "udev",        "none",      "proc",
        "sysfs",   "cgroup",     "cgroup2",  "efivarfs", "devpts",     "securityfs", "pstore",
        "debugfs", "tracefs",    "configfs", "fusectl", "mqueue",      "hugetlbfs", "ramfs",
        "squashfs", "nsfs",      "binfmt_misc", "autofs", "rpc_pipefs", "systemd-1"};
    return names;
}

const QSet<QString>& readOnlyTypes()
{
    static const QSet<QString> names = {"squashfs", "iso9660", "erofs", "cd9660", "udf"};
    return names;
}

const QSet<QString>& technicalTypes()
{
    static const QSet<QString> names = {"overlay", "tmpfs", "devtmpfs", "ramfs", "shm"};
    return names;
}

bool isExcludedMount(const QString& mount)
{
    static const std::array<QLatin1StringView, 16> excluded = {
        QLatin1StringView("/var/lib/docker"),          QLatin1StringView("/snap"),
        QLatin1StringView("/run"),                     QLatin1StringView("/sys"),
        QLatin1StringView("/proc"),                    QLatin1StringView("/dev"),
        QLatin1StringView("/System/Volumes/VM"),       QLatin1StringView("/System/Volumes/Preboot"),
        QLatin1StringView("/System/Volumes/Update"),   QLatin1StringView("/System/Volumes/xarts"),
        QLatin1StringView("/System/Volumes/iSCPreboot"), QLatin1StringView("/System/Volumes/Hardware"),
        QLatin1StringView("/Volumes/Recovery"),        QLatin1StringView("/private/var/vm"),
        QLatin1StringView("/Library/Developer/CoreSimulator"), QLatin1StringView("/Library/Developer/DVTDownloads")};
    // Matches whole path parts: "/run" and "/run/user" are excluded, "/runner" is not. The size is
    // tested before the character after the prefix is read.
    for (QLatin1StringView point : excluded)
        if (mount == point || (mount.startsWith(point) && mount.size() > point.size() &&
                               mount[point.size()] == QLatin1Char('/')))
            return true;
    return false;
}

bool isCountedInterface(const QString& name)
{
    if (name == QLatin1String("lo") || name == QLatin1String("lo0"))
        return false;
    // Compared as prefixes because the names go on with a number or an identifier: "docker0" and
    // "br-4f2a" are left out, while "br0" counts.
    for (const char* prefix : {"veth", "docker", "br-", "virbr"})
        if (name.startsWith(QLatin1String(prefix)))
            return false;
    return true;
}

} // namespace

ServerStatsParser::Event ServerStatsParser::Event::makeSample(RawSample sample)
{
    Event e;
    e.kind = Kind::sample;
    e.sample = std::move(sample);
    return e;
}

ServerStatsParser::Event ServerStatsParser::Event::makeText(Kind kind, QString text)
{
    Event e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

// The other fields keep their defaults, so comparing two of these events compares just id, like
// and pretty; feed relies on this to drop repeats.
ServerStatsParser::Event ServerStatsParser::Event::makeOS(QString id, QString like, QString pretty)
{
    Event e;
    e.kind = Kind::os;
    e.id = std::move(id);
    e.like = std::move(like);
    e.pretty = std::move(pretty);
    return e;
}

QString ServerStatsParser::identifier(const QString& text)
{
    QString out;
    for (QChar c : text.toLower()) {
        if (out.size() >= maxIdentifierLength)
            break;
        if (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-'))
            out.append(c);
    }
    return out;
}

QString ServerStatsParser::unescapeOctal(const QString& text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text;
    // Works on bytes, since an escape stands for one byte and a character outside ASCII takes
    // several; UTF-8 is decoded once they are all together.
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // The first digit stops at 3 because \377 is 255, the largest byte. "\040" gives 0 * 64 +
        // 4 * 8 + 0 = 32, a space. A backslash without three such digits is copied as it is.
        if (c == '\\' && i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3' && in[i + 2] >= '0' &&
            in[i + 2] <= '7' && in[i + 3] >= '0' && in[i + 3] <= '7') {
            out.append(char((in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0')));
            i += 3;
        } else {
            out.append(c);
        }
    }
    return QString::fromUtf8(out);
}

std::optional<ServerStatsParser::Event> ServerStatsParser::feed(const QString& rawLine)
{
    // Also removes a carriage return at the end, which would make the exact comparisons with the
    // markers below fail.
    const QString line = trimmed(rawLine, true);
    static const QLatin1StringView unsupportedTag("@@UNSUPPORTED@@"), hostTag("@@HOST@@"), userTag("@@USER@@"),
        osTag("@@OS@@"), loadTag("@@LOAD@@"), cpuTag("@@CPU@@"), upTag("@@UP@@"), usersTag("@@USERS@@");

    if (line.startsWith(unsupportedTag))
        return Event::makeText(Event::Kind::unsupported, trimmed(after(line, unsupportedTag)));
    if (line.startsWith(hostTag) || line.startsWith(userTag)) {
        const bool host = line.startsWith(hostTag);
        const QString name = shown(after(line, host ? hostTag : userTag), host ? maxHostLength : maxUserLength);
        // The remembered name outlives the tick, so an unchanged host or user is reported once. An
        // empty name is dropped and leaves the remembered one in place.
        std::optional<QString>& last = host ? lastHost_ : lastUser_;
        if (name.isEmpty() || last == name)
            return std::nullopt;
        last = name;
        return Event::makeText(host ? Event::Kind::host : Event::Kind::user, name);
    }
    if (line.startsWith(osTag)) {
        const QString rest = after(line, osTag);
        const qsizetype first = rest.indexOf(QLatin1Char('|'));
        // Only the first two bars separate, so the pretty name may contain more. In "a|b c|My|OS"
        // first is 1 and second is 5: the middle part is "b c" and the pretty name "My|OS".
        const qsizetype second = first < 0 ? -1 : rest.indexOf(QLatin1Char('|'), first + 1);
        if (second < 0)
            return std::nullopt;
        QStringList like;
        for (const QString& piece : splitSpaces(rest.mid(first + 1, second - first - 1))) {
            const QString id = identifier(piece);
            if (!id.isEmpty())
                like.append(id);
        }
        Event os = Event::makeOS(identifier(rest.left(first)), like.join(QLatin1Char(' ')),
                                 shown(rest.mid(second + 1), maxPrettyLength));
        if (lastOS_ == os)
            return std::nullopt;
        lastOS_ = os;
        return os;
    }
    // Drops whatever is left of a tick that did not reach its END. The seen devices and the line
    // count belong to one tick, so they start again with it.
    if (line == QLatin1String("@@TICK@@")) {
        current_ = RawSample();
        section_ = Section::none;
        seenDevices_.clear();
        linesInTick_ = 0;
        return std::nullopt;
    }
    if (line == QLatin1String("@@END@@")) {
        section_ = Section::none;
        if (!current_)
            return std::nullopt;
        RawSample sample = std::move(*current_);
        current_.reset();
        // classify comes first because it finds a disk's entry by mount point: once the data
        // volume is renamed "/", it would get the type and read-only flag listed for the system
        // volume.
        classify(sample);
        mergeMacSystemVolumes(sample);
        return Event::makeSample(std::move(sample));
    }
    if (line == QLatin1String("@@NET@@") || line == QLatin1String("@@DF@@") || line == QLatin1String("@@MOUNTS@@") ||
        line == QLatin1String("@@WHO@@")) {
        section_ = line == QLatin1String("@@NET@@")      ? Section::net
                   : line == QLatin1String("@@DF@@")     ? Section::disks
                   : line == QLatin1String("@@MOUNTS@@") ? Section::mounts
                                                         : Section::who;
        return std::nullopt;
    }
    // The count rises only inside a tick; the 5000th line is still read, the next is not. Markers
    // are handled above, so END still closes a tick that ran over.
    if (!current_ || ++linesInTick_ > maxLinesPerTick)
        return std::nullopt;

    RawSample& s = *current_;
    // These two sections are tested before the tags because their lines start with free text: a
    // login named "cpu" would otherwise be read as CPU counters. A line starting with "@@" in the
    // mount list still reaches the tags.
    if (section_ == Section::mounts && !line.startsWith(QLatin1String("@@"))) {
        parseMount(line);
    } else if (section_ == Section::who) {
        parseWho(line);
    } else if (line.startsWith(loadTag)) {
        s.load.clear();
        const QStringList pieces = splitSpaces(after(line, loadTag));
        for (qsizetype i = 0; i < pieces.size() && i < 3; ++i)
            if (const auto value = readDecimal(pieces[i]))
                s.load.append(*value);
    } else if (line.startsWith(cpuTag)) {
        // An unreadable value leaves cpuPercent as it was, whereas uptime and users fall back to
        // 0.
        if (const auto value = readDecimal(trimmed(after(line, cpuTag))))
            s.cpuPercent = *value;
    } else if (line.startsWith(upTag)) {
        s.uptime = readDecimal(trimmed(after(line, upTag))).value_or(0.0);
    } else if (line.startsWith(usersTag)) {
        bool ok = false;
        const int users = trimmed(after(line, usersTag)).toInt(&ok);
        s.users = ok ? users : 0;
    } else if (line.startsWith(QLatin1String("cpu "))) {
        // user nice system idle iowait irq softirq: steal and guest are time the machine did
        // not have, or time already counted as user time.
        const QStringList pieces = splitSpaces(line);
        QList<quint64> numbers;
        // Eight pieces are the label and seven counters; readUnsigned refuses "cpu", so numbers[0]
        // is user. For "cpu 100 0 50 800 50 0 0 30" the total is 1000 and idle with iowait 850;
        // the steal of 30 stays out.
        for (qsizetype i = 0; i < pieces.size() && i < 8; ++i)
            if (const auto value = readUnsigned(pieces[i]))
                numbers.append(*value);
        if (numbers.size() >= 5) {
            quint64 total = 0;
            for (quint64 n : numbers)
                total = saturatingAdd(total, n);
            s.cpuTotal = total;
            s.cpuIdle = saturatingAdd(numbers[3], numbers[4]);
        }
    } else if (line.startsWith(QLatin1String("MemTotal:")) || line.startsWith(QLatin1String("MemAvailable:")) ||
               line.startsWith(QLatin1String("SwapTotal:")) || line.startsWith(QLatin1String("SwapFree:"))) {
        const QStringList pieces = splitSpaces(line);
        const quint64 kilobytes = pieces.size() > 1 ? readUnsigned(pieces[1]).value_or(0) : 0;
        if (line.startsWith(QLatin1String("MemTotal:")))
            s.memTotalKB = kilobytes;
        else if (line.startsWith(QLatin1String("MemAvailable:")))
            s.memAvailableKB = kilobytes;
        else if (line.startsWith(QLatin1String("SwapTotal:")))
            s.swapTotalKB = kilobytes;
        else
            s.swapFreeKB = kilobytes;
    } else if (section_ == Section::disks) {
        // Tested last, so load, CPU and memory lines are still recognized inside the disk and
        // network sections.
        parseDisk(line);
    } else if (section_ == Section::net) {
        parseNet(line);
    }
    return std::nullopt;
}

void ServerStatsParser::parseNet(const QString& line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // Header rows have no colon and stop here. The name ends at the colon, not at a space, because
    // the first number may follow directly, as in "eth0:1000".
    if (colon < 0 || !isCountedInterface(trimmed(QStringView(line).left(colon))))
        return;
    QList<quint64> numbers;
    for (const QString& piece : splitSpaces(QStringView(line).mid(colon + 1)))
        if (const auto value = readUnsigned(piece))
            numbers.append(*value);
    // Eight receive columns come before the transmit ones, so numbers[0] is the bytes received and
    // numbers[8] the bytes sent. Both are summed over the counted interfaces.
    if (numbers.size() < 9)
        return;
    current_->rxBytes = saturatingAdd(current_->rxBytes, numbers[0]);
    current_->txBytes = saturatingAdd(current_->txBytes, numbers[8]);
}

void ServerStatsParser::parseDisk(const QString& line)
{
    // The sixth piece takes the rest of the line, so a mount point with spaces stays whole. The
    // fifth is not used.
    const QStringList pieces = splitSpaces(line, 6);
    if (pieces.size() != 6)
        return;
    const auto size = readUnsigned(pieces[1]);
    const auto used = readUnsigned(pieces[2]);
    const auto available = readUnsigned(pieces[3]);
    if (!size || !used || !available) // the header row of a second df run lands here
        return;
    const QString device = pieces[0];
    const QString mount = trimmed(pieces[5]);
    // A pseudo device mounted at "/" is kept, as the root of a container is often an overlay;
    // classify can still mark it technical.
    if (!device.startsWith(QLatin1Char('/')) && mount != QLatin1String("/") &&
        pseudoDevices().contains(device.toLower()))
        return;
    // A device is remembered only once its row is accepted. One listed first under an excluded
    // mount can still be taken from a later row; after that its other mounts are skipped, so its
    // space counts once.
    if (*size == 0 || isExcludedMount(mount) || current_->disks.size() >= maxDisks ||
        seenDevices_.contains(device))
        return;
    seenDevices_.insert(device);
    current_->disks.append(DiskUsage{device, mount, *size, *used, *available, false, false});
}

void ServerStatsParser::parseMount(const QString& line)
{
    const QStringList pieces = splitSpaces(line, 3);
    if (pieces.size() != 3 || (pieces[1] != QLatin1String("ro") && pieces[1] != QLatin1String("rw")))
        return;
    // classify looks this key up with the mount point of a disk row, so the escapes have to be
    // decoded first.
    const QString mount = shown(unescapeOctal(pieces[2]), maxMountLength);
    if (mount.isEmpty())
        return;
    current_->mounts.insert(mount, MountInfo{identifier(pieces[0]).left(maxTypeLength),
                                             pieces[1] == QLatin1String("ro")});
}

void ServerStatsParser::parseWho(const QString& line)
{
    if (current_->loggedUsers.size() >= maxUsers)
        return;
    const QStringList pieces = splitSpaces(line);
    if (pieces.size() < 2)
        return;
    LoggedUser user;
    QStringList since;
    if (pieces.size() >= 3) {
        const QString& last = pieces.last();
        // A last piece in parentheses is the origin; what lies between it and the terminal is the
        // login time. "root pts/0 09:12 (laptop)" has 4 pieces: since takes 4 - 2 - 1 = 1 of them,
        // "09:12", and from becomes "laptop".
        const bool origin = last.size() >= 2 && last.startsWith(QLatin1Char('(')) && last.endsWith(QLatin1Char(')'));
        since = pieces.mid(2, pieces.size() - 2 - (origin ? 1 : 0));
        if (origin) {
            const QString from = shown(last.mid(1, last.size() - 2), LoggedUser::maxFrom);
            if (!from.isEmpty())
                user.from = from;
        }
    }
    user.name = shown(pieces[0], LoggedUser::maxName);
    if (user.name.isEmpty())
        return;
    user.terminal = shown(pieces[1], LoggedUser::maxTerminal);
    user.since = shown(since.join(QLatin1Char(' ')), LoggedUser::maxSince);
    current_->loggedUsers.append(user);
}

// Runs at END, when both lists are complete, so the disk and mount sections may come in either
// order.
void ServerStatsParser::classify(RawSample& sample)
{
    for (DiskUsage& disk : sample.disks) {
        const auto mount = sample.mounts.constFind(disk.mount);
        const bool listed = mount != sample.mounts.constEnd();
        // For a disk that is not in the mount list the device name stands in for the type, since
        // pseudo file systems often use one word for both, such as "overlay".
        const QString type = listed ? mount->type : disk.device.toLower();
        disk.readOnly = (listed && mount->readOnly) || readOnlyTypes().contains(type);
        disk.technical = technicalTypes().contains(type);
    }
}

void ServerStatsParser::mergeMacSystemVolumes(RawSample& sample)
{
    static const QString data = QStringLiteral("/System/Volumes/Data");
    const auto isData = [](const DiskUsage& d) { return d.mount == data; };
    // Without a data volume "/" is the only root there is and has to stay.
    if (std::none_of(sample.disks.cbegin(), sample.disks.cend(), isData))
        return;
    // The sealed system volume holds only the system; the data volume is what fills up.
    sample.disks.removeIf([](const DiskUsage& d) { return d.mount == QLatin1String("/"); });
    // Renamed after the removal above; the other way round, the data volume would be removed too.
    for (DiskUsage& disk : sample.disks)
        if (isData(disk))
            disk.mount = QStringLiteral("/");
}

} // namespace kol
