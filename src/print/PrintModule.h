#pragma once
// The print module: found beside the program, loaded once, at the first print. Until then the
// program maps none of Qt Print Support, whose symbols the loader would otherwise resolve at every
// start for a feature most runs never use.

#include "print/SheetPrinter.h"

#include <QString>

namespace kol::PrintModule {

// The module's file, beside the running program.
QString modulePath();

struct Loaded {
    // None when the module could not be loaded; `error` then says why, in French.
    SheetPrinter* printer = nullptr;
    QString error;
};

// Loads the module at `path` (the first call for a path loads it, later ones give the same answer).
Loaded load(const QString& path);

// The module beside the program.
inline Loaded shared()
{
    return load(modulePath());
}

// Prints through `module`; without one, tells the user why in an alert modal to `parent`, and
// nothing else happens. True when the pages were drawn.
bool print(const Loaded& module, QWidget* parent, const PrintRequest& request);

} // namespace kol::PrintModule
