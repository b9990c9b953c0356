// Everything the relay sends back is outside input: listing replies of sync and team boxes, write
// replies, error bodies, ETag headers and dates. Each reader must end in a value or its own
// relay error, and what it accepts must hold the promises the clients rely on.
// libFuzzer options: -max_len=256
#include "relay/RelayTeamStorage.h"
#include "relay/RelaySyncStorage.h"
#include "relay/RelayWire.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const int status = size >= 2 ? 100 + (data[0] << 8 | data[1]) % 500 : 200;

    try {
        const RelaySyncStorage::Listing listing = RelaySyncStorage::parseListing(bytes);
        if (listing.files.size() > RelaySyncStorage::maximumFiles)
            std::abort();
        for (const SyncRemoteFile& file : listing.files)
            if (!file.name.endsWith(".kolsync") || !RelayWire::isLowerHex(listing.etags.value(file.name), 64))
                std::abort();
    } catch (const RelayError&) {
    }
    try {
        if (!RelayWire::isLowerHex(RelaySyncStorage::parseWriteReply(bytes), 64))
            std::abort();
    } catch (const RelayError&) {
    }
    try {
        const auto listing = RelayTeamStorage::parseListing(bytes).files;
        if (listing.size() > size_t(RelayTeamStorage::maximumFiles))
            std::abort();
        for (const auto& [name, entry] : listing)
            if (!TeamFileCodec::isTeamFileName(name))
                std::abort();
    } catch (const TeamRelayError&) {
    }
    RelayTeamStorage::parseWriteReply(bytes, bytes);

    RelaySyncStorage::failure(status, bytes);
    RelayTeamStorage::error(status, bytes);
    RelayWire::errorCode(bytes);
    if (const auto tag = RelaySyncStorage::bareETag(bytes); tag && *tag != tag->toLower())
        std::abort();
    RelayTeamStorage::bareETag(bytes);
    if (const auto date = RelayWire::parseDate(QString::fromUtf8(bytes)); date && !date->isValid())
        std::abort();
    return 0;
}
