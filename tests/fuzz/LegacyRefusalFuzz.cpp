// Reads arbitrary output as ssh's refusal; whatever it finds must obey the rules the store relies on.
#include "launch/SSHLegacyAlgorithms.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

// Decodes the input as UTF-8, hands it to the parser and aborts when the refusal it returns breaks
// a rule, which libFuzzer reports as a crash. Port, host and offered names are each optional and
// are checked only when present; the key is then built even when host or port is absent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto refusal = kol::SSHLegacyAlgorithms::parse(text);
    if (!refusal)
        return 0;
    if (refusal->port && (*refusal->port < 1 || *refusal->port > 65535))
        std::abort();
    if (refusal->host && !kol::SSHLegacyAlgorithms::isAcceptableHost(*refusal->host))
        std::abort();
    if (refusal->offered) {
        QStringList unique = *refusal->offered;
        // removeDuplicates edits the list in place and returns how many entries it dropped, hence
        // the copy.
        if (unique.size() > 64 || unique.removeDuplicates() != 0)
            std::abort();
        for (const QString& name : *refusal->offered) {
            if (!kol::SSHLegacyAlgorithms::isAcceptableName(name))
                std::abort();
        }
    }
    (void)kol::SSHLegacyAlgorithms::key(refusal->host.value_or(QString()), refusal->port.value_or(0));
    return 0;
}
