// The clipboard of a session over a recording layer: what the bridge asks goes to the layer's
// clipboard calls with the live session, names as the layer expects them, and nothing once the
// session is gone.
#include "platform/Clipboard.h"
#include "rdp/RDPClipboardCodec.h"
#include "rdp/RDPLayer.h"
#include "rdp/RDPSessionClipboard.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Records the clipboard calls for the tests to inspect. The session, input and frame calls do
// nothing, so no real connection is needed.
class ClipboardLayer final : public RDPLayer {
public:
    struct Announce {
        KolvenmarkRDPSession* session;
        QList<quint32> ids;
        QList<std::optional<QByteArray>> names;
    };
    // Shared by four lists: id is a format for data calls and a stream for file calls. Requests
    // carry no outcome, so they are stored with ok true and empty data.
    struct Sent {
        KolvenmarkRDPSession* session;
        quint32 id;
        bool ok;
        QByteArray data;
    };

    KolvenmarkRDPSession* create(const KolvenmarkRDPConfig&, const KolvenmarkRDPCallbacks&) override { return nullptr; }
    int start(KolvenmarkRDPSession*) override { return 0; }
    void destroy(KolvenmarkRDPSession*) override {}
    void sendKey(KolvenmarkRDPSession*, bool, quint32) override {}
    void sendMouse(KolvenmarkRDPSession*, quint16, quint16, quint16) override {}
    void requestResize(KolvenmarkRDPSession*, quint32, quint32) override {}
    int copyFrame(KolvenmarkRDPSession*, void*, size_t, int*, int*) override { return 0; }
    void clipboardAnnounce(KolvenmarkRDPSession* s, quint32 count, const quint32* ids, const char* const* names) override
    {
        Announce a{s, {}, {}};
        for (quint32 i = 0; i < count; ++i) {
            a.ids.append(ids[i]);
            // A null name becomes nullopt, which keeps an unnamed format apart from one with an
            // empty name. The text is copied, so the record does not depend on the caller's array.
            a.names.append(names[i] ? std::optional<QByteArray>(QByteArray(names[i])) : std::nullopt);
        }
        announces.append(a);
    }
    void clipboardRequestData(KolvenmarkRDPSession* s, quint32 format) override { dataRequests.append({s, format, true, {}}); }
    void clipboardRespondData(KolvenmarkRDPSession* s, quint32 format, bool ok, const void* data, quint32 length) override
    {
        dataResponses.append({s, format, ok, QByteArray(static_cast<const char*>(data), qsizetype(length))});
    }
    void clipboardRequestFile(KolvenmarkRDPSession* s, quint32 stream, quint32, quint32, quint64, quint32) override
    {
        fileRequests.append({s, stream, true, {}});
    }
    void clipboardRespondFile(KolvenmarkRDPSession* s, quint32 stream, bool ok, const void* data, quint32 length) override
    {
        fileResponses.append({s, stream, ok, QByteArray(static_cast<const char*>(data), qsizetype(length))});
    }

    QList<Announce> announces;
    QList<Sent> dataRequests, dataResponses, fileRequests, fileResponses;
};

// A made-up address that is only compared, never dereferenced; the layer's methods just store it.
KolvenmarkRDPSession* const live = reinterpret_cast<KolvenmarkRDPSession*>(0x1000);

class RDPSessionClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        board.setText(QString(), false);
        // The session is passed as a function reading handle, not as a value, so a test can end
        // the session later by setting handle to null.
        clipboard = std::make_unique<RDPSessionClipboard>(
            layer, [this] { return handle; }, [this](std::optional<QString> s) { statuses.append(s); }, &board);
    }

    SystemPasteboard board;
    std::shared_ptr<ClipboardLayer> layer = std::make_shared<ClipboardLayer>();
    KolvenmarkRDPSession* handle = live;
    std::unique_ptr<RDPSessionClipboard> clipboard;
    QList<std::optional<QString>> statuses;
};

TEST_F(RDPSessionClipboardTest, OurTextIsAnnouncedWithStandardFormatsUnnamedAndGivenOnRequest)
{
    board.setText(QString::fromUtf8("été → serveur"), false);
    clipboard->start();
    ASSERT_TRUE(waitUntil([&] { return !layer->announces.isEmpty(); }, 5000));
    const ClipboardLayer::Announce a = layer->announces.last();
    EXPECT_EQ(a.session, live);
    ASSERT_TRUE(a.ids.contains(13u)) << "CF_UNICODETEXT";
    // Ids from 0xC000 up are registered by name and may differ between machines, so they need one.
    // Lower ids mean the same everywhere and must come with a null name.
    for (qsizetype i = 0; i < a.ids.size(); ++i)
        if (a.ids[i] < 0xC000)
            EXPECT_FALSE(a.names[i].has_value()) << "standard format " << a.ids[i] << " named";

    clipboard->serverWantsData(13);
    ASSERT_TRUE(waitUntil([&] { return !layer->dataResponses.isEmpty(); }, 5000));
    const ClipboardLayer::Sent r = layer->dataResponses.last();
    EXPECT_EQ(r.session, live);
    EXPECT_EQ(r.id, 13u);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, RDPClipboardCodec::encodeUnicodeText(QString::fromUtf8("été → serveur")));
}

TEST_F(RDPSessionClipboardTest, ServerTextIsFetchedWrittenAndNotAnnouncedBack)
{
    clipboard->start();
    ASSERT_TRUE(waitUntil([&] { return !layer->announces.isEmpty(); }, 5000));
    // Counted after the announcement made at start, so a later increase could only come from the
    // server's text being offered back.
    const qsizetype announcedBefore = layer->announces.size();

    // Ids and names are matched by position. Of the three formats offered, a single request must
    // follow, for 13, the Unicode text, although 1 and a named HTML format are there too.
    clipboard->serverCopied({13, 1, 0xC0A2}, {std::nullopt, std::nullopt, QStringLiteral("HTML Format")});
    ASSERT_EQ(layer->dataRequests.size(), 1);
    EXPECT_EQ(layer->dataRequests[0].id, 13u);
    EXPECT_EQ(layer->dataRequests[0].session, live);

    clipboard->finishData(RDPClipboardCodec::encodeUnicodeText(QStringLiteral("depuis le serveur")));
    ASSERT_TRUE(waitUntil([&] { return board.text() == QLatin1String("depuis le serveur"); }, 5000));
    // The board has just changed because of the server's own text. Checking it by hand and then
    // running pending events gives an echo its chance to appear before the count is compared.
    clipboard->bridge().checkClipboard();
    QCoreApplication::processEvents();
    EXPECT_EQ(layer->announces.size(), announcedBefore);
}

TEST_F(RDPSessionClipboardTest, NothingReachesTheLayerOnceTheSessionIsGone)
{
    board.setText(QStringLiteral("x"), false);
    clipboard->start();
    ASSERT_TRUE(waitUntil([&] { return !layer->announces.isEmpty(); }, 5000));
    // From here the session function returns null while the clipboard object lives on, as when a
    // connection ends before its clipboard is destroyed.
    handle = nullptr;
    const qsizetype announces = layer->announces.size();

    // Tries both directions: requests from the server, a copy offered by it, and a new local text
    // that would normally be announced.
    clipboard->serverWantsData(13);
    clipboard->serverCopied({13}, {std::nullopt});
    clipboard->serverWantsFile(1, 0, 1, 0, 0);
    board.setText(QStringLiteral("y"), false);
    clipboard->bridge().checkClipboard();
    QCoreApplication::processEvents();

    // The announcement made at start stays recorded, so this list is compared with its earlier
    // count, while the others must still be empty.
    EXPECT_EQ(layer->announces.size(), announces);
    EXPECT_TRUE(layer->dataRequests.isEmpty());
    EXPECT_TRUE(layer->dataResponses.isEmpty());
    EXPECT_TRUE(layer->fileResponses.isEmpty());
}

} // namespace
