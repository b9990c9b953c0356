/*
 * Turns each message into UTF-8 and its level into a syslog priority, opening the log on the first
 * write.
 */
#include "platform/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace kol::SystemLog {

void write(Level level, const QString& message)
{
    static std::once_flag once;
    // openlog keeps this pointer, so the name must be a literal that outlives the call.
    std::call_once(once, [] { ::openlog("kolvenmark", LOG_PID, LOG_USER); });
    int priority = LOG_INFO;
    switch (level) {
    case Level::Debug: priority = LOG_DEBUG; break;
    case Level::Info: priority = LOG_INFO; break;
    case Level::Notice: priority = LOG_NOTICE; break;
    case Level::Warning: priority = LOG_WARNING; break;
    case Level::Error: priority = LOG_ERR; break;
    }
    // Passed as an argument, not as the format, so a "%" in the message prints as it stands.
    const QByteArray text = message.toUtf8();
    ::syslog(priority, "%s", text.constData());
}

} // namespace kol::SystemLog
