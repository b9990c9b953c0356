// Reads arbitrary terminal output as ssh's report of a server's refusal. Never crashes; a refusal
// needs ssh's "kex_exchange_identification:" somewhere, and the server's text it carries is one
// clean line of at most 300 characters, never empty.
#include "model/ServerRefusalOutput.h"
#include "model/TerminalOutputText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<kol::ServerRefusal> refusal = kol::ServerRefusalOutput::parse(text);
    if (!refusal)
        return 0;
    if (!kol::TerminalOutputText::withoutEscapes(text).contains(QLatin1String("kex_exchange_identification:")))
        std::abort();
    using Kind = kol::ServerRefusal::Kind;
    const bool carriesText = refusal->kind == Kind::banner || refusal->kind == Kind::notSSH;
    if (carriesText != !refusal->text.isEmpty())
        std::abort();
    if (refusal->text != kol::ServerRefusalOutput::clean(refusal->text, kol::ServerRefusalOutput::maxTextLength))
        std::abort();
    if (kol::ServerRefusalOutput::message(*refusal).isEmpty())
        std::abort();
    return 0;
}
