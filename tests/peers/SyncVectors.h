#pragma once
// The fixtures made by tests/peers/sync_vectors.py from independent implementations (Python's
// hashlib, python3-nacl, python3-cryptography, the openssl and argon2 commands).

#include "peers/CheckoutPaths.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kol::test {

inline QByteArray readSourceFile(const QString& relativePath)
{
    QFile file(sourceDir() + QLatin1Char('/') + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + relativePath.toStdString());
    return file.readAll();
}

inline nlohmann::json readJsonFixture(const QString& relativePath)
{
    const QByteArray text = readSourceFile(relativePath);
    return nlohmann::json::parse(text.begin(), text.end());
}

inline QByteArray fromHex(const char* hex) { return QByteArray::fromHex(QByteArray(hex)); }
inline QByteArray fromHex(const std::string& hex) { return QByteArray::fromHex(QByteArray::fromStdString(hex)); }

inline QByteArray fromHex(const nlohmann::json& hex) { return fromHex(hex.get<std::string>()); }

inline QString fixtureText(const nlohmann::json& text) { return QString::fromStdString(text.get<std::string>()); }

} // namespace kol::test

// Readable failure messages for Qt values.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << "hex:" << (bytes.size() > 96 ? bytes.first(96).toHex().toStdString() + "…" : bytes.toHex().toStdString());
}
