#include "model/MountTable.h"

#include <QFile>

#include <mutex>

namespace kol::MountTable {

namespace {

std::mutex overrideMutex;
std::optional<QList<MountEntry>> overrideTable;

// mountinfo writes space, tab, newline and backslash of a path as \ooo (octal).
QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out += char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0'));
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return QFile::decodeName(out);
}

// The size of the table of a busy machine is a few hundred KiB at most.
constexpr qint64 maxTableSize = 16 * 1024 * 1024;

} // namespace

QList<MountEntry> parse(const QByteArray& mountinfo)
{
    QList<MountEntry> table;
    for (const QByteArray& line : mountinfo.split('\n')) {
        // id parent major:minor root mount-point options [optional fields…] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7)
            continue;
        qsizetype separator = -1;
        for (qsizetype i = 6; i < fields.size(); ++i) {
            if (fields[i] == "-") {
                separator = i;
                break;
            }
        }
        if (separator < 0 || separator + 1 >= fields.size())
            continue;
        const QString mountPoint = unescape(fields[4]);
        if (!mountPoint.startsWith(u'/'))
            continue;
        table.append({mountPoint, unescape(fields[separator + 1])});
    }
    return table;
}

QList<MountEntry> current()
{
    {
        std::lock_guard lock(overrideMutex);
        if (overrideTable)
            return *overrideTable;
    }
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A /proc file has no size: read until the end.
    QByteArray text;
    while (text.size() < maxTableSize) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        text += chunk;
    }
    if (text.size() >= maxTableSize)
        return {};
    return parse(text);
}

bool isNetworkType(const QString& type)
{
    static const QStringList network = {
        QStringLiteral("nfs"),    QStringLiteral("nfs4"),      QStringLiteral("cifs"),
        QStringLiteral("smb3"),   QStringLiteral("smbfs"),     QStringLiteral("sshfs"),
        QStringLiteral("9p"),     QStringLiteral("ceph"),      QStringLiteral("afs"),
        QStringLiteral("glusterfs"), QStringLiteral("davfs"),  QStringLiteral("gvfsd-fuse"),
    };
    QString name = type.toLower();
    if (name.startsWith(QLatin1String("fuse.")))
        name = name.mid(5);
    return network.contains(name);
}

const MountEntry* containing(const QList<MountEntry>& table, const QString& path)
{
    const MountEntry* best = nullptr;
    qsizetype bestLength = -1;
    for (const MountEntry& entry : table) {
        const QString& point = entry.mountPoint;
        const bool holds = point == QLatin1String("/") || path == point
            || (path.startsWith(point) && path.at(point.size()) == u'/');
        if (holds && point.size() >= bestLength) {
            best = &entry;
            bestLength = point.size();
        }
    }
    return best;
}

Override::Override(QList<MountEntry> table)
{
    std::lock_guard lock(overrideMutex);
    previous_ = overrideTable;
    overrideTable = std::move(table);
}

Override::~Override()
{
    std::lock_guard lock(overrideMutex);
    overrideTable = previous_;
}

} // namespace kol::MountTable
