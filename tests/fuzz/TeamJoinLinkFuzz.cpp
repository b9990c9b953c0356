// Join links reach the application from any program that opens a URL: reading any text as a link
// must give nothing or a grouped code of the invitation alphabet that reads back as itself, alone
// or in a join link of its own.
#include "team/TeamIdentity.h"
#include "team/TeamInviteCode.h"
#include "team/TeamJoinLink.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> code = TeamJoinLink::code(QUrl(text));
    if (!code)
        return 0;
    if (code->size() != 9 || code->at(4) != QLatin1Char('-'))
        std::abort();
    const QString bare = code->left(4) + code->mid(5);
    for (const QChar c : bare) {
        if (!TeamBase32::alphabet().contains(c))
            std::abort();
    }
    if (TeamInviteCode::parse(*code).text != bare)
        std::abort();
    if (TeamJoinLink::code(QUrl(QStringLiteral("kolvenmark://rejoindre/") + *code)) != code)
        std::abort();
    return 0;
}
