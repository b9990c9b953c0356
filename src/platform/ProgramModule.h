#pragma once
// A library of the program's own, installed with it (lib/kolvenmark/ beside its bin/; in a build
// folder, beside the program) and opened at its first use, from any thread,
// rather than linked: the libraries it brings are mapped only then, not before the first line of
// main at every start. Its one entry is a C function returning the module's interface, a C++ class
// built with the same compiler and Qt as the program. Opened once, kept for the life of the process.
//
// A program that links a module's code itself (the tests) hands the interface over with `provide`,
// and nothing is opened for it.

#include <QString>

namespace kol::ProgramModule {

// The interface given by the entry `entry` of the module file `fileName` beside the running
// program; null when the file is missing or does not load, `failure` then saying why in French.
const void* open(const char* fileName, const char* entry, QString* failure = nullptr);

template <typename Interface>
const Interface* openAs(const char* fileName, const char* entry, QString* failure = nullptr)
{
    return static_cast<const Interface*>(open(fileName, entry, failure));
}

// The interface of `entry` when the module's code is linked in: asked before any open.
void provide(const char* entry, const void* interface);

// The interface of `entry` when it was provided or its module is already open; null otherwise,
// and nothing is opened.
const void* ifOpen(const char* entry);

template <typename Interface>
const Interface* ifOpenAs(const char* entry)
{
    return static_cast<const Interface*>(ifOpen(entry));
}

// The folder of the running program.
QString programFolder();

// Where the module file `fileName` of the running program is: in an installation, with the other
// libraries, `lib/kolvenmark/` beside the program's `bin/`; in a build folder, beside the program.
// The first that holds the file; when none does, the installation's place if its folder is there,
// else beside the program (the place a message then names).
QString modulePath(const QString& fileName);
inline constexpr char moduleFolder[] = "lib/kolvenmark";

} // namespace kol::ProgramModule
