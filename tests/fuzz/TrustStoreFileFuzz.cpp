// Reads arbitrary bytes as a pinned-certificate file. Never crashes; what reads is a map of
// strings, and written back it reads the same.
#include "FuzzScratch.h"
#include "model/RDPTrustStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static QTemporaryDir dir(kol::fuzz::scratchTemplate());
    static const QString path = dir.filePath(QStringLiteral("trust.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QMap<QString, QString> map = kol::RDPTrustStore::readMap(path);
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(QJsonDocument(object).toJson());
    }
    if (kol::RDPTrustStore::readMap(path) != map)
        std::abort();
    return 0;
}
