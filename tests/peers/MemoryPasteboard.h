#pragma once
// The system clipboard of the file browsers, in memory: every write replaces the content and
// counts as a change, as another program's copy would.

#include "files/Pasteboard.h"

namespace kol::test {

class MemoryPasteboard final : public FilePasteboard {
public:
    int64_t changeCount() const override { return count; }
    void writeText(const QString& value) override
    {
        ++count;
        text = value;
        files.clear();
    }
    void writeFiles(const QList<QUrl>& value, const QString& t) override
    {
        ++count;
        files = value;
        text = t;
    }
    QList<QUrl> fileUrls() const override { return files; }

    int64_t count = 0;
    QString text;
    QList<QUrl> files;
};

} // namespace kol::test
