#include "relay/RelayTransport.h"

#include "platform/ServiceConfig.h"

namespace kol {

namespace {

// The relay is the maker's service: its connections trust the service's own authority too, when
// one is given.
RelayTransport::Options trustingTheService(RelayTransport::Options options)
{
    options.extraCertificates.pem += ServiceConfig::serviceAuthority().pem;
    return options;
}

} // namespace

RelayTransport::RelayTransport() : RelayTransport(Options{}) {}

RelayTransport::RelayTransport(Options options) : backend_(moduleEntry, trustingTheService(std::move(options))) {}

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
