/*
 * Keeps each unsaved text as a JSON file named after the copy's id and reads those files back as a
 * list sorted by date. The id is found in the file name alone, so write, remove and list must
 * agree on the naming in filePath. list() passes over whatever it can't read and goes on with the
 * next file.
 */
#include "editor/EditorRecovery.h"

#include "model/AppPaths.h"
#include "model/Json.h"
#include "platform/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <algorithm>

namespace kol::EditorRecovery {

namespace {

// Files larger than this are skipped before being read, since the whole content is loaded into
// memory.
constexpr qint64 maxCopySize = 512LL * 1024 * 1024;

QString T(const char* text) { return QCoreApplication::translate("EditorRecovery", text); }

} // namespace

QString folder() { return AppPaths::applicationData() + QStringLiteral("/récupération"); }

QString filePath(const QUuid& id) { return folder() + u'/' + json::uuidText(id) + QStringLiteral(".json"); }

void write(const Copy& copy)
{
    json::Json root = json::Json::object();
    root["fileName"] = json::text(copy.fileName);
    root["path"] = json::text(copy.path);
    root["host"] = json::text(copy.host);
    root["text"] = json::text(copy.text);
    root["written"] = json::text(json::dateText(copy.written));
    AppPaths::write(QByteArray::fromStdString(root.dump()), filePath(copy.id));
}

void remove(const QUuid& id) { QFile::remove(filePath(id)); }

QList<Copy> list()
{
    QList<Copy> copies;
    const QDir dir(folder());
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        // Takes off the five characters of ".json"; a name that isn't an id doesn't belong to a
        // copy.
        const std::optional<QUuid> id = json::parseUuid(name.chopped(5));
        if (!id)
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly) || file.size() > maxCopySize)
            continue;
        const QByteArray bytes = file.readAll();
        // With exceptions turned off, malformed JSON gives a discarded value, which the object
        // test below refuses.
        const json::Json root = json::Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (!root.is_object())
            continue;
        try {
            Copy copy;
            copy.id = *id;
            copy.fileName = json::readString(root, "fileName").value_or(QString());
            copy.path = json::readString(root, "path").value_or(QString());
            copy.host = json::readString(root, "host").value_or(QString());
            const std::optional<QString> text = json::readString(root, "text");
            // A copy without text or path can't be given back to a document. An empty text is
            // kept: the user may have deleted everything.
            if (!text || copy.path.isEmpty())
                continue;
            copy.text = *text;
            const std::optional<QString> written = json::readString(root, "written");
            // A missing or unreadable date doesn't lose the copy; offerDetails then leaves out the
            // line about it.
            copy.written = written ? json::parseDate(*written).value_or(QDateTime()) : QDateTime();
            copies.append(std::move(copy));
        } catch (const Error&) {
            continue;
        }
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.written < b.written; });
    return copies;
}

QString offerQuestion(const Copy& copy)
{
    return T("Reprendre les modifications non enregistrées de « %1 » ?").arg(copy.fileName);
}

QString offerDetails(const Copy& copy)
{
    // A remote file reads "host : /path", a local one just its path.
    const QString where = copy.host.isEmpty() ? copy.path : copy.host + QStringLiteral(" : ") + copy.path;
    QString text = T("Fichier : %1").arg(where);
    if (copy.written.isValid())
        text += u'\n' + T("Copie faite le %1.").arg(QLocale().toString(copy.written.toLocalTime(), QLocale::ShortFormat));
    return text;
}

} // namespace kol::EditorRecovery
