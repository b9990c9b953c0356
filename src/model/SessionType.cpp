/*
 * Answers the questions the program asks about a session type from one constant table, with a row
 * per type. The label, symbol and port lookups go through info(), which indexes the table by enum
 * value, and enumRows() derives the text conversion rows from the same table. Only
 * opensInTerminal() keeps its own list.
 */
#include "model/SessionType.h"

#include <QCoreApplication>

namespace kol {

namespace {

struct TypeInfo {
    SessionType type;
    const char* raw;
    const char* label;
    // When false, the label is shown as is and read as Latin-1, so it must stay ASCII; "Série"
    // needs the translated path.
    bool translated;
    const char* symbol;
    qint64 port;
};

constexpr TypeInfo kTypes[] = {
    {SessionType::ssh, "ssh", "SSH", false, "terminal", 22},
    {SessionType::telnet, "telnet", QT_TRANSLATE_NOOP("SessionType", "Telnet"), true, "network", 23},
    {SessionType::rdp, "rdp", "RDP", false, "display", 3389},
    {SessionType::vnc, "vnc", "VNC", false, "rectangle.on.rectangle", 5900},
    {SessionType::sftp, "sftp", "SFTP", false, "folder.badge.gearshape", 22},
    {SessionType::ftp, "ftp", "FTP", false, "folder", 21},
    {SessionType::s3, "s3", "S3", false, "externaldrive.connected.to.line.below", 443},
    {SessionType::serial, "serial", QT_TRANSLATE_NOOP("SessionType", "Série"), true, "cable.connector", 115200},
    {SessionType::shell, "shell", QT_TRANSLATE_NOOP("SessionType", "Shell"), true, "apple.terminal", 0},
    {SessionType::mosh, "mosh", QT_TRANSLATE_NOOP("SessionType", "Mosh"), true,
     "antenna.radiowaves.left.and.right", 22},
    {SessionType::browser, "browser", QT_TRANSLATE_NOOP("SessionType", "Web"), true, "globe", 0},
};

// No search and no bounds check: rows must follow the enum's order. SessionType::rdp is 2, so it
// reads the third row, port 3389.
const TypeInfo& info(SessionType type) { return kTypes[static_cast<int>(type)]; }

} // namespace

const QList<EnumRow<SessionType>>& enumRows(SessionType)
{
    static const QList<EnumRow<SessionType>> rows = enumRowsOf(kTypes, &TypeInfo::type, &TypeInfo::raw);
    return rows;
}

QString label(SessionType type)
{
    const TypeInfo& t = info(type);
    return t.translated ? QCoreApplication::translate("SessionType", t.label) : QString::fromLatin1(t.label);
}

QString symbol(SessionType type) { return QString::fromLatin1(info(type).symbol); }

qint64 defaultPort(SessionType type) { return info(type).port; }

bool opensInTerminal(SessionType type)
{
    switch (type) {
    case SessionType::ssh:
    case SessionType::telnet:
    case SessionType::sftp:
    case SessionType::serial:
    case SessionType::shell:
    case SessionType::mosh:
        return true;
    // A type added to the enum gets false until it is listed above. ftp lands here, although sftp
    // does not.
    default:
        return false;
    }
}

} // namespace kol
