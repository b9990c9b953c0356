// Reads arbitrary terminal output as ssh's changed-host-key warning. Never crashes; whatever it
// finds is what the text holds: a fingerprint in ssh's form, an upper-case key type, a host name
// without white space; and nothing is found without ssh's own failure line.
#include "model/HostKeyOutput.h"
#include "model/TerminalOutputText.h"

#include <QRegularExpression>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<kol::HostKeyWarning> warning = kol::HostKeyOutput::parse(text);
    if (!warning)
        return 0;
    if (!kol::TerminalOutputText::withoutEscapes(text).contains(QLatin1String("Host key verification failed.")))
        std::abort();
    static const QRegularExpression print(QStringLiteral("^SHA256:[A-Za-z0-9+/=]+$"));
    if (warning->newFingerprint && !print.match(*warning->newFingerprint).hasMatch())
        std::abort();
    if (warning->keyType && (warning->keyType->isEmpty() || *warning->keyType != warning->keyType->toUpper()))
        std::abort();
    if (warning->keyType && !warning->newFingerprint)
        std::abort();
    if (warning->hostKeyName) {
        for (QChar c : *warning->hostKeyName)
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v')
                std::abort();
        if (warning->hostKeyName->isEmpty())
            std::abort();
    }
    return 0;
}
