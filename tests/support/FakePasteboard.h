#pragma once
// A clipboard in memory for the tests of copied secrets: what is on it, whether it was marked
// secret, its change counter and how often it was cleared.
#include "platform/Clipboard.h"

namespace kol::test {

class FakePasteboard final : public Pasteboard {
public:
    qint64 count = 0;
    QString content;
    bool secret = false;
    int clears = 0;
    qint64 changeCount() const override { return count; }
    QString text() const override { return content; }
    void clear() override
    {
        ++clears;
        ++count;
        content.clear();
        secret = false;
    }
    void setText(const QString& text, bool isSecret) override
    {
        ++count;
        content = text;
        secret = isSecret;
    }
};

} // namespace kol::test
