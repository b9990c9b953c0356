/*
 * Turns the list of open tabs into JSON bytes and back, and keeps them in a single file,
 * open-tabs.json. save() passes the result of encode() to the application writer, and load() reads
 * the file whole and passes it to decode(). decode() throws on bad input, while load() turns that
 * into an empty result, so its caller sees damage just as it sees a missing file.
 */
#include "app/TabRestore.h"

#include "model/AppPaths.h"
#include "model/Errors.h"
#include "model/Json.h"
#include "platform/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

namespace kol {

QByteArray SavedTabs::encode() const
{
    json::Json list = json::Json::array();
    for (const SavedTab& tab : tabs) {
        // A tab with neither field is still written, as an empty object: it holds its place in the
        // order, and selected counts by that order.
        json::Json entry = json::Json::object();
        if (tab.session)
            entry["session"] = tab.session->toJson();
        if (tab.stored)
            entry["stored"] = *tab.stored;
        list.push_back(std::move(entry));
    }
    json::Json root = json::Json::object();
    root["tabs"] = std::move(list);
    if (selected)
        root["selected"] = *selected;
    return QByteArray::fromStdString(root.dump(2));
}

SavedTabs SavedTabs::decode(const QByteArray& bytes)
{
    // The last argument turns off the parser's own exceptions, so bad JSON comes back as a
    // discarded value and can be reported below as a DecodeError.
    const json::Json root = json::Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (root.is_discarded())
        throw DecodeError(QCoreApplication::translate("TabRestore", "Les données ne sont pas au format JSON correct."));
    json::requireObject(root, "open-tabs");
    const json::Json* list = json::member(root, "tabs");
    if (!list || !list->is_array())
        json::failMember("tabs");
    SavedTabs saved;
    // One bad entry throws out of the loop, so the list is refused as a whole and never restored
    // in part.
    for (const json::Json& entry : *list) {
        json::requireObject(entry, "tabs");
        SavedTab tab;
        if (const json::Json* session = json::member(entry, "session"))
            tab.session = Session::fromJson(*session);
        tab.stored = json::readBool(entry, "stored");
        saved.tabs.append(std::move(tab));
    }
    saved.selected = json::readInt64(root, "selected");
    return saved;
}

TabRestoreStore::TabRestoreStore(const QString& directory)
    : fileURL_((directory.isEmpty() ? AppPaths::applicationData() : directory) + QStringLiteral("/open-tabs.json"))
{
}

void TabRestoreStore::save(const SavedTabs& tabs) const
{
    try {
        AppPaths::write(tabs.encode(), fileURL_);
    } catch (const Error& error) {
        const QString line = QCoreApplication::translate("TabRestore", "Enregistrement des onglets ouverts impossible : ")
                             + error.message() + QLatin1Char('\n');
        std::fputs(line.toLocal8Bit().constData(), stderr);
    }
}

void TabRestoreStore::clear() const
{
    QFile::remove(fileURL_);
}

std::optional<SavedTabs> TabRestoreStore::load() const
{
    QFile file(fileURL_);
    // The size is tested before readAll(), so a file above 16 MiB is never taken into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return std::nullopt;
    try {
        return SavedTabs::decode(file.readAll());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kol
