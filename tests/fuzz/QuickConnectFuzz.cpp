// Whatever the palette offers as a quick-connect address, the application's quick connect opens
// with the same type and host, and with the user and port when the address gives them.
#include "app/AppState.h"
#include "palette/QuickConnectTarget.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<kol::QuickConnectTarget> target = kol::QuickConnectTarget::parse(text);
    if (!target)
        return 0;
    const std::optional<kol::Session> session =
        kol::AppState::quickConnectSession(target->text, QStringLiteral("defaut"), false);
    if (!session || session->type != target->type || session->host != target->host)
        std::abort();
    if (target->user && session->username != *target->user)
        std::abort();
    if (target->port && session->port != *target->port)
        std::abort();
    return 0;
}
