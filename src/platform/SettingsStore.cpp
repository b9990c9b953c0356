/*
 * Keeps preferences in a QSettings ini file that only the account can read, with a second layer of
 * defaults held in memory. Reads look in the file first; the typed ones pass the stored value
 * through a strict parser, then the registered default through the same parser, and end at the
 * caller's fallback. Writes stay pending in QSettings until sync() or syncAside() puts them on
 * disk and tightens the file's mode again. At most one background write exists at a time: both
 * calls, and the destructor through sync(), join the previous thread first.
 */
#include "platform/SettingsStore.h"

#include "platform/PlatformDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {

namespace {

// The preferences name servers, users and paths: like every file of ours they are for the
// account alone. The folder is made private before anything is written in it (QSettings writes a
// new file next to the old one and renames it, with the umask's mode), and the file is tightened
// after every write.
void makePrivateFolder(const QString& folder)
{
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link fails the directory test and is left
    // alone, as is a folder of another user. The mask 07777 includes the setuid, setgid and sticky
    // bits: 0755 and 02700 both become 0700.
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) != 0700)
        ::chmod(path.constData(), 0700);
}

// Does for a regular file what makePrivateFolder does for a folder. When the file does not exist
// yet lstat fails and nothing happens, which is the normal case on a first start.
void makePrivateFile(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) != 0600)
        ::chmod(path.constData(), 0600);
}

} // namespace

SettingsStore::SettingsStore(const QString& filePath)
{
    QString path = filePath.isEmpty() ? PlatformDirs::settingsFile() : filePath;
    // The folder comes first: QSettings may create files in it from the next line on.
    makePrivateFolder(QFileInfo(path).absolutePath());
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    makePrivateFile(settings_->fileName());
}

SettingsStore::~SettingsStore()
{
    // Besides writing, this joins the background thread. A std::thread destroyed while still
    // joinable ends the program.
    sync();
}

QString SettingsStore::filePath() const { return settings_->fileName(); }

void SettingsStore::registerDefaults(const QVariantMap& defaults)
{
    // Merges into the earlier defaults: a key given again takes the new value, the others stay.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        defaults_.insert(it.key(), it.value());
}

QVariant SettingsStore::registeredDefault(const QString& key) const { return defaults_.value(key); }

bool SettingsStore::contains(const QString& key) const { return settings_->contains(key); }

QVariant SettingsStore::storedValue(const QString& key) const
{
    return settings_->contains(key) ? settings_->value(key) : QVariant();
}

QVariant SettingsStore::value(const QString& key) const
{
    return settings_->contains(key) ? settings_->value(key) : defaults_.value(key);
}

void SettingsStore::setValue(const QString& key, const QVariant& value) { settings_->setValue(key, value); }
void SettingsStore::remove(const QString& key) { settings_->remove(key); }
QStringList SettingsStore::storedKeys() const { return settings_->allKeys(); }
void SettingsStore::sync()
{
    // The background write ends first, so the mode is set below on the file that remains after
    // both writes.
    if (aside_.joinable())
        aside_.join();
    settings_->sync();
    makePrivateFile(settings_->fileName());
}

void SettingsStore::syncAside()
{
    // Assigning to a thread that is still joinable would end the program, so a second call made
    // soon after the first waits for the first write.
    if (aside_.joinable())
        aside_.join();
    // Settings objects of one file share what is pending (QSettings guards it for use from several
    // threads): the writer's own object writes it as it opens.
    aside_ = std::thread([path = settings_->fileName()] {
        // The path was copied into the lambda, so the thread touches no member of the store.
        QSettings writer(path, QSettings::IniFormat);
        writer.sync();
        makePrivateFile(path);
    });
}

std::optional<bool> SettingsStore::toBool(const QVariant& v)
{
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Text from the file must match exactly: "True", "1" and "yes" give no value, and the caller
    // goes on to the default.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<qint64> SettingsStore::toInt(const QVariant& v)
{
    if (!v.isValid())
        return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        double d = v.toDouble();
        // Takes whole numbers only: 3.0 gives 3, 3.5 nothing. The limit lies just under 2^63
        // (about 9.22e18), because casting a larger double to qint64 is undefined.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return static_cast<qint64>(d);
        return std::nullopt;
    }
    case QMetaType::QString: {
        bool ok = false;
        // " 42 " gives 42, but the text "42.0" is refused although the double 42.0 is accepted
        // above.
        qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> SettingsStore::toDouble(const QVariant& v)
{
    if (!v.isValid())
        return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> SettingsStore::toString(const QVariant& v)
{
    if (v.isValid() && v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QStringList> SettingsStore::toStringList(const QVariant& v)
{
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // QSettings gives back a one-element list as a plain string.
    if (v.typeId() == QMetaType::QString)
        return QStringList{v.toString()};
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& e : v.toList()) {
            // One element that is not text refuses the whole list. An empty list is a value of its
            // own and comes back empty, not absent.
            if (e.typeId() != QMetaType::QString)
                return std::nullopt;
            out << e.toString();
        }
        return out;
    }
    return std::nullopt;
}

std::optional<bool> SettingsStore::storedBool(const QString& key) const { return toBool(storedValue(key)); }
std::optional<qint64> SettingsStore::storedInt(const QString& key) const { return toInt(storedValue(key)); }
std::optional<double> SettingsStore::storedDouble(const QString& key) const { return toDouble(storedValue(key)); }
std::optional<QString> SettingsStore::storedString(const QString& key) const { return toString(storedValue(key)); }
std::optional<QStringList> SettingsStore::storedStringList(const QString& key) const
{
    return toStringList(storedValue(key));
}

bool SettingsStore::boolValue(const QString& key, bool fallback) const
{
    // With "yes" stored and a registered default of true, the stored text fails to parse and the
    // result is true; without a usable default either, it is `fallback`. The four reads below work
    // the same way.
    return storedBool(key).value_or(toBool(defaults_.value(key)).value_or(fallback));
}
qint64 SettingsStore::intValue(const QString& key, qint64 fallback) const
{
    return storedInt(key).value_or(toInt(defaults_.value(key)).value_or(fallback));
}
double SettingsStore::doubleValue(const QString& key, double fallback) const
{
    return storedDouble(key).value_or(toDouble(defaults_.value(key)).value_or(fallback));
}
QString SettingsStore::stringValue(const QString& key, const QString& fallback) const
{
    return storedString(key).value_or(toString(defaults_.value(key)).value_or(fallback));
}
QStringList SettingsStore::stringListValue(const QString& key, const QStringList& fallback) const
{
    return storedStringList(key).value_or(toStringList(defaults_.value(key)).value_or(fallback));
}

} // namespace kol
