// Key files are read by the key list and the launcher before any program sees them: the private-key
// sniff, the security-key detection and the public-key line check take any bytes without harm.
#include "FuzzScratch.h"
#include "credentials/SSHKeyStore.h"
#include "launch/SecurityKeyModule.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool sniffed = kol::SSHKeyStore::looksLikePrivateKey(bytes);
    if (sniffed && !bytes.startsWith("-----BEGIN "))
        std::abort();
    const QString text = QString::fromUtf8(bytes);
    if (kol::SSHKeyStore::isPublicKeyLine(text) && (text.contains(QLatin1Char('\n')) || sniffed))
        std::abort();

    static QTemporaryDir dir(kol::fuzz::scratchTemplate());
    const QString path = dir.filePath(QStringLiteral("key"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
        file.close();
        const bool securityKey = kol::SecurityKeyModule::isSecurityKey(path);
        if (securityKey && !bytes.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"))
            std::abort();
    }
    return 0;
}
