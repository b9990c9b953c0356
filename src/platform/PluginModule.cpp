/*
 * Answers for a path out of a static table: open looks there first, and at a miss calls openNow,
 * which checks the file, runs `prepare` and loads the module, in that order.
 */
#include "platform/PluginModule.h"

#include "platform/ProgramModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPluginLoader>

namespace kol::PluginModule {

namespace {

Opened openNow(const QString& path, const Texts& texts, const std::function<QString()>& prepare)
{
    if (!QFileInfo(path).isFile())
        return {nullptr, texts.missing.arg(path)};
    if (prepare) {
        const QString refused = prepare();
        if (!refused.isEmpty())
            return {nullptr, refused};
    }
    // Never unloaded: the objects the module made live on.
    auto* loader = new QPluginLoader(path, QCoreApplication::instance());
    QObject* instance = loader->instance();
    if (!instance)
        return {nullptr, texts.failed.arg(path, loader->errorString())};
    return {instance, {}};
}

} // namespace

QString beside(const QString& name)
{
    return ProgramModule::modulePath(name);
}

Opened open(const QString& path, const Texts& texts, const std::function<QString()>& prepare)
{
    static QHash<QString, Opened> opened;
    const auto it = opened.constFind(path);
    if (it != opened.cend())
        return *it;
    // A failure or a refusal is stored like a success: a file put in place after a first failed
    // call is not looked at again in this process.
    return *opened.insert(path, openNow(path, texts, prepare));
}

} // namespace kol::PluginModule
