// An RDP session opened in the application's window against a real xrdp: the tab shows the
// desktop with its toolbar, text copied here is pasted in the session and text copied there
// reaches this clipboard without being announced back, pictures go both ways, a rightward wheel
// is button 7, and Ctrl+Maj+W on the desktop is the application's Ctrl+W.
#include "RDPAppState.h"
#include "RDPFakes.h"
#include "RDPForwardingLayer.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "app/RemoteDesktop.h"
#include "credentials/SecretStorage.h"
#include "credentials/SecretVault.h"
#include "peers/XrdpFixture.h"
#include "platform/SettingsStore.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "rdp/RDPLayer.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "model/AppSettings.h"
#include "ui/main/MainWindow.h"
#include "ui/rdp/RDPView.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

// FreeRDP underneath, with the clipboard announcements of this side counted.
class AnnounceCountingLayer final : public ForwardingLayer {
public:
    std::atomic<int> announces{0};

    void clipboardAnnounce(KolvenmarkRDPSession* s, quint32 n, const quint32* i, const char* const* m) override
    {
        ++announces;
        ForwardingLayer::clipboardAnnounce(s, n, i, m);
    }
};

} // namespace

TEST(RDPTabXrdp, DesktopToolbarClipboardBothWaysAndHorizontalWheel)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "xrdp opens sessions only as root";
    ASSERT_EQ(::access("/usr/bin/xclip", X_OK), 0) << "xclip (scripts/setup)";
    XrdpFixture server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();

    RDPAppState app;
    std::unique_ptr<AppState>& state = app.state;
    auto layer = std::make_shared<AnnounceCountingLayer>();
    auto prompts = std::make_shared<ScriptedPrompts>();
    prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
    state->rdpEnvironment.layer = layer;
    state->rdpEnvironment.prompts = prompts;
    state->rdpEnvironment.keyboardLayout = [] { return quint32(1033); };
    auto window = std::make_unique<MainWindow>(*state);
    window->resize(1200, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    Session session;
    session.type = SessionType::rdp;
    session.name = QStringLiteral("Serveur de fichiers");
    session.host = QStringLiteral("127.0.0.1");
    session.port = server.port();
    session.username = server.user();
    session.rdp.redirectClipboard = true;
    state->openEmbeddedRDP(session, server.password());
    OpenTab* tab = state->selectedTab();
    ASSERT_TRUE(tab);
    auto* desktop = qobject_cast<RemoteDesktop*>(tab->remoteDesktop());
    ASSERT_TRUE(desktop);
    RDPController& c = desktop->controller();
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::connected || c.state().kind == Kind::disconnected; }, 60000));
    ASSERT_EQ(c.state().kind, Kind::connected) << c.state().text.value_or("").toStdString() << server.log().toStdString();
    RDPView* view = RDPView::mainView(c);
    ASSERT_TRUE(waitUntil([&] { return !view->shown().isNull() && view->isVisible(); }, 60000));
    QTest::qWait(500);
    EXPECT_FALSE(saveScreenshot(window.get(), QStringLiteral("rdp-tab-xrdp")).isEmpty());

    // Copied here, pasted there.
    const QString outgoing = QString::fromUtf8("été → serveur");
    const int announcedAtStart = layer->announces;
    QGuiApplication::clipboard()->setText(outgoing);
    EXPECT_TRUE(waitUntil([&] { return layer->announces > announcedAtStart; }, 10000)) << "the copy is announced";
    // Pasted in the session until `pasted` takes what came, for up to 45 s: the session's clipboard
    // service may join the connection a while after the desktop shows, and until then a paste
    // finds nothing at once. The paste waits for this side's answer, which the GUI thread gives:
    // it keeps running.
    auto pasteThere = [&](const std::vector<std::string>& target, const std::function<bool(const QByteArray&)>& taken) {
        std::vector<std::string> arguments{"-o", "-selection", "clipboard"};
        arguments.insert(arguments.end(), target.begin(), target.end());
        std::optional<QByteArray> got;
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < 45000) {
            auto paste = std::async(std::launch::async,
                                    [&] { return server.runInSession("/usr/bin/xclip", arguments, {}, 10000); });
            if (!waitUntil([&] { return paste.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000))
                break;
            got = paste.get();
            if (got && taken(*got))
                break;
            QTest::qWait(500);
        }
        return got;
    };
    const std::optional<QByteArray> pasted =
        pasteThere({}, [&](const QByteArray& text) { return QString::fromUtf8(text) == outgoing; });
    EXPECT_TRUE(pasted && QString::fromUtf8(*pasted) == outgoing) << pasted.value_or("(nothing)").toStdString();

    // Copied there, here in the clipboard, and not offered back to the server.
    const int announcedBefore = layer->announces;
    auto copier = std::async(std::launch::async, [&] {
        return server.runInSession("/usr/bin/xclip", {"-i", "-selection", "clipboard", "-quiet", "-loops", "3"},
                                   QString::fromUtf8("reçu du serveur").toUtf8(), 10000);
    });
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == QString::fromUtf8("reçu du serveur"); },
                          60000))
        << QGuiApplication::clipboard()->text().toStdString();
    QTest::qWait(1500); // several looks at the clipboard's change counter
    EXPECT_EQ(layer->announces, announcedBefore);
    EXPECT_EQ(copier.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // Pictures both ways: xrdp's clipboard service speaks image/bmp on its display. Its copy for
    // X programs comes out 14 bytes short for some sizes (3 x 2 and 48 x 32 did); 100 x 100
    // arrives whole.
    QImage picture(100, 100, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 5, y * 7, (x * y) % 256));
    auto samePixels = [](const QImage& got, const QImage& expected) {
        if (got.size() != expected.size())
            return false;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if ((got.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF))
                    return false;
        return true;
    };
    const int announcedBeforePicture = layer->announces;
    QGuiApplication::clipboard()->setImage(picture);
    EXPECT_TRUE(waitUntil([&] { return layer->announces > announcedBeforePicture; }, 10000));
    const std::optional<QByteArray> pastedBMP = pasteThere(
        {"-t", "image/bmp"}, [&](const QByteArray& bmp) { return samePixels(QImage::fromData(bmp, "BMP"), picture); });
    ASSERT_TRUE(pastedBMP.has_value()) << "no image/bmp on the session's clipboard";
    EXPECT_TRUE(samePixels(QImage::fromData(*pastedBMP, "BMP"), picture)) << pastedBMP->size() << " bytes";

    // The service lists CF_DIBV5 beside CF_DIB but sends only the latter.
    const QImage copiedThere = picture.mirrored(true, false);
    QByteArray bmp;
    QBuffer bmpBuffer(&bmp);
    bmpBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(copiedThere.save(&bmpBuffer, "BMP"));
    auto imageCopier = std::async(std::launch::async, [&] {
        return server.runInSession("/usr/bin/xclip",
                                   {"-i", "-selection", "clipboard", "-t", "image/bmp", "-quiet", "-loops", "2"}, bmp, 10000);
    });
    EXPECT_TRUE(waitUntil([&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasImage() && samePixels(qvariant_cast<QImage>(data->imageData()), copiedThere);
    }, 60000)) << "the session's picture did not reach this clipboard";
    EXPECT_EQ(imageCopier.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // A rightward turn of a horizontal wheel, as the X server reports it (button 7, negative x).
    auto watcher = std::async(std::launch::async, [&] {
        return server.runInSession("/bin/sh", {"-c", "timeout 6 /usr/bin/xev -root -event button; true"}, {}, 15000);
    });
    QTest::qWait(2000);
    for (int i = 0; i < 3; ++i) {
        QWheelEvent right(QPointF(300, 300), view->mapToGlobal(QPointF(300, 300)), QPoint(), QPoint(-120, 0),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &right);
        QTest::qWait(200);
    }
    ASSERT_EQ(watcher.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::optional<QByteArray> events = watcher.get();
    ASSERT_TRUE(events.has_value());
    EXPECT_TRUE(events->contains("button 7")) << events->toStdString();
    EXPECT_FALSE(events->contains("button 6")) << events->toStdString();

    // Ctrl+Maj+W typed on the desktop is the application's Ctrl+W: the tab closes.
    state->settings().setConfirmOnCloseTab(false);
    const QUuid id = tab->id;
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::ShiftModifier;
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_W, chord, 25, 0, 0);
    QApplication::sendEvent(view, &override);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_W, chord, 25, 0, 0);
    QApplication::sendEvent(view, &press);
    EXPECT_TRUE(waitUntil([&] { return !state->tab(id); }, 10000));
    if (state->tab(id))
        state->close(id, true);
    window.reset();
    state.reset();
    EXPECT_TRUE(RDPNative::waitForTeardowns(60000));
}
