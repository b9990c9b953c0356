#include "terminal/macros/MacroStore.h"

#include "model/AppPaths.h"
#include "model/Errors.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace kol {

namespace {

QString readingFailure(const QString& detail)
{
    return QCoreApplication::translate("MacroStore", "Lecture des macros impossible : ") + detail;
}

QString savingFailure(const QString& detail)
{
    return QCoreApplication::translate("MacroStore", "Enregistrement des macros impossible : ") + detail;
}

} // namespace

MacroStore::MacroStore(const QString& directory, QObject* parent)
    : QObject(parent)
    , filePath_(QDir(directory.isEmpty() ? AppPaths::applicationData() : directory)
                    .filePath(QStringLiteral("macros.json")))
{
    load();
}

std::optional<Macro> MacroStore::macro(const QUuid& id) const
{
    for (const Macro& macro : macros_)
        if (macro.id == id)
            return macro;
    return std::nullopt;
}

void MacroStore::load()
{
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return; // most often: no macros saved yet
    const QByteArray bytes = file.readAll();
    try {
        const nlohmann::json root = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
        if (!root.is_array())
            throw DecodeError(QCoreApplication::translate("MacroStore", "le fichier ne contient pas une liste de macros."));
        QList<Macro> decoded;
        decoded.reserve(qsizetype(root.size()));
        for (const nlohmann::json& item : root)
            decoded.append(Macro::fromJson(item));
        macros_ = std::move(decoded);
    } catch (const nlohmann::json::exception&) {
        unreadable_ = true;
        setError(readingFailure(QCoreApplication::translate("MacroStore", "le fichier n'est pas du JSON valide.")));
    } catch (const Error& error) {
        unreadable_ = true;
        setError(readingFailure(error.message()));
    }
}

void MacroStore::upsert(const Macro& macro)
{
    bool replaced = false;
    for (Macro& existing : macros_) {
        if (existing.id == macro.id) {
            existing = macro;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        macros_.append(macro);
    save();
    Q_EMIT changed();
}

void MacroStore::deleteMacro(const QUuid& id)
{
    macros_.removeIf([&](const Macro& macro) { return macro.id == id; });
    save();
    Q_EMIT changed();
}

void MacroStore::save()
{
    try {
        // The undecodable file holds macros this list does not: keep it under another name first.
        if (unreadable_) {
            const QString aside = AppPaths::setAside(filePath_, QStringLiteral("illisible"));
            unreadable_ = false;
            if (!aside.isEmpty())
                SystemLog::write(SystemLog::Level::Warning, QStringLiteral("Macros illisibles mises de côté : ") + aside);
        }
        nlohmann::json root = nlohmann::json::array();
        for (const Macro& macro : macros_)
            root.push_back(macro.toJson());
        AppPaths::write(QByteArray::fromStdString(root.dump(2)), filePath_);
    } catch (const Error& error) {
        setError(savingFailure(error.message()));
    } catch (const nlohmann::json::exception&) {
        setError(savingFailure(QCoreApplication::translate("MacroStore", "texte impossible à encoder.")));
    }
}

void MacroStore::setError(const QString& error)
{
    lastError_ = error;
}

} // namespace kol
