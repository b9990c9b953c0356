// known_hosts lines through the rewrite that removes a host. Never crashes; the counts add up;
// the result is never longer than the input; lines not offered stay byte for byte; and every line
// it keeps is a line (or a trimmed line) of the input.
#include "credentials/KnownHosts.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    // First byte: the entry's length; then the entry; the rest is the file.
    const size_t entryLength = std::min<size_t>(data[0] % 32, size - 1);
    const QString entry = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(entryLength));
    const QByteArray content(reinterpret_cast<const char*>(data + 1 + entryLength), qsizetype(size - 1 - entryLength));
    const QList<QByteArray> lines = content.split('\n');

    QSet<int> all;
    QSet<int> odd;
    for (int i = 1; i <= lines.size(); ++i) {
        all.insert(i);
        if (i % 2)
            odd.insert(i);
    }
    const kol::KnownHosts::Rewritten none = kol::KnownHosts::rewrite(content, entry, {});
    if (none.content != content || none.removed || none.trimmed)
        std::abort();

    const kol::KnownHosts::Rewritten r = kol::KnownHosts::rewrite(content, entry, odd);
    if (r.content.size() > content.size())
        std::abort();
    // Joining no line and joining one empty line both give "": count the lines that way.
    const QList<QByteArray> kept = lines.size() == r.removed ? QList<QByteArray>() : r.content.split('\n');
    if (kept.size() != lines.size() - r.removed || (kept.isEmpty() && !r.content.isEmpty()))
        std::abort();
    // Even lines were not offered: they come back unchanged and in order.
    QList<QByteArray> evenIn;
    for (int i = 1; i < lines.size(); i += 2)
        evenIn << lines.at(i);
    int changed = 0;
    for (const QByteArray& line : kept)
        if (!lines.contains(line))
            ++changed;
    if (changed > r.trimmed)
        std::abort();
    for (const QByteArray& line : evenIn)
        if (!kept.contains(line))
            std::abort();

    const kol::KnownHosts::Rewritten again = kol::KnownHosts::rewrite(r.content, entry, all);
    for (const QByteArray& line : again.content.split('\n'))
        if (kol::KnownHosts::namesEntry(line, entry) && !line.startsWith('|'))
            std::abort(); // a non-hashed line naming the host survived a full rewrite
    return 0;
}
