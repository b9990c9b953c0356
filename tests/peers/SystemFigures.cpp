#include "peers/SystemFigures.h"

#include <QFile>
#include <cstring>

namespace kol::test {

namespace {

QString procFile(const QString& pid, const char* name)
{
    return QStringLiteral("/proc/%1/%2").arg(pid.isEmpty() ? QStringLiteral("self") : pid, QLatin1String(name));
}

} // namespace

int64_t statusKiB(const char* field, const QString& pid)
{
    QFile status(procFile(pid, "status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool resetPeakMemory(const QString& pid)
{
    QFile clear(procFile(pid, "clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() < 3 ? QByteArray("?") : fields[0] + ' ' + fields[1] + ' ' + fields[2];
}

} // namespace kol::test
