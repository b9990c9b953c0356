#pragma once
// Where the checkout and its build are. The folders are compiled into one source file only:
// a path in a macro seen by every test would make each of them differ between two clones, and the
// shared compiler cache could serve none of them to a clone in another folder.
#include <QString>

namespace kol::test {

// The folder of the build (for screenshots and test data written by the build).
QString buildDir();
// The folder of the sources.
QString sourceDir();
// A program of the build, given by its path inside the build folder.
QString builtProgram(const char* pathInBuild);

} // namespace kol::test
