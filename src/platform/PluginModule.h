#pragma once
// A Qt plugin of the program's own (the web engine, printing), found beside the program and loaded
// at its first use rather than linked in: the libraries it brings are mapped only then. Loaded once
// per path and kept for the life of the process: what it made lives on.

#include <QObject>
#include <QString>
#include <functional>

namespace kol::PluginModule {

// The module file `name` of the running program (ProgramModule::modulePath).
QString beside(const QString& name);

// What the user is told, in French, when the module cannot be used: `missing` when there is no
// file (%1: the path), `failed` when it does not load (%1: the path, %2: the loader's reason),
// `otherKind` when it is not the module asked for (%1: the path).
struct Texts {
    QString missing;
    QString failed;
    QString otherKind;
};

struct Opened {
    // None when the module could not be loaded; `error` then says why.
    QObject* instance = nullptr;
    QString error;
};

// The module at `path`: loaded at the first call for the path, the same answer afterwards (the GUI
// thread only). `prepare`, when given, runs once just before loading; a reason it gives refuses the
// module instead.
Opened open(const QString& path, const Texts& texts, const std::function<QString()>& prepare = {});

// The same, as the module's interface `Interface`: none, with `texts.otherKind`, when the loaded
// module does not give it.
template <typename Interface>
struct OpenedAs {
    Interface* instance = nullptr;
    QString error;
};

template <typename Interface>
OpenedAs<Interface> openAs(const QString& path, const Texts& texts, const std::function<QString()>& prepare = {})
{
    const Opened module = open(path, texts, prepare);
    if (!module.instance)
        return {nullptr, module.error};
    if (auto* instance = qobject_cast<Interface*>(module.instance))
        return {instance, {}};
    return {nullptr, texts.otherKind.arg(path)};
}

} // namespace kol::PluginModule
