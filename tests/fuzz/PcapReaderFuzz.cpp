// Classic pcap framing from arbitrary bytes. Never crashes; every record lies inside the buffer
// in file order; and reading the buffer as it grows, in chunks chosen by the input, gives exactly
// the records (and the error) of one read of the whole.
#include "tools/capture/PcapReader.h"

#include <cstdlib>
#include <optional>

namespace {

struct Outcome {
    QList<kol::PcapReader::Record> records;
    std::optional<kol::PcapReadError::Kind> error;
};

Outcome readAll(QByteArrayView data, uint8_t step)
{
    Outcome outcome;
    kol::PcapReader reader;
    qsizetype size = step ? 0 : data.size();
    while (true) {
        try {
            outcome.records += reader.readNewRecords(data.first(size));
        } catch (const kol::PcapReadError& error) {
            outcome.error = error.kind();
            return outcome;
        }
        if (size == data.size())
            break;
        size = std::min(data.size(), size + step);
    }
    // A final call on the whole buffer: an error kept for the next call shows here.
    try {
        outcome.records += reader.readNewRecords(data);
    } catch (const kol::PcapReadError& error) {
        outcome.error = error.kind();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 300000)
        return 0;
    const uint8_t step = data[0] % 64;
    const QByteArrayView file(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const Outcome whole = readAll(file, 0);
    int64_t end = 24;
    for (const kol::PcapReader::Record& r : whole.records) {
        if (r.offset != end + 16 || r.capturedLength < 0 || r.capturedLength > 262144 ||
            r.offset + r.capturedLength > file.size())
            std::abort();
        end = r.offset + r.capturedLength;
    }
    const Outcome chunked = readAll(file, step == 0 ? 1 : step);
    if (chunked.error != whole.error)
        std::abort();
    // Records before a damaged one are delivered whatever the chunking, then the error.
    if (chunked.records != whole.records)
        std::abort();
    return 0;
}
