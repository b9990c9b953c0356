#pragma once
// The web engine module: found beside the program, loaded once, at the first web tab. Until then
// the program maps none of Qt WebEngine (nor Qt Quick, nor the OpenGL drivers the engine draws
// with), which is most of what starting it used to cost in time and memory.

#include "web/WebBrowser.h"

#include <QString>

namespace kol::WebEngine {

// The module's file, beside the running program.
QString modulePath();

struct Loaded {
    // None when the module could not be loaded; `error` then says why, in French.
    WebEngineFactory* factory = nullptr;
    QString error;
};

// Loads the module at `path` (the first call for a path loads it, later ones give the same
// answer). Before loading, prepares what the engine needs from the application object: the one
// OpenGL context its views share (Qt::AA_ShareOpenGLContexts), made here rather than at start.
Loaded load(const QString& path);

// The program's rule for typed addresses and the desktop's services, for the browsers it makes.
WebBrowserHost host();

// The module beside the program.
inline Loaded shared()
{
    return load(modulePath());
}

} // namespace kol::WebEngine
