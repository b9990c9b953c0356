/*
 * Forwards each question to the network module's Source. Only load() uses openAs; without a Source
 * the others answer false or drop the callback, so load() comes first.
 */
#include "platform/NetworkReachability.h"

#include "platform/NetworkModule.h"

namespace kol::NetworkReachability {

void load()
{
    if (const Source* source = ProgramModule::openAs<Source>(NetworkModule::file, entry))
        source->load();
}

bool knownOffline()
{
    const Source* source = ProgramModule::ifOpenAs<Source>(entry);
    return source && source->knownOffline();
}

void whenOnline(QObject* context, std::function<void()> back)
{
    if (const Source* source = ProgramModule::ifOpenAs<Source>(entry))
        source->whenOnline(context, std::move(back));
}

} // namespace kol::NetworkReachability
