// The reply decoders, over whatever a server might send after a request id.
#include "files/SFTPClient.h"
#include "files/SFTPPath.h"

#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t decoder = data[0];
    const auto type = packetTypeFromByte(data[1]);
    if (!type)
        return 0;
    // The packet as the core keeps it: the type byte, then (here) the fields after the id.
    Bytes packet(data + 1, data + size);
    SFTPClient::Response response{*type, SFTPReader(packet, 1)};
    const std::optional<QString> path = QStringLiteral("/p");
    try {
        switch (decoder % 6) {
        case 0:
            SFTPClient::handle(response, path);
            break;
        case 1:
            SFTPClient::expectOK(response, std::nullopt);
            break;
        case 2:
        case 3: {
            auto entries = SFTPClient::names(response, path, decoder % 6 == 2);
            for (const auto& e : entries) {
                if (decoder % 6 == 2 && !SFTPPath::isSafeName(e.name))
                    abort();
                e.attributes.permissionString();
            }
            break;
        }
        case 4:
            response.reader.attributes().permissionString();
            break;
        case 5: {
            const auto error = SFTPClient::statusError(response, path);
            if (error.message().isEmpty())
                abort();
            break;
        }
        }
    } catch (const SFTPError& e) {
        if (e.message().isEmpty())
            abort();
    }
    if (response.reader.position > packet.size())
        abort();
    return 0;
}
