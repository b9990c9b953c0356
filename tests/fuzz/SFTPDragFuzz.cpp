// The private record of dragged remote entries, as another program may put any bytes under its
// format. Invariants: no crash; a decoded record re-encodes line by line to records that decode to
// the same pane and folder, and its names are the names of its lines in order.
#include "files/SFTPDrag.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<kol::SFTPDrag::Payload> payload = kol::SFTPDrag::decode(bytes);
    if (!payload)
        return 0;
    if (payload->modelID.isNull())
        std::abort();
    // One line per name, as the table writes them, reads back as the same record.
    QByteArray lines;
    for (const QString& name : payload->names)
        lines += kol::SFTPDrag::encode({payload->modelID, payload->directory, {name}}) + '\n';
    if (payload->names.isEmpty())
        lines = kol::SFTPDrag::encode(*payload);
    const std::optional<kol::SFTPDrag::Payload> again = kol::SFTPDrag::decode(lines);
    if (!again || *again != *payload)
        std::abort();
    return 0;
}
