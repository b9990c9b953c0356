// What a sealed sync file holds once opened is still another device's text: the frame and the
// document reader must end in a document or a SyncFileError whatever the plaintext.
// Inputs up to four frames: a plaintext is whole 4096-byte frames (the seeds hold one and three),
// so a shorter limit cuts every seed and the document reader behind the frame is never reached.
// libFuzzer options: -max_len=16384
#include "crypto/SyncCrypto.h"
#include "crypto/SyncFileCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The header the seeds' documents agree with.
    static const kol::SyncFileCodec::Header header{QByteArray(8, 'k'),
                                                   *kol::bytesFromHex(QStringLiteral("0123456789abcdef0123456789abcdef")),
                                                   7, 1700000005000, QByteArray(24, 'n')};
    const QByteArrayView plaintext(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::SyncDocument document;
    try {
        document = kol::SyncFileCodec::readPlaintext(plaintext, header, std::nullopt);
    } catch (const kol::SyncFileError&) {
        return 0;
    }
    // A document that passed every check is written and read again unchanged.
    if (!(kol::SyncDocument::parse(document.text()) == document))
        std::abort();
    return 0;
}
