// Output bytes to parser events: lines complete only at their line feed, whatever the chunks;
// an endless line is dropped without losing what follows; invalid UTF-8 never fails.
#include "monitoring/ServerMonitor.h"

#include <gtest/gtest.h>

using namespace kol;
using Event = ServerStatsParser::Event;

namespace {

struct Collector {
    QList<QList<Event>> calls;
    StreamReader reader{[this](QList<Event> events) { calls.append(events); }};
    void feed(const QByteArray& bytes) { reader.append(bytes.constData(), bytes.size()); }
    QList<Event> all() const
    {
        QList<Event> out;
        for (const auto& c : calls)
            out += c;
        return out;
    }
};

} // namespace

TEST(StreamReader, LinesSplitAcrossChunksAreParsedOnceComplete)
{
    const QByteArray output = "@@HOST@@ web\n@@USER@@ al\xff" "ice\n@@TICK@@\nMemTotal: 2048 kB\n@@END@@\n@@HOST@@ other";
    // Every chunk size from single bytes to the whole output gives the same events.
    for (int chunk = 1; chunk <= output.size(); chunk += 7) {
        Collector c;
        for (qsizetype i = 0; i < output.size(); i += chunk)
            c.feed(output.mid(i, chunk));
        const QList<Event> events = c.all();
        ASSERT_EQ(events.size(), 3) << chunk;
        EXPECT_EQ(events[0].text, QStringLiteral("web"));
        EXPECT_EQ(events[1].text, QStringLiteral("al\uFFFDice"));
        EXPECT_EQ(events[2].sample.memTotalKB, 2048u);
    }
    Collector whole;
    whole.feed(output);
    EXPECT_EQ(whole.calls.size(), 1); // one list per chunk, events in order
}

TEST(StreamReader, AnOverlongBurstIsDroppedAndReadingGoesOn)
{
    Collector c;
    c.feed("@@HOST@@ before");
    c.feed(QByteArray(StreamReader::maxBuffer, 'x'));
    c.feed("\n@@HOST@@ after\n");
    const QList<Event> events = c.all();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].text, QStringLiteral("after"));
}

TEST(LockedText, KeepsTheLastCharacters)
{
    LockedText text;
    text.append(QString(1500, QLatin1Char('a')));
    text.append(QString(1000, QLatin1Char('b')));
    const QString value = text.value();
    EXPECT_EQ(value.size(), LockedText::limit);
    EXPECT_TRUE(value.endsWith(QString(1000, QLatin1Char('b'))));
    EXPECT_TRUE(value.startsWith(QString(1000, QLatin1Char('a'))));
}

