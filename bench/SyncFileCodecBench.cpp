// Sealing and opening a 4 MiB sync document, against the bare work underneath in the same run:
// libsodium's XChaCha20-Poly1305 seal/open plus nlohmann's dump/parse of the same JSON text. The
// ratio shows what the checks, framing, padding, sorting and copies cost beside the primitive and
// the JSON library (goal <= 1.2). Medians of 11 rounds taken in turns, after a warm-up.
#include "crypto/SyncCrypto.h"
#include "crypto/SyncFileCodec.h"
#include "Goal.h"
#include "Timing.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <vector>

using namespace kol;
using kol::bench::median;
using kol::bench::timed;

namespace {

// Ours and the peer run in turns, so a burst of load on the shared machine falls on both alike.
template <typename Ours, typename Peer>
std::pair<double, double> alternating(Ours&& ours, Peer&& peer, int rounds = 11)
{
    ours(); // warm-up
    peer();
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        a.push_back(timed(ours));
        b.push_back(timed(peer));
    }
    return {median(a), median(b)};
}

// About 4 MiB of JSON: sessions, credentials, folders and settings of the size a real store has.
SyncDocument makeDocument()
{
    SyncDocument document;
    document.device = {QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("Poste de Léa"),
                       QStringLiteral("mac"), QStringLiteral("Kolvenmark 1.0 bêta")};
    document.counter = 1234;
    document.written = 1700000000000;
    for (int d = 0; d < 20; ++d)
        document.seen[QStringLiteral("%1").arg(d, 32, 16, QLatin1Char('a'))] = uint64_t(d * 17);
    const char* types[] = {"session", "credential", "folder", "setting", "macro", "tunnel"};
    for (int i = 0; document.text().size() < 4u * 1024 * 1024 && i < 1000000; i += 500) {
        for (int j = i; j < i + 500; ++j) {
            SyncItem item;
            item.id = QStringLiteral("%1-0000-4000-8000-%2").arg(j, 8, 16, QLatin1Char('0')).arg(j, 12, 16, QLatin1Char('0'));
            item.type = QString::fromLatin1(types[j % 6]);
            item.modified = 1700000000000 + j;
            item.counter = uint64_t(j % 1234);
            item.device = document.device.id;
            item.deleted = j % 29 == 0;
            if (!item.deleted) {
                JSONValue::Object data{
                    {"id", item.id},
                    {"name", "Serveur de production n°" + std::to_string(j)},
                    {"host", "srv-" + std::to_string(j) + ".exemple.fr"},
                    {"port", 22 + j % 3},
                    {"user", "admin"},
                    {"notes", "Accès par le bastion / réseau interne, voir « wiki » p. " + std::to_string(j % 97)},
                    {"folder", "Production/Web/Région " + std::to_string(j % 12)},
                    {"options", JSONValue::Object{{"compression", j % 2 == 0}, {"keepAlive", 30}, {"ratio", 1.5}}},
                    {"tags", JSONValue::Array{"prod", "web", j % 5}},
                };
                item.data = JSONValue(std::move(data));
            }
            document.items.push_back(std::move(item));
        }
    }
    return document;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!SyncCrypto::isReady())
        return 1;
    const SyncKeyMaterial key(QByteArray(32, 0x42));
    const QByteArray nonce(24, 'n');
    // Both trees are read from the same text, so both lie in memory the way a parse leaves them.
    const std::string text = makeDocument().text();
    const SyncDocument document = SyncDocument::parse(text);
    const nlohmann::json tree = nlohmann::json::parse(text);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.encryptionKey().constData());
    const auto* nonceBytes = reinterpret_cast<const unsigned char*>(nonce.constData());

    QByteArray file;
    std::vector<unsigned char> sealed;
    const auto [ourEncode, bareEncode] = alternating([&] { file = SyncFileCodec::encode(document, key, nonce); },
                                                     [&] {
        // Like ours, each round hands back a new sealed buffer.
        const std::string dumped = tree.dump();
        std::vector<unsigned char> out(dumped.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
        crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr,
                                                   reinterpret_cast<const unsigned char*>(dumped.data()), dumped.size(),
                                                   nullptr, 0, nullptr, nonceBytes, keyBytes);
        sealed = std::move(out);
    });

    SyncFileCodec::Decoded decoded;
    nlohmann::json parsed;
    const auto [ourDecode, bareDecode] = alternating([&] { decoded = SyncFileCodec::decode(file, key); }, [&] {
        std::string opened(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(opened.data()), nullptr, nullptr,
                                                       sealed.data(), sealed.size(), nullptr, 0, nonceBytes, keyBytes)
            != 0)
            std::abort();
        parsed = nlohmann::json::parse(opened);
    });
    if (!(decoded.document.items.size() == document.items.size()) || parsed.size() != tree.size()) {
        std::fprintf(stderr, "round trip lost items\n");
        return 1;
    }
    const double mib = double(text.size()) / (1 << 20);
    std::printf("sync document of %.2f MiB, %zu items, file of %lld bytes\n", mib, document.items.size(),
                static_cast<long long>(file.size()));
    std::printf("encode: ours %.1f ms, libsodium seal + nlohmann dump %.1f ms, ratio %.2f (goal <= 1.2)\n",
                ourEncode * 1e3, bareEncode * 1e3, ourEncode / bareEncode);
    std::printf("decode: ours %.1f ms, libsodium open + nlohmann parse %.1f ms, ratio %.2f (goal <= 1.2)\n",
                ourDecode * 1e3, bareDecode * 1e3, ourDecode / bareDecode);
    bench::reportGoal({"sync_encode", ourEncode * 1e3, bareEncode * 1e3, "ms", ourEncode / bareEncode, "<=", 1.2});
    bench::reportGoal({"sync_decode", ourDecode * 1e3, bareDecode * 1e3, "ms", ourDecode / bareDecode, "<=", 1.2});
    return 0;
}
