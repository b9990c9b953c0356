// DNS messages from arbitrary bytes. Never crashes or loops; the limits on answers and name
// lengths hold, and every answer's address is an IPv4 or IPv6 text.
#include "tools/capture/PacketDecoder.h"
#include "model/Text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto message = kol::PacketDecoder::parseDNS(bytes)) {
        if (message->answers.size() > 64 || message->responseCode > 15)
            std::abort();
        if (message->question && kol::Text::characterCount(*message->question) > 253)
            std::abort();
        for (const kol::DNSMessage::Answer& answer : message->answers)
            if (kol::Text::characterCount(answer.name) > 253 || !(answer.address.contains(u'.') || answer.address.contains(u':')))
                std::abort();
    }
    for (int64_t at : {int64_t(0), int64_t(12), int64_t(size / 2)})
        if (const auto name = kol::PacketDecoder::readName(bytes, at))
            if (kol::Text::characterCount(name->first) > 253 || name->second <= at || name->second > int64_t(size))
                std::abort();
    return 0;
}
