#pragma once
// The private folders the remote pane model's sources make for their copies: a folder of the
// user's alone, and a scratch folder that goes, with everything in it, once its work ends.

#include <QDir>
#include <QString>
#include <utility>

namespace kol::sftp_browser {

// Makes a private folder (and its missing parents, private too).
void makePrivateFolder(const QString& path);

// A working folder made private for one piece of work and removed with everything in it at its
// end, however it ends.
struct ScratchFolder {
    explicit ScratchFolder(QString folder) : path(std::move(folder)) { makePrivateFolder(path); }
    ~ScratchFolder() { QDir(path).removeRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    QString path;
};

} // namespace kol::sftp_browser
