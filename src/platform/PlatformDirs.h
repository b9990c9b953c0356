#pragma once
#include <QString>

namespace kol::PlatformDirs {

// $XDG_DATA_HOME/Kolvenmark: where every store keeps its file. Finding it creates nothing.
QString applicationData();
// $XDG_CACHE_HOME/Kolvenmark: working files that can be thrown away.
QString caches();
// $XDG_CONFIG_HOME/Kolvenmark/Kolvenmark.conf: the settings file.
QString settingsFile();
// A private folder for sockets and short-lived files: $XDG_RUNTIME_DIR when it is ours and
// private, else a folder made once by mkdtemp under the temporary directory (never a guessable
// name). Empty when neither can be had.
QString runtimeFolder();

// A path with its leading home folder written out, as ssh reads it: "~" and "~/…" name `home`
// (the account's home folder when empty), "~user" and "~user/…" the home folder of that account.
// Anything else, and "~user" for an account that does not exist, comes back unchanged.
QString expandHome(const QString& path, const QString& home = {});

} // namespace kol::PlatformDirs
