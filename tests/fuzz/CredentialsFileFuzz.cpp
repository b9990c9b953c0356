// credentials.json is read at every start: any entry decodes to a credential or fails with a
// DecodeError, and a decoded credential writes and reads back as itself.
#include "credentials/Credential.h"
#include "model/Errors.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const nlohmann::json input = nlohmann::json::parse(data, data + size, nullptr, false);
    if (input.is_discarded() || !input.is_array())
        return 0;
    for (const nlohmann::json& entry : input) {
        kol::Credential first;
        try {
            first = kol::Credential::fromJson(entry);
        } catch (const kol::DecodeError&) {
            continue;
        }
        bool generated = true;
        const kol::Credential second = kol::Credential::fromJson(nlohmann::json::parse(first.toJson().dump()), &generated);
        if (generated || !(second == first))
            std::abort();
    }
    return 0;
}
