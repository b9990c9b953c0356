#pragma once
// The eleven kinds of saved session.

#include "model/EnumText.h"

#include <QtGlobal>

namespace kol {

enum class SessionType { ssh, telnet, rdp, vnc, sftp, ftp, s3, serial, shell, mosh, browser };

// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<SessionType>>& enumRows(SessionType);

QString label(SessionType type);
// Name of the symbol drawn for the type (see platform/SymbolIcons.h).
QString symbol(SessionType type);
// Port of a new session of the type; serial sessions carry their line speed there.
qint64 defaultPort(SessionType type);
// Whether a session of the type opens in a terminal tab (the only tabs a mosaic takes).
bool opensInTerminal(SessionType type);

} // namespace kol
