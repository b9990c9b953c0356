// The update feed is the body of a reply and its signature header: the signature check and the
// decoder must end in a value or a refusal, and a decoded feed must survive being stored again.
#include "updates/FeedSignature.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateRules.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first line is the signature header's value, the rest the body.
    const qsizetype line = bytes.indexOf('\n');
    const QByteArray header = line < 0 ? QByteArray() : bytes.left(line);
    const QByteArray body = line < 0 ? bytes : bytes.mid(line + 1);

    if (const auto signature = FeedSignature::decode(header); signature && signature->size() != 64)
        std::abort();
    // No key that anyone holds signed this: it never verifies.
    if (FeedSignature::verify(header, body, QByteArray(32, '\x01')))
        std::abort();

    try {
        const UpdateFeed feed = UpdateFeed::decode(body);
        if (body.size() > UpdateFeed::maximumSize)
            std::abort();
        const QByteArray again = QByteArray::fromStdString(feed.toJson().dump());
        if (!(UpdateFeed::decode(again) == feed))
            std::abort();
        const auto outcome = UpdateRules::outcome(feed, QStringLiteral("1.0"), QDateTime::currentDateTimeUtc());
        if (outcome.available && !isHttpsText(outcome.available->url))
            std::abort();
        UpdateRules::requirement(feed, QStringLiteral("1.0"));
        for (const UpdateRelease& release : feed.releases)
            release.isInstallable();
    } catch (const UpdateError& error) {
        if (error.kind() != UpdateError::Kind::invalidFeed)
            std::abort();
    }
    return 0;
}
