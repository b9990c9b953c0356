// Names of team files come from relay listings and become file names in the kept copy's folder:
// the relay-name rule must hold exactly for two pieces split at ".", "kolteam" and 32 digits of
// 0-9 or a-f, so no accepted name can leave the folder or hide a marker. The kept copy's
// genuineness test reads a container header from outside bytes and must never read past them.
#include "relay/TeamStorage.h"
#include "team/KeptTeamStorage.h"

#include <QCryptographicHash>

#include <cstdint>
#include <cstdlib>

using namespace kol;

namespace {

bool ruleAsWritten(const QString& name)
{
    const QStringList pieces = name.split(QLatin1Char('.'));  // empty pieces kept
    if (pieces.size() != 2 || pieces[1] != QLatin1String("kolteam") || pieces[0].size() != 32)
        return false;
    for (const QChar c : pieces[0])
        if (!QStringLiteral("0123456789abcdef").contains(c))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QString::fromUtf8(bytes.left(256));
    const bool accepted = TeamFileCodec::isTeamFileName(name);
    if (accepted != ruleAsWritten(name))
        std::abort();
    if (accepted && (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) || name.size() != 40))
        std::abort();

    // Under its content name the bytes are genuine exactly when the header checks pass; a genuine
    // file is never one of the journal segments, which carry fixed names.
    const QString content =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).first(16).toHex()) + ".kolteam";
    const bool genuine = KeptTeamStorage::isGenuine(bytes, content);
    if (genuine && (size < 160 || bytes.left(4) != "KOLT" || bytes.at(6) == 3))
        std::abort();
    KeptTeamStorage::isGenuine(bytes, name);
    return 0;
}
