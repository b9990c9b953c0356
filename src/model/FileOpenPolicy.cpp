/*
 * Decides what opens a remote file and stores that decision as JSON. A file name becomes a rule
 * key through extension() and key(); choice() looks that key up, then falls back to the default.
 * Reading is strict for a single choice, which throws DecodeError, while the policy catches that
 * error and carries on with a default or no rules. canRunCommands shares extension() but trims the
 * name first.
 */
#include "model/FileOpenPolicy.h"

#include "model/DesktopEntry.h"
#include "model/Errors.h"
#include "model/Json.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kol {

namespace {

[[noreturn]] void unreadable()
{
    throw DecodeError(QCoreApplication::translate("FileOpenPolicy", "Choix d'ouverture de fichier illisible."));
}

} // namespace

QString toString(FileOpenChoice::Kind kind)
{
    switch (kind) {
    case FileOpenChoice::Kind::builtIn:
        return QStringLiteral("builtIn");
    case FileOpenChoice::Kind::system:
        return QStringLiteral("system");
    case FileOpenChoice::Kind::app:
        return QStringLiteral("app");
    }
    return {};
}

nlohmann::json FileOpenChoice::toJson() const
{
    // The doubled braces make an object: nlohmann reads a list of pairs that each start with a
    // string as keys and values.
    nlohmann::json j = {{"kind", toString(kind).toStdString()}};
    if (appPath)
        j["appPath"] = appPath->toStdString();
    return j;
}

FileOpenChoice FileOpenChoice::fromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        unreadable();
    auto kind = json.find("kind");
    if (kind == json.end() || !kind->is_string())
        unreadable();
    FileOpenChoice choice;
    const QString raw = json::toQString(kind->get<std::string>());
    if (raw == QLatin1String("builtIn"))
        choice.kind = Kind::builtIn;
    else if (raw == QLatin1String("system"))
        choice.kind = Kind::system;
    else if (raw == QLatin1String("app"))
        choice.kind = Kind::app;
    else
        unreadable();
    // A null appPath counts as absent; any other value that is not text rejects the whole choice.
    if (auto path = json.find("appPath"); path != json.end() && !path->is_null()) {
        if (!path->is_string())
            unreadable();
        choice.appPath = json::toQString(path->get<std::string>());
    }
    return choice;
}

nlohmann::json FileOpenPolicy::toJson() const
{
    // Starting from an explicit object writes an empty rule set as {} rather than null, and
    // fromJson reads rules only from an object.
    nlohmann::json r = nlohmann::json::object();
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it)
        r[it.key().toStdString()] = it->toJson();
    return {{"defaultChoice", defaultChoice.toJson()}, {"hasChosen", hasChosen}, {"rules", r}};
}

FileOpenPolicy FileOpenPolicy::fromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        unreadable();
    FileOpenPolicy policy;
    if (auto d = json.find("defaultChoice"); d != json.end()) {
        try {
            policy.defaultChoice = FileOpenChoice::fromJson(*d);
        } catch (const DecodeError&) {
            policy.defaultChoice = {};
        }
    }
    if (auto r = json.find("rules"); r != json.end() && r->is_object()) {
        try {
            for (auto it = r->begin(); it != r->end(); ++it)
                policy.rules.insert(json::toQString(it.key()), FileOpenChoice::fromJson(it.value()));
        } catch (const DecodeError&) {
            // Rules inserted before the throw are still in the map. With three rules and a bad
            // second one, the first must go too, or a partial set would remain.
            policy.rules.clear();
        }
    }
    // This has to follow the reading of the rules, since their number feeds the fallback below.
    // Rules cleared after an error no longer count as a choice made.
    auto ask = json.find("askOnFirstOpen");
    const bool answeredBefore = ask != json.end() && ask->is_boolean() && !ask->get<bool>();
    if (auto h = json.find("hasChosen"); h != json.end() && h->is_boolean())
        policy.hasChosen = h->get<bool>();
    else
        policy.hasChosen = !policy.rules.isEmpty() || answeredBefore;
    return policy;
}

QByteArray FileOpenPolicy::toJsonBytes() const { return QByteArray::fromStdString(toJson().dump()); }

std::optional<FileOpenPolicy> FileOpenPolicy::fromJsonBytes(const QByteArray& bytes)
{
    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return fromJson(json);
}

QString FileOpenChoice::label() const
{
    switch (kind) {
    case Kind::builtIn:
        return QCoreApplication::translate("FileOpenPolicy", "Éditeur de Kolvenmark");
    case Kind::system:
        return QCoreApplication::translate("FileOpenPolicy", "Application par défaut du système");
    case Kind::app:
        break;
    }
    if (!appPath)
        return QCoreApplication::translate("FileOpenPolicy", "Application");
    if (std::optional<QString> name = DesktopEntry::name(*appPath))
        return *name;
    QString file = QFileInfo(*appPath).fileName();
    // ".desktop" has 8 characters, so "viewer.desktop" becomes "viewer".
    if (file.endsWith(QLatin1String(".desktop")))
        file.chop(8);
    return file;
}

bool FileOpenChoice::isUsable() const
{
    if (kind != Kind::app)
        return true;
    // The disk is checked on each call, so a rule whose program disappears stays stored and works
    // again once the file is back.
    return appPath && !appPath->isEmpty() && QFileInfo::exists(*appPath);
}

std::optional<FileOpenChoice> FileOpenPolicy::choice(const QString& fileName) const
{
    // Rules come before the hasChosen test, so a usable one applies even while the default is
    // still unanswered. An unusable one is passed over as if it were absent.
    if (auto rule = rules.constFind(key(fileName)); rule != rules.constEnd() && rule->isUsable())
        return *rule;
    if (!hasChosen)
        return std::nullopt;
    return defaultChoice.isUsable() ? defaultChoice : FileOpenChoice::builtIn();
}

QString FileOpenPolicy::extension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Position -1 means no dot and 0 a leading one, as in ".profile"; the second test catches
    // "notes.". For "backup.TAR.GZ" only the last part counts, giving "gz".
    if (dot <= 0 || dot == fileName.size() - 1)
        return {};
    return fileName.mid(dot + 1).toLower();
}

QString FileOpenPolicy::key(const QString& fileName)
{
    const QString ext = extension(fileName);
    // "Report.PDF" gives "ext:pdf" and "Makefile" gives "name:makefile". The prefixes keep a file
    // called "pdf" apart from the files with that extension.
    return ext.isEmpty() ? QStringLiteral("name:") + fileName.toLower() : QStringLiteral("ext:") + ext;
}

const QSet<QString>& FileOpenPolicy::safeExtensions()
{
    // Entries must be lower case and without a dot, because they are compared exactly with what
    // extension() returns.
    static const QSet<QString> safe{
        "txt", "text", "log", "md", "markdown", "rst", "csv", "tsv", "json", "jsonc", "ndjson", "yaml", "yml",
        "toml", "ini", "conf", "cfg", "diff", "patch", "png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff",
        "ico", "heic", "heif", "avif", "pdf", "docx", "xlsx", "pptx", "odt", "ods", "odp", "mp3", "wav", "flac",
        "ogg", "oga", "opus", "m4a", "aac", "aiff", "mp4", "m4v", "mkv", "mov", "avi", "webm", "wmv", "zip", "7z",
        "gz", "tgz", "bz2", "xz", "tar"};
    return safe;
}

bool FileOpenPolicy::canRunCommands(const QString& fileName)
{
    // Trimming changes the answer at both ends: "photo.png. " becomes "photo.png" and is found in
    // the list, while "..png" becomes "png", which has no extension and so gives true.
    auto trimmable = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.'); };
    qsizetype from = 0, to = fileName.size();
    while (from < to && trimmable(fileName[from]))
        ++from;
    while (to > from && trimmable(fileName[to - 1]))
        --to;
    // ".png" loses its dot here and has no extension left, as the rule wants.
    const QString ext = extension(fileName.mid(from, to - from));
    // An unknown extension counts as able to run commands: "run.sh" gives "sh", which is not
    // listed, hence true.
    return ext.isEmpty() || !safeExtensions().contains(ext);
}

} // namespace kol
