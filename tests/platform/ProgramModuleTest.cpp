// Where the program's modules are looked for: in an installation, lib/kolvenmark/ beside the
// program's bin/ (never among the programs of a shared bin/ such as ~/.local/bin); in a build
// folder, beside the program.
#include "platform/ProgramModule.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kol;

TEST(ProgramModuleTest, AModuleIsFoundWithTheLibrariesFirstThenBesideTheProgram)
{
    const QString program = ProgramModule::programFolder();
    const QString libraries = QDir::cleanPath(program + "/../lib/kolvenmark");
    const QString name = "kolvenmark-probe-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".so";
    const QString installed = libraries + "/" + name;
    const QString beside = program + "/" + name;
    const bool madeLibraries = !QDir(libraries).exists();
    ASSERT_TRUE(QDir().mkpath(libraries));
    auto touch = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    };

    struct Row {
        const char* name;
        bool inLibraries, besideProgram;
        QString found;
    };
    // Before the libraries' folder exists, a missing module is looked for beside the program (a build
    // folder); the message names that place.
    if (madeLibraries) {
        ASSERT_TRUE(QDir().rmdir(libraries));
        EXPECT_EQ(ProgramModule::modulePath(name), beside);
        ASSERT_TRUE(QDir().mkpath(libraries));
    }
    const Row rows[] = {
        {"neither, the libraries' folder there: the installation's place, which a message names", false, false, installed},
        {"beside the program only: a build folder", false, true, beside},
        {"with the libraries only: an installation", true, false, installed},
        {"both: the installation's", true, true, installed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(installed);
        QFile::remove(beside);
        if (row.inLibraries)
            ASSERT_TRUE(touch(installed));
        if (row.besideProgram)
            ASSERT_TRUE(touch(beside));
        EXPECT_EQ(ProgramModule::modulePath(name), row.found);
    }
    QFile::remove(installed);
    QFile::remove(beside);
    if (madeLibraries) {
        QDir().rmdir(libraries);
        QDir().rmdir(QDir::cleanPath(program + "/../lib"));  // only when empty
    }
}
