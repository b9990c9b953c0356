/*
 * Runs the RDP client against a real xrdp server and compares what both ends report. One server is
 * started for the whole suite; most tests reach it through a controller whose layer counts the
 * resizes it passes on, and one test calls the connection layer's C functions directly. On this
 * side the tests look at frames, desktop size, state and certificate questions, on the other at
 * the session's screen size and clipboard. Connections and layouts finish in their own time, so
 * the tests wait for a condition with a time limit. The test that kills the server stands last and
 * starts it again.
 */
#include "RDPForwardingLayer.h"
#include "RDPPeerTest.h"

#include "credentials/SecretVault.h"
#include "peers/XrdpFixture.h"
#include "platform/SettingsStore.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "rdp/layer/kolvenmark_rdp.h"
#include "support/Screenshot.h"
#include "support/Wait.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <future>
#include <mutex>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

// Painted by the session and looked for in the frame. The three channels differ, so a frame with
// red and blue swapped would show cc6633 and not match.
const QColor rootColour(0x33, 0x66, 0xcc);

// FreeRDP underneath, with the resizes it is asked for counted.
class CountingLayer final : public ForwardingLayer {
public:
    // Atomic, so the test may read it whichever thread the requests come from.
    std::atomic<int> resizes{0};

    // Only requests made through this object are counted: a call on RDPLayer::freeRDP() or on the
    // C functions goes past it.
    void requestResize(KolvenmarkRDPSession* s, quint32 w, quint32 h) override
    {
        ++resizes;
        ForwardingLayer::requestResize(s, w, h);
    }
};

// The server and its start error are static and shared by the suite. The layer belongs to the
// fixture object, which GoogleTest builds anew for each test, so the count of resizes starts at
// zero every time.
class XrdpTest : public RDPPeerTest {
protected:
    // A failed start is only noted here. SetUp reports it after its check for root, so that a run
    // without root is skipped and not failed.
    static void SetUpTestSuite()
    {
        server = new XrdpFixture;
        if (!server->start(rootColour))
            startError = server->error();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Both the skip and a failed assertion return from here, so the base class is set up only when
    // the server runs, and GoogleTest leaves out the test's body otherwise.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "xrdp opens sessions only as root";
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        RDPPeerTest::SetUp();
    }

    // Each call makes another controller for the same server and user, with the test's counting
    // layer in place of the environment's own. The password is set before the test can call
    // connect. The controller is handed over to keep, and the test works with a reference.
    RDPController& controller()
    {
        RDPController::Environment env = environment();
        env.layer = layer;
        auto c = std::make_unique<RDPController>(peerSession(server->port(), server->user()), env);
        c->presetPassword = SecretText(server->password());
        return keep(std::move(c));
    }

    static XrdpFixture* server;
    static QString startError;
    std::shared_ptr<CountingLayer> layer = std::make_shared<CountingLayer>();
};

XrdpFixture* XrdpTest::server = nullptr;
QString XrdpTest::startError;

} // namespace

TEST_F(XrdpTest, FirstFrameShowsTheSessionAndResizesFollowTheView)
{
    // Scripted before connecting, because the question comes up while the connection is being
    // made.
    prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
    RDPController& c = controller();
    QImage last;
    c.onFrame = [&](const QImage& image) { last = image; };
    c.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(c)) << c.state().text.value_or("").toStdString() << "\n" << server->log().toStdString();
    // A first frame may come before the session has painted its background, so the wait is for the
    // colour at the centre, not for just a frame. At 1024 by 768 that is the pixel (512, 384).
    ASSERT_TRUE(waitUntil([&] { return !last.isNull() && QColor(last.pixel(last.width() / 2, last.height() / 2)) == rootColour; }, 60000))
        << server->sessionDisplay().value_or("(no session display)").toStdString() << "\n"
        << server->log().toStdString() << "centre " << (last.isNull() ? std::string("(no frame)") : QColor(last.pixel(512, 384)).name().toStdString());
    QDir().mkpath(buildDir() + "/screenshots");
    last.save(buildDir() + "/screenshots/rdp-xrdp-first-frame.png");
    // QColor made from a QRgb ignores alpha, so the colour check above would also pass with
    // transparent pixels.
    EXPECT_EQ(qAlpha(last.pixel(10, 10)), 255) << "the unused byte of every pixel is opaque";
    EXPECT_EQ(c.desktopSize(), QSize(1024, 768));
    ASSERT_TRUE(waitUntil([&] { return server->sessionScreenSize() == QSize(1024, 768); }, 30000));

    // Dragging the edge sends one layout, once the size has settled.
    c.viewResized(QSizeF(900, 700));
    // Follows the first size at once, so 900 by 700 has no time to settle and must not be sent.
    c.viewResized(QSizeF(800, 600));
    ASSERT_TRUE(waitUntil([&] { return c.desktopSize() == QSize(800, 600); }, 60000))
        << c.desktopSize().width() << "x" << c.desktopSize().height();
    // One request for two changes of the view; the size given to connect must not have added one
    // either.
    EXPECT_EQ(layer->resizes, 1);
    EXPECT_TRUE(waitUntil([&] { return server->sessionScreenSize() == QSize(800, 600); }, 30000));

    // Too small a layout is only remembered, never sent.
    RDPLayer::freeRDP()->requestResize(c.nativeHandle(), 1000, 199);
    // Nothing should happen, so there is no condition to wait for: the pause gives a layout sent
    // by mistake time to show. The height of 199 is what makes it too small, as the display
    // control channel starts at 200.
    QTest::qWait(1500);
    EXPECT_EQ(server->sessionScreenSize(), QSize(800, 600));
    EXPECT_EQ(c.desktopSize(), QSize(800, 600));
}

// Twenty switches to full screen and back: each is a new size for the view, and xrdp
// reactivates the session at each; not one of them drops it.
TEST_F(XrdpTest, FullScreenAndBackTwentyTimesKeepsTheSession)
{
    prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
    RDPController& c = controller();
    c.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(c)) << c.state().text.value_or("").toStdString() << "\n" << server->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return server->sessionScreenSize() == QSize(1024, 768); }, 30000));
    // The session starts at the second size, so every switch is a real change: even rounds go to
    // 1600 by 900, odd ones back to 1024 by 768.
    const QSize sizes[] = {QSize(1600, 900), QSize(1024, 768)};
    for (int i = 0; i < 20; ++i) {
        const QSize wanted = sizes[i % 2];
        // The window of the tab first, then the whole screen, as a full-screen switch sizes the view.
        c.viewResized(QSizeF(wanted.width() - 200, wanted.height() - 100));
        c.viewResized(QSizeF(wanted));
        // A lost session ends the wait too, so the check that follows reports the drop and its
        // text at once instead of a time-out.
        ASSERT_TRUE(waitUntil([&] { return c.desktopSize() == wanted || c.state().kind != Kind::connected; }, 30000))
            << "switch " << i << ": " << c.desktopSize().width() << "x" << c.desktopSize().height();
        ASSERT_EQ(c.state().kind, Kind::connected) << "switch " << i << ": " << c.state().text.value_or("").toStdString();
        // The session's own screen may follow later than the size known here. A drop during this
        // wait is caught by the next round's state check or, after round 19, by the last one.
        ASSERT_TRUE(waitUntil([&] { return server->sessionScreenSize() == wanted || c.state().kind != Kind::connected; }, 30000))
            << "switch " << i;
    }
    // A while at the last size: a drop that follows the last switch counts too.
    QTest::qWait(1500);
    EXPECT_EQ(c.state().kind, Kind::connected) << c.state().text.value_or("").toStdString();
}

// Three controllers in turn share the prompts and the trust folder, so what the first one pins is
// what the next two find.
TEST_F(XrdpTest, ACertificateIsAskedOnceThenPinnedAndAnotherShowsThePin)
{
    prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    RDPController& first = controller();
    first.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(first)) << first.state().text.value_or("").toStdString();
    ASSERT_EQ(prompts->certificateQuestions().size(), 1u);
    const RDPCertificateQuestion asked = prompts->certificateQuestions()[0];
    EXPECT_EQ(asked.host, "127.0.0.1");
    EXPECT_EQ(asked.port, server->port());
    EXPECT_EQ(asked.fingerprint.toLower(), server->fingerprint());
    // No earlier fingerprint means that nothing was pinned for this host and port.
    EXPECT_EQ(asked.previousFingerprint, std::nullopt);
    first.disconnect();

    RDPController& second = controller();
    second.connect(QSizeF(1024, 768));
    ASSERT_TRUE(connected(second)) << second.state().text.value_or("").toStdString();
    EXPECT_EQ(prompts->certificateQuestions().size(), 1u) << "pinned: not asked again";
    second.disconnect();

    // The server now shows another certificate than the pinned one.
    const QString key = RDPTrustStore::entryKey("127.0.0.1", server->port());
    // The pin is changed instead of the server's certificate: for the client, both are a
    // fingerprint that differs from the stored one.
    RDPTrustStore(QStringLiteral("rdp-known-hosts.json"), dir.path()).trust(key, "00:11:22");
    prompts->answerCertificate(RDPCertificateAnswer::reject);
    RDPController& third = controller();
    third.connect(QSizeF(1024, 768));
    ASSERT_TRUE(waitUntil([&] { return third.state().kind == Kind::disconnected; }, 60000));
    ASSERT_EQ(prompts->certificateQuestions().size(), 2u);
    EXPECT_EQ(prompts->certificateQuestions()[1].previousFingerprint, "00:11:22");
    // A rejected certificate must leave the pin alone; if it replaced it, the next connection
    // would go through without a question.
    EXPECT_EQ(RDPTrustStore::readMap(dir.filePath("rdp-known-hosts.json")).value(key), "00:11:22");
}

namespace {

// What the session's plain C slots saw.
struct LayerSlots {
    // Guards the containers, which the callbacks fill while the test's thread reads them.
    std::mutex lock;
    std::vector<int> states;
    std::vector<quint32> serverIds;
    // Empty until an answer comes. A failed answer is stored as empty bytes, so it ends the wait
    // and then fails the comparison.
    std::optional<QByteArray> data;
    std::vector<quint32> dataRequests;
    // Set after create and before start, so it is there when a clipboard request needs it; the
    // callback reads it without the lock.
    KolvenmarkRDPSession* session = nullptr;
    QByteArray localText;  // what this side offers, UTF-16LE with its terminator

    // The table holds the address of this object, which must therefore stay in place and outlive
    // the session. The lambdas capture nothing, or they could not become C function pointers; they
    // find the object through user_data.
    KolvenmarkRDPCallbacks table()
    {
        KolvenmarkRDPCallbacks t{};
        t.user_data = this;
        t.on_state = [](void* self, int32_t state, uint32_t, const char*, const char*) {
            auto* s = static_cast<LayerSlots*>(self);
            std::lock_guard guard(s->lock);
            s->states.push_back(state);
        };
        t.on_certificate = [](void*, const char*, uint16_t, const char*, const char*, const char*, const char*, int32_t,
                              const char*) -> int32_t { return KOLVENMARK_RDP_CERT_ACCEPT_ONCE; };
        t.on_server_formats = [](void* self, int32_t count, const uint32_t* ids, const char* const*) {
            auto* s = static_cast<LayerSlots*>(self);
            std::lock_guard guard(s->lock);
            s->serverIds.assign(ids, ids + count);
        };
        t.on_format_data = [](void* self, uint32_t, int32_t ok, const uint8_t* data, uint32_t length) {
            auto* s = static_cast<LayerSlots*>(self);
            std::lock_guard guard(s->lock);
            s->data = ok ? QByteArray(reinterpret_cast<const char*>(data), qsizetype(length)) : QByteArray();
        };
        // The answer is queued from the channel's thread, as a bridge may do.
        t.on_format_data_request = [](void* self, uint32_t format) {
            auto* s = static_cast<LayerSlots*>(self);
            {
                // The lock is released before the answer is sent: the mutex is not recursive, and
                // a callback made during that call would block on it.
                std::lock_guard guard(s->lock);
                s->dataRequests.push_back(format);
            }
            // Unicode text is the one format offered; a request for another is answered as failed,
            // with length 0.
            const bool text = format == 13;
            kolvenmark_rdp_clipboard_respond_data(s->session, format, text ? 1 : 0, s->localText.constData(),
                                                  text ? uint32_t(s->localText.size()) : 0);
        };
        return t;
    }
    // Returns by value, so the result can be used after the lock is released. The function passed
    // in must not call this again.
    template <typename F>
    auto with(F f)
    {
        std::lock_guard guard(lock);
        return f();
    }
};

// Two bytes a unit plus a terminator of two zero bytes: "Texte distant" has 13 units and gives 28
// bytes.
QByteArray utf16(const QString& text)
{
    QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes + QByteArray(2, '\0');
}

} // namespace

// The connection layer alone: a layout asked for before the display channel exists reaches the
// session once it does, and text goes both ways through the session's clipboard service.
TEST_F(XrdpTest, TheLayersClipboardBothWaysAndAnEarlyLayout)
{
    // Checked first, since a missing xclip would otherwise look like a clipboard that never
    // answers.
    ASSERT_EQ(::access("/usr/bin/xclip", X_OK), 0) << "xclip (scripts/setup)";
    LayerSlots slots;
    slots.localText = utf16(QStringLiteral("Bonjour de Kolvenmark"));
    const KolvenmarkRDPCallbacks table = slots.table();
    // Named variables, because the config keeps bare pointers into these bytes.
    const QByteArray user = server->user().toUtf8(), password = server->password().toUtf8();
    KolvenmarkRDPConfig config{};
    config.host = "127.0.0.1";
    config.port = uint16_t(server->port());
    config.username = user.constData();
    config.password = password.constData();
    config.width = 1024;
    config.height = 768;
    config.clipboard = 1;
    slots.session = kolvenmark_rdp_create(&config, &table);
    ASSERT_NE(slots.session, nullptr);
    ASSERT_EQ(kolvenmark_rdp_start(slots.session), 0);
    // Sent straight after start, before the connection is up. The odd 901 by 701 is expected as
    // 900 by 700, which also differs from the configured 1024 by 768, so the size can only come
    // from this request.
    kolvenmark_rdp_request_resize(slots.session, 901, 701);
    // Waits for the latest state to leave 0, whichever way it goes; the next line then requires it
    // to be the connected one.
    ASSERT_TRUE(waitUntil([&] { return slots.with([&] { return !slots.states.empty() && slots.states.back() != 0; }); }, 60000));
    ASSERT_EQ(slots.with([&] { return slots.states.back(); }), KOLVENMARK_RDP_CONNECTED);
    EXPECT_TRUE(waitUntil([&] { return server->sessionScreenSize() == QSize(900, 700); }, 60000));

    // This side copies: a program of the session pastes.
    const quint32 unicodeText = 13;
    kolvenmark_rdp_clipboard_announce(slots.session, 1, &unicodeText, nullptr);
    std::optional<QByteArray> pasted;
    // The announcement may not have reached the session yet, so xclip is run again until it pastes
    // the text, which arrives without its terminator.
    EXPECT_TRUE(waitUntil([&] {
        pasted = server->runInSession("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, {}, 10000);
        return pasted && *pasted == "Bonjour de Kolvenmark";
    }, 60000)) << pasted.value_or("(nothing)").toStdString();
    EXPECT_TRUE(slots.with([&] { return !slots.dataRequests.empty(); }));

    // The session copies: this side sees the formats and fetches the text.
    // xclip serves a few requests (the targets, then the text) and ends, or is ended after 10 s.
    auto copier = std::async(std::launch::async, [&] {
        // Runs on a second thread because the call lasts until xclip ends, and xclip waits for
        // requests that this thread causes below. With -quiet it stays in the foreground instead
        // of forking away.
        return server->runInSession("/usr/bin/xclip", {"-i", "-selection", "clipboard", "-quiet", "-loops", "3"},
                                    "Texte distant", 10000);
    });
    ASSERT_TRUE(waitUntil([&] {
        return slots.with([&] {
            return std::find(slots.serverIds.begin(), slots.serverIds.end(), unicodeText) != slots.serverIds.end();
        });
    }, 60000));
    kolvenmark_rdp_clipboard_request_data(slots.session, unicodeText);
    ASSERT_TRUE(waitUntil([&] { return slots.with([&] { return slots.data.has_value(); }); }, 60000));
    EXPECT_EQ(slots.with([&] { return *slots.data; }), utf16(QStringLiteral("Texte distant")));
    // Must come before slots goes out of scope, as the callbacks write into it.
    kolvenmark_rdp_destroy(slots.session);
    EXPECT_EQ(copier.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// xrdp killed under the open session: the tab says the session was cut, not that the server does
// not answer. Last of the file: the server is started again afterwards.
TEST_F(XrdpTest, AServerKilledUnderTheSessionIsACut)
{
    prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
    RDPController& c = controller();
    c.connect(QSizeF(800, 600));
    ASSERT_TRUE(connected(c)) << c.state().text.value_or("").toStdString() << "\n" << server->log().toStdString();
    server->killServer();
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::disconnected; }, 60000));
    const QString text = c.state().text.value_or(QString());
    EXPECT_TRUE(text.startsWith(QStringLiteral("La session a été coupée : "))) << text.toStdString();
    // Looks at the reason after the colon as well, which the check of the opening words leaves
    // open.
    EXPECT_FALSE(text.contains(QStringLiteral("ne répond pas"))) << text.toStdString();
    // The server is shared, so it is brought back for a test that runs after this one, as in a
    // shuffled run.
    server->stop();
    ASSERT_TRUE(server->start(rootColour)) << server->error().toStdString();
}
