#include "RDPPeerTest.h"

#include "credentials/SecretVault.h"
#include "peers/ShadowFixture.h"
#include "platform/SettingsStore.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "rdp/layer/kolvenmark_rdp.h"
#include "rdp/layer/kolvenmark_rdp_internal.h"
#include "support/Wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <xcb/xcb.h>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

class ShadowTest : public RDPPeerTest {
protected:
    static void SetUpTestSuite()
    {
        server = new ShadowFixture;
        if (!server->start())
            startError = server->error();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        RDPPeerTest::SetUp();
    }

    RDPController& controller()
    {
        Session s = peerSession(server->port(), server->user());
        s.rdp.audio = RDPAudio::none;
        s.rdp.redirectClipboard = false;
        return keep(std::make_unique<RDPController>(s, environment()));
    }

    // A controller given the server's password, taking its certificate once and handing its
    // pictures to `onFrame`, connecting at the server's 1024 x 768.
    RDPController& connecting(std::function<void(const QImage&)> onFrame)
    {
        prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
        RDPController& c = controller();
        c.presetPassword = SecretText(server->password());
        c.onFrame = std::move(onFrame);
        c.connect(QSizeF(1024, 768));
        return c;
    }

    static ShadowFixture* server;
    static QString startError;
};

ShadowFixture* ShadowTest::server = nullptr;
QString ShadowTest::startError;

// The shared X server's root window: painted in areas, read back whole.
class RootWindow {
public:
    explicit RootWindow(const QString& display) : c_(xcb_connect(display.toUtf8().constData(), nullptr))
    {
        if (!xcb_connection_has_error(c_))
            root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~RootWindow() { xcb_disconnect(c_); }
    bool ok() const { return root_ != 0; }

    // Fills `area` (the whole window when empty) with `rgb` by clearing it to a new background.
    void paint(quint32 rgb, QRect area = {})
    {
        xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(c_, 0, root_, qint16(area.x()), qint16(area.y()), quint16(area.width()), quint16(area.height()));
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // painted once answered
    }

    QImage grab(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, quint16(size.width()), quint16(size.height()), ~0u),
            nullptr);
        if (!reply || xcb_get_image_data_length(reply) < int(image.sizeInBytes())) {
            free(reply);
            return {};
        }
        std::memcpy(image.bits(), xcb_get_image_data(reply), size_t(image.sizeInBytes()));
        free(reply);
        return image;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// Pixels differing by more than a lossy codec's rounding on flat areas.
int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const quint32*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const quint32*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16})
                if (std::abs(int((pa[x] >> shift) & 0xFF) - int((pb[x] >> shift) & 0xFF)) > 12) {
                    ++count;
                    break;
                }
    }
    return count;
}

} // namespace

TEST_F(ShadowTest, AnsweredAndRememberedCredentialsAreNotAskedNextTime)
{
    prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    prompts->answerCredentials({server->user(), SecretText(server->password()), "", true});
    RDPController& first = controller();
    first.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(first)) << first.state().text.value_or("").toStdString() << "\n" << server->log().toStdString();
    ASSERT_EQ(prompts->credentialQuestions().size(), 1u);
    EXPECT_EQ(prompts->credentialQuestions()[0].host, "127.0.0.1");
    EXPECT_EQ(prompts->credentialQuestions()[0].username, server->user());
    const auto saved = vault->secret(VaultServices::rdp(), RDPController::vaultAccount(server->user(), "127.0.0.1", server->port()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->utf8(), server->password().toStdString());
    first.disconnect();

    RDPController& second = controller();
    second.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(second)) << second.state().text.value_or("").toStdString();
    EXPECT_EQ(prompts->credentialQuestions().size(), 1u);
    EXPECT_EQ(prompts->certificateQuestions().size(), 1u);
}

// FreeRDP 2 calls a declined credentials question missing credentials and names it in English;
// the tab says the connection was cancelled, in French.
TEST_F(ShadowTest, DeclinedCredentialsEndAsACancelledConnection)
{
    prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
    prompts->answerCredentialsCancelled();
    RDPController& c = controller();
    c.connect(QSizeF(1024, 768));
    ASSERT_FALSE(connected(c));
    EXPECT_EQ(prompts->credentialQuestions().size(), 1u);
    EXPECT_EQ(c.state().kind, Kind::disconnected);
    EXPECT_EQ(c.state().text.value_or("(none)").toStdString(), "Connexion annulée.");
    EXPECT_FALSE(c.closedByServer());
}

TEST_F(ShadowTest, TheAKeyTypesAnAIntoTheRemoteProgram)
{
    // xev's window covers the screen, so it has the keyboard under the pointer.
    ASSERT_TRUE(server->launch("/usr/bin/xev", {"-geometry", "1024x768+0+0"}, "xev"));
    ASSERT_TRUE(waitUntil([&] { return server->output("xev").contains("MapNotify"); }, 30000)) << server->output("xev").toStdString();
    int frames = 0;
    RDPController& c = connecting([&](const QImage& image) { frames += image.size() == QSize(1024, 768) ? 1 : 0; });
    ASSERT_TRUE(connected(c)) << c.state().text.value_or("").toStdString();
    // This server speaks the graphics pipeline, which the session asks for by default.
    EXPECT_TRUE(waitUntil([&] { return frames > 0; }, 30000));
    c.sendMouse(0x0800, 500, 400);
    c.sendKey(0x1E, true);
    c.sendKey(0x1E, false);
    EXPECT_TRUE(waitUntil([&] { return server->output("xev").contains("(keysym 0x61, a)"); }, 30000))
        << server->output("xev").right(2000).toStdString();
}

TEST_F(ShadowTest, AWrongPasswordEndsInTheServersRefusal)
{
    struct Log {
        std::mutex lock;
        std::vector<std::tuple<int, uint32_t, std::string>> reports;
    } log;
    KolvenmarkRDPCallbacks table{};
    table.user_data = &log;
    table.on_state = [](void* self, int32_t state, uint32_t code, const char* name, const char*) {
        auto* l = static_cast<Log*>(self);
        std::lock_guard guard(l->lock);
        l->reports.emplace_back(state, code, name ? name : "");
    };
    table.on_certificate = [](void*, const char*, uint16_t, const char*, const char*, const char*, const char*, int32_t,
                              const char*) -> int32_t { return KOLVENMARK_RDP_CERT_ACCEPT_ONCE; };
    const QByteArray user = server->user().toUtf8();
    KolvenmarkRDPConfig config{};
    config.host = "127.0.0.1";
    config.port = uint16_t(server->port());
    config.username = user.constData();
    config.password = "not-the-password";
    config.width = 1024;
    config.height = 768;
    config.nla = 1;
    KolvenmarkRDPSession* session = kolvenmark_rdp_create(&config, &table);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(kolvenmark_rdp_start(session), 0);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(log.lock);
        return log.reports.size() == 2;
    }, 60000));
    kolvenmark_rdp_destroy(session);
    const auto [state, code, name] = log.reports[1];
    EXPECT_EQ(state, KOLVENMARK_RDP_ENDED);
    // This server drops the connection when NLA fails: FreeRDP 2 reports a transport failure,
    // not a refused logon.
    EXPECT_EQ(code, 0x0002000Du) << std::hex << code << " " << name;
    EXPECT_EQ(name, "ERRCONNECT_CONNECT_TRANSPORT_FAILED");
}

// Small changes reach the view in full pictures that match the remote screen everywhere: no area
// painted earlier is lost, although each refresh copies only what changed. The view holds the
// latest picture, as a view does, so refreshes take turns between two pictures. Areas sit on the
// codec's 64-pixel tiles so that every tile is flat and decodes to its colour.
TEST_F(ShadowTest, SmallChangesShowInPicturesEqualToTheRemoteScreen)
{
    RootWindow root(server->display());
    ASSERT_TRUE(root.ok());
    root.paint(0x204060);
    QImage shown;
    RDPController& c = connecting([&](const QImage& image) { shown = image; });
    ASSERT_TRUE(connected(c)) << c.state().text.value_or("").toStdString();

    const QSize size(1024, 768);
    const struct {
        quint32 rgb;
        QRect area;
    } paints[] = {
        {0x204060, {}},
        {0xE0C020, {128, 128, 64, 64}},
        {0x20C0E0, {640, 448, 128, 64}},
        {0xC02080, {0, 704, 64, 64}},
        {0x40E040, {960, 0, 64, 128}},
        {0xE0C020, {384, 256, 64, 64}},
    };
    for (const auto& p : paints) {
        root.paint(p.rgb, p.area);
        const QImage expected = root.grab(size);
        ASSERT_FALSE(expected.isNull());
        EXPECT_TRUE(waitUntil([&] { return differingPixels(shown, expected) == 0; }, 30000))
            << std::hex << p.rgb << std::dec << " at " << p.area.x() << "," << p.area.y() << ": "
            << differingPixels(shown, expected) << " pixels differ";
    }
}

// FreeRDP lists every area invalidated during a paint; the list is emptied when the next paint
// begins, so a long session does not keep one entry per paint it ever received.
TEST_F(ShadowTest, TheListOfInvalidatedAreasDoesNotGrowWithEveryPaint)
{
    RootWindow root(server->display());
    ASSERT_TRUE(root.ok());
    root.paint(0x204060);
    QImage shown;
    RDPController& c = connecting([&](const QImage& image) { shown = image; });
    ASSERT_TRUE(connected(c)) << c.state().text.value_or("").toStdString();
    constexpr int paints = 12;
    for (int i = 0; i < paints; ++i) {
        const quint32 rgb = i % 2 ? 0xE0C020 : 0x20C0E0;
        const QRect tile(64 * i, 64 * (i % 3), 64, 64);
        root.paint(rgb, tile);
        ASSERT_TRUE(waitUntil([&] {
            return !shown.isNull() && differingPixels(shown.copy(tile), root.grab(QSize(1024, 768)).copy(tile)) == 0;
        }, 30000)) << i;
    }
    const int listed = kolvenmark_rdp_invalid_count(c.nativeHandle());
    EXPECT_GE(listed, 0);
    EXPECT_LT(listed, paints / 2);
}

// Areas are clipped to the picture: what lies outside is never written, whatever the numbers.
TEST_F(ShadowTest, CopiedAreasAreClippedToThePicture)
{
    int frames = 0;
    RDPController& c = connecting([&](const QImage&) { ++frames; });
    ASSERT_TRUE(connected(c)) << c.state().text.value_or("").toStdString();
    ASSERT_TRUE(waitUntil([&] { return frames > 0; }, 30000));

    const struct {
        KolvenmarkRDPRect area;
        QRect written;
    } cases[] = {
        {{-10, -10, 20, 20}, {0, 0, 10, 10}},
        {{1020, 760, 50, 50}, {1020, 760, 4, 8}},
        {{100, 200, 0, 5}, {}},
        {{5, 5, -3, 4}, {}},
        {{INT32_MAX - 1, 0, 10, 10}, {}},
        {{0, INT32_MIN, 3, INT32_MAX}, {}},  // ends just above the picture
        {{0, -5, 3, INT32_MAX}, {0, 0, 3, 768}},
        {{2000, 2000, 5, 5}, {}},
    };
    constexpr quint32 untouched = 0x12345678;  // a copied pixel always has 0xFF in its top byte
    std::vector<quint32> buffer(1024 * 768);
    for (const auto& k : cases) {
        std::fill(buffer.begin(), buffer.end(), untouched);
        int32_t w = 0, h = 0;
        ASSERT_EQ(kolvenmark_rdp_copy_frame_areas(c.nativeHandle(), buffer.data(), buffer.size() * 4, &k.area, 1, &w, &h), 1);
        EXPECT_EQ(QSize(w, h), QSize(1024, 768));
        int outside = 0, inside = 0;
        for (int y = 0; y < 768; ++y)
            for (int x = 0; x < 1024; ++x) {
                const quint32 pixel = buffer[size_t(y) * 1024 + size_t(x)];
                if (k.written.contains(x, y))
                    inside += pixel >> 24 == 0xFF ? 1 : 0;
                else
                    outside += pixel != untouched ? 1 : 0;
            }
        EXPECT_EQ(inside, k.written.width() * k.written.height()) << k.area.x << "," << k.area.y;
        EXPECT_EQ(outside, 0) << k.area.x << "," << k.area.y;
    }
}
