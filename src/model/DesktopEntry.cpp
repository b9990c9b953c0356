/*
 * Parses a .desktop file into a flat map of raw values and answers questions from it. Each public
 * function reads the file again through entryGroup, so nothing is cached between calls. An
 * unreadable or oversized file gives an empty map, which the callers turn into none or false.
 * Escapes are undone only in name(); value() returns backslashes as written.
 */
#include "model/DesktopEntry.h"

#include <QFile>
#include <QHash>

namespace kol::DesktopEntry {

namespace {

// The keys of the "[Desktop Entry]" group, first occurrence kept. Entries are small; a file
// larger than this is not one.
QHash<QString, QString> entryGroup(const QString& path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    // The shift binds tighter than the comparison, so the limit is 1048576 bytes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1 << 20)
        return keys;
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Another group's header stops the collecting, so a Name under an action group cannot
            // pass for the entry's own.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Splitting at the first "=" keeps later ones in the value: "Exec=env A=1 prog" gives "env
        // A=1 prog".
        if (inEntry && eq > 0) {
            const QString key = line.left(eq).trimmed();
            if (!keys.contains(key))
                keys.insert(key, line.mid(eq + 1).trimmed());
        }
    }
    return keys;
}

QString unescaped(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i].unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        default: out += value[i]; break;
        }
    }
    return out;
}

} // namespace

std::optional<QString> value(const QString& file, const QString& key)
{
    const QHash<QString, QString> keys = entryGroup(file);
    if (auto it = keys.constFind(key); it != keys.constEnd())
        return *it;
    return std::nullopt;
}

std::optional<QString> name(const QString& file)
{
    const QHash<QString, QString> keys = entryGroup(file);
    for (const char* key : {"Name[fr_FR]", "Name[fr]", "Name"}) {
        // An empty translation is skipped, so the next, more general key is tried.
        if (auto it = keys.constFind(QLatin1String(key)); it != keys.constEnd() && !it->isEmpty())
            return unescaped(*it);
    }
    return std::nullopt;
}

bool isPickableApplication(const QString& file)
{
    const QHash<QString, QString> keys = entryGroup(file);
    auto is = [&keys](const char* key, const char* wanted) {
        return keys.value(QLatin1String(key)) == QLatin1String(wanted);
    };
    return is("Type", "Application") && !is("NoDisplay", "true") && !is("Hidden", "true")
        && !keys.value(QStringLiteral("Exec")).isEmpty();
}

} // namespace kol::DesktopEntry
