#include "relay/RelayTransport.h"

namespace kol {

RelayTransport::RelayTransport() : RelayTransport(Options{}) {}

RelayTransport::RelayTransport(Options options) : backend_(moduleEntry, std::move(options)) {}

RelayTransport::~RelayTransport() = default;

RelayReply RelayTransport::send(const RelayRequest& request, const std::optional<QByteArray>& body, qint64 limit,
                                std::stop_token stop)
{
    return backend_.get().send(request, body, limit, stop);
}

void RelayTransport::invalidate()
{
    backend_.invalidate();
}

} // namespace kol
