#pragma once
// Team files for the kept-copy tests: containers whose header, lengths and names are right, with
// filler in place of the ciphertext and signature (the kept copy neither decrypts nor verifies).

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QtEndian>

namespace kol::test {

inline const QByteArray folderID(16, '\x11');
inline const QByteArray authorID(16, '\x22');

inline QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// kind 1 members, 2 item, 3 journal segment, 4 join request, 5 join answer, 6 folder deleted.
inline QByteArray teamFile(uchar kind, const QByteArray& extension, char filler = 'x', int cipher = 16)
{
    QByteArray file("KOLT");
    file += char(1);  // version
    file += char(1);  // suite
    file += char(kind);
    file += char(0);  // reserved
    file += folderID;
    file += bigEndian(1);  // epoch
    file += bigEndian(1);  // members version
    file += authorID;
    file += QByteArray(24, 'n');  // nonce
    file += bigEndian(quint32(extension.size()));
    file += extension;
    file += bigEndian(quint32(cipher));
    file += QByteArray(cipher, filler);
    file += QByteArray(64, 's');  // signature
    return file;
}

inline QByteArray itemFile(char filler = 'x')
{
    return teamFile(2, QByteArray(16, '\x33'), filler);
}

inline QByteArray journalFile(quint32 segment, quint32 entries = 1)
{
    return teamFile(3, bigEndian(segment) + bigEndian(entries));
}

inline QString contentName(const QByteArray& file)
{
    return QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).first(16).toHex()) +
           QStringLiteral(".kolteam");
}

// Journal names of segments 0, 1 and 7 of authorID in folderID, worked out apart from this code.
inline QString journalName(quint32 segment)
{
    switch (segment) {
    case 0:
        return QStringLiteral("fc990a1ead9ba007f9f4b205bb0af076.kolteam");
    case 1:
        return QStringLiteral("7b718de63eb7dd811c98813daaa8b21a.kolteam");
    default:
        return QStringLiteral("04de678e7cb64ef7520ee4e3498c2d6a.kolteam");
    }
}

} // namespace kol::test
