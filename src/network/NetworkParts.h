#pragma once
// The network module's parts, each the Qt Network half of a client that the program reaches
// through ProgramModule under the part's entry name.

#include "platform/NetworkReachability.h"
#include "relay/RelayTransport.h"
#include "s3/S3Transport.h"
#include "updates/FileDownload.h"
#include "updates/ServiceSession.h"

#include <memory>

namespace kol::NetworkParts {

// The factory of a client's half: makes `Made` from the client's options.
template <typename Client, typename Made, typename Options = typename Client::Options>
class Maker final : public Client::Factory {
public:
    std::unique_ptr<typename Client::Backend> make(const Options& options) const override
    {
        return std::make_unique<Made>(options);
    }
};

const RelayTransport::Factory& relayTransport();
const ServiceSession::Factory& serviceSession();
const FileDownload::Network& fileDownload();
const S3Transport::Factory& s3Transport();
const NetworkReachability::Source& reachability();

// Every part by its entry name, for the module's exports and for the programs that link the
// module's code themselves.
template <typename Visit>
void each(Visit visit)
{
    visit(RelayTransport::moduleEntry, static_cast<const void*>(&relayTransport()));
    visit(ServiceSession::moduleEntry, static_cast<const void*>(&serviceSession()));
    visit(FileDownload::moduleEntry, static_cast<const void*>(&fileDownload()));
    visit(S3Transport::moduleEntry, static_cast<const void*>(&s3Transport()));
    visit(NetworkReachability::entry, static_cast<const void*>(&reachability()));
}

} // namespace kol::NetworkParts
