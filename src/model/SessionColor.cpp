#include "model/SessionColor.h"

namespace kol {

QColor tint(SessionType type)
{
    // The standard system colours; those shared with the user's tints come from the same table.
    switch (type) {
    case SessionType::ssh: return color(SessionTint::blue);
    case SessionType::telnet: return color(SessionTint::gray);
    case SessionType::rdp: return QColor::fromRgba(0xFF32ADE6);  // cyan
    case SessionType::vnc: return color(SessionTint::purple);
    case SessionType::sftp:
    case SessionType::ftp: return color(SessionTint::orange);
    case SessionType::s3: return color(SessionTint::yellow);
    case SessionType::serial: return QColor::fromRgba(0xFFA2845E);  // brown
    case SessionType::shell: return color(SessionTint::green);
    case SessionType::mosh: return color(SessionTint::teal);
    case SessionType::browser: return QColor::fromRgba(0xFF5856D6);  // indigo
    }
    return color(SessionTint::gray);
}

QColor tint(const Session& session)
{
    return session.iconTint ? color(*session.iconTint) : tint(session.type);
}

} // namespace kol
