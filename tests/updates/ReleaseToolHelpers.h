#pragma once
// What the release tests share: the archive this build makes with scripts/release (made once per
// test program), the maker's tool kolvenmark-release, and small file helpers.

#include "platform/Process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace kol::test {

QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& data);
QStringList entries(const QString& folder);

// Runs a program to its end (ten minutes at most).
ProcessResult run(const QString& program, const QStringList& arguments);
// Runs the build's kolvenmark-release.
ProcessResult tool(const QStringList& arguments);
// Exit status and both outputs, for a failure message.
std::string describe(const ProcessResult& result);

struct Release {
    QTemporaryDir folder;
    QString archive;        // kolvenmark-<version>-linux-<machine>.tar.gz
    QString printedDigest;  // the "SHA-256: " line of the script
    std::string failure;    // why the script failed, when it did
};
// This build packed by scripts/release --build, once for the whole test program.
const Release& release();

// A key pair made by the tool in a folder of its own.
struct Maker {
    QTemporaryDir folder;
    QString key() const { return folder.filePath("maker.key"); }
    QByteArray publicKey() const;  // the 32 bytes
};

// The README's section under the heading `title` (any level), up to the next heading of that
// level or above.
QString readmeSection(const QString& title);
// The fenced code blocks of `text` in order, each without the indentation of its fence.
QStringList fencedBlocks(const QString& text);
// A command of the README as arguments: lines joined at a final backslash, split as the program
// splits typed arguments (quotes honoured), "~" at the start of a word the home.
QStringList commandWords(const QString& command, const QString& home);
// The user's install command as the README gives it (the block that unpacks the downloaded
// archive into ~/.local), as arguments of tar.
QStringList readmeInstallCommand(const QString& home);

// "feed add" of `archive` into `feed`, with notes, published on 2025-06-01.
QStringList feedAdd(const Maker& maker, const QString& feed, const QString& archive, const QString& archiveURL);

} // namespace kol::test
