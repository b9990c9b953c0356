#pragma once
// Where a harness keeps the files its code under test reads and writes by path. In memory (the
// machine's tmpfs) when there is one: on a disk file system a file rewritten at every input costs
// a write-out of its blocks (ext4 flushes a truncated and rewritten file when it is closed, and
// the stores sync what they save), which is most of a run; the code under test is the same.
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace kol::fuzz {

// A QTemporaryDir template for the harness's scratch folder.
inline QString scratchTemplate()
{
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    const QString base = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    return base + QStringLiteral("/kol-fuzz-XXXXXX");
}

} // namespace kol::fuzz
