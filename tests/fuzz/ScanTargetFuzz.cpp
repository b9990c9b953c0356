// Target and port texts as a user may type or paste them: reading never crashes, refuses only with
// its own error, and a list read holds at most 4096 distinct targets (ports: 65535, none 0).
// libFuzzer options: -max_len=256
#include "tools/NetworkScanner.h"
#include "tools/ScanTarget.h"

#include <QSet>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first line is a target text, the rest a port text.
    const qsizetype cut = all.indexOf(u'\n');
    const QString targets = cut < 0 ? all : all.left(cut);
    const QString ports = cut < 0 ? all : all.mid(cut + 1);
    try {
        const QStringList list = kol::ScanTarget::parse(targets);
        if (list.isEmpty() || list.size() > kol::ScanTarget::maxAddresses)
            std::abort();
        QSet<QString> seen;
        for (const QString& entry : list) {
            if (entry.isEmpty() || entry.contains(u',') || entry.contains(u' ') || entry.contains(u';') || seen.contains(entry))
                std::abort();
            seen.insert(entry);
            (void)kol::ScanHost{entry, QString(), {}}.sortKey();
        }
    } catch (const kol::ScanTargetError& error) {
        if (error.message().isEmpty())
            std::abort();
    }
    try {
        const QList<uint16_t> list = kol::ScanTarget::parsePorts(ports);
        if (list.size() > kol::ScanTarget::maxPorts)
            std::abort();
        std::vector<bool> seen(65536); // a range of every port is 65,535 entries: no hash set
        for (uint16_t port : list) {
            if (port == 0 || seen[port])
                std::abort();
            seen[port] = true;
        }
    } catch (const kol::ScanTargetError&) {
    }
    if (const std::optional<uint32_t> address = kol::ScanTarget::ipv4(targets)) {
        if (kol::ScanTarget::ipv4(kol::ScanTarget::string(*address)) != address)
            std::abort();
    }
    return 0;
}
