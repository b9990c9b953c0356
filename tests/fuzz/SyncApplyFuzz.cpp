// Item data received from another device is applied to this computer's stores: whatever the JSON,
// apply never throws and gives exactly one outcome per item id. The first byte picks the item type
// and whether the item is a change or a removal; the rest is the item's JSON data.
#include "FuzzScratch.h"
#include "credentials/CredentialStore.h"
#include "model/AppSettings.h"
#include "model/RDPTrustStore.h"
#include "model/SessionStore.h"
#include "sync/SyncLocalData.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

using namespace kol;

namespace {

struct Stores {
    QTemporaryDir dir{kol::fuzz::scratchTemplate()};
    SessionStore sessions{dir.path()};
    MacroStore macros{dir.path()};
    CredentialStore credentials{std::make_shared<MemorySecrets>(), dir.filePath(QStringLiteral("credentials.json"))};
    TunnelManager tunnels{dir.path(), [] { return Environment(); }};
    AppSettings settings{dir.filePath(QStringLiteral("settings.conf"))};
    RDPTrustStore rdp{QStringLiteral("rdp-known-hosts.json"), dir.path()};
    RDPTrustStore s3{QStringLiteral("s3-known-hosts.json"), dir.path()};
    SyncLocalData data{&sessions, &credentials, &macros, &tunnels, &settings, &rdp, &s3, dir.filePath(QStringLiteral("known_hosts"))};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 16 * 1024)
        return 0;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Stores stores;

    static const char* types[] = {"session", "folder", "credential", "macro", "tunnel", "hostkey", "setting", "other"};
    const QString type = QString::fromLatin1(types[data[0] % 8]);
    const bool removal = data[0] & 0x80;
    std::optional<JSONValue> value;
    try {
        value = JSONValue::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    } catch (const std::exception&) {
        return 0;
    }
    const QString id = QStringLiteral("0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f");
    const QString second = QStringLiteral("1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5");
    const SyncItem item{id, type, 1, 1, QStringLiteral("00000000000000000000000000000000"), removal, removal ? std::nullopt : value};
    const SyncItem tomb{second, type, 1, 1, QStringLiteral("00000000000000000000000000000000"), true, std::nullopt};
    std::vector<SyncItem> changes, removals{tomb};
    (removal ? removals : changes).push_back(item);
    const auto results = stores.data.apply(changes, removals, SyncCategories(), {}, true);
    if (results.size() != 2 || !results.count(id) || !results.count(second))
        std::abort();
    return 0;
}
