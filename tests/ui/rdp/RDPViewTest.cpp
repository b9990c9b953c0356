// The desktop view over a scripted connection layer: keys by their X key codes, the letterboxed
// mouse mapping, wheel steps, the reserved shortcuts, focus loss, and when the view connects.
#include "RDPFakes.h"
#include "RDPTestEnvironment.h"

#include "credentials/SecretVault.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "support/Wait.h"
#include "ui/rdp/RDPView.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <cstring>

using namespace kol;
using namespace kol::test;
using Input = FakeLayer::Input;
using Kind = RDPController::State::Kind;

namespace {

// X key codes of a pc105 keyboard.
constexpr quint32 xA = 38, xC = 54, xD = 40, xW = 25, xControl = 37, xShift = 50;

// A test shows the view with shown(), lets connected() report the desktop, sends events, then
// compares what reached layer->inputs. The window owns the view and the line edit as its children,
// so deleting it is enough for all three pointers.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override { make(true); }
    // A session whose Ctrl shortcuts go to Windows or stay with the application.
    void make(bool ctrlToWindows)
    {
        // Calling this again mid-test needs the old window and controller gone first: the
        // assignments below free the vault that the old controller's environment holds by raw
        // pointer.
        layer = std::make_shared<FakeLayer>();
        vault = memoryVault(dir);
        Session s;
        s.rdp.commandAsControl = ctrlToWindows;
        s.type = SessionType::rdp;
        s.name = "Bureau";
        s.host = "srv";
        s.rdp.redirectClipboard = false;
        RDPController::Environment env = scriptedEnvironment(layer, vault.get(), dir);
        controller = std::make_unique<RDPController>(s, env);
    }
    void TearDown() override
    {
        // The view was built on a reference to the controller, so it goes first. Only once the
        // controller is released can the wait below see its connection torn down.
        delete window;
        controller.reset();
        EXPECT_TRUE(RDPNative::waitForTeardowns(30000));
    }

    // The main view in a window, 960 x 600, with a line edit to take the focus away.
    RDPView& shown(QSize size = {960, 600})
    {
        window = new QWidget;
        auto* box = new QVBoxLayout(window);
        box->setContentsMargins(0, 0, 0, 0);
        view = RDPView::mainView(*controller);
        // A fixed size keeps the layout from stretching the view; the mouse tests compute with
        // exact view pixels.
        view->setFixedSize(size);
        box->addWidget(view);
        other = new QLineEdit(window);
        box->addWidget(other);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        // Typed keys and the focus-loss test need the view, not the line edit, to start with the
        // focus.
        view->setFocus();
        return *view;
    }

    // Plays the server's side of a successful connection. A failed ASSERT here leaves only this
    // helper, so the calling test goes on with its failure already recorded.
    void connected(QSize desktop = {1920, 1080})
    {
        layer->reportConnected(desktop);
        // State and desktop size are both awaited, since mouse positions cannot be mapped before
        // the size is known.
        ASSERT_TRUE(waitUntil([&] { return controller->state().kind == Kind::connected
                                           && controller->desktopSize() == desktop; }, 10000));
        // Tests compare whole input lists, so anything sent while connecting must not count.
        layer->inputs.clear();
    }

    // A key as the X server delivers it: Qt's key, the modifiers, and the X key code.
    static bool key(QWidget* to, QEvent::Type type, int qtKey, Qt::KeyboardModifiers mods, quint32 x,
                    bool autoRepeat = false)
    {
        // Qt asks the focused widget with a ShortcutOverride before a press; accepting it keeps
        // the key from the shortcuts. The event starts out accepted, hence the ignore(): only the
        // view can turn it back. The returned answer means something for presses only, as a
        // release sends no override and yields false.
        QKeyEvent override(QEvent::ShortcutOverride, qtKey, mods, x, 0, 0, QString(), autoRepeat);
        override.ignore();
        if (type == QEvent::KeyPress)
            QApplication::sendEvent(to, &override);
        QKeyEvent event(type, qtKey, mods, x, 0, 0, QString(), autoRepeat);
        QApplication::sendEvent(to, &event);
        return override.isAccepted();
    }

    // Key inputs in the order sent, without the mouse inputs that showing or clicking the view may
    // add.
    std::vector<Input> keys() const
    {
        std::vector<Input> out;
        for (const Input& i : layer->inputs)
            if (i.kind == Input::key)
                out.push_back(i);
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<SecretVault> vault;
    std::shared_ptr<FakeLayer> layer = std::make_shared<FakeLayer>();
    std::unique_ptr<RDPController> controller;
    QWidget* window = nullptr;
    RDPView* view = nullptr;
    QLineEdit* other = nullptr;
};

} // namespace

// Walks across the size limit: 100 x 100 does not connect, 101 x 101 does, and 400 x 300
// afterwards only updates the remembered size.
TEST_F(ViewTest, FirstUsableLayoutConnectsAnIdleSessionOnce)
{
    RDPView& v = shown({100, 100});
    EXPECT_TRUE(layer->configs.empty()) << "100 x 100 is not usable";
    v.setFixedSize(101, 101);
    ASSERT_TRUE(waitUntil([&] { return layer->configs.size() == 1; }, 5000));
    EXPECT_EQ(controller->lastViewSize(), QSizeF(101, 101));
    v.setFixedSize(400, 300);
    // Lets pending layout events run, so that a wrong second connection would show up in configs.
    QApplication::processEvents();
    EXPECT_EQ(layer->configs.size(), 1u);
    EXPECT_EQ(controller->lastViewSize(), QSizeF(400, 300));
}

TEST_F(ViewTest, HeldConnectionOnlyKeepsTheSizeAndRegionViewsNeverConnect)
{
    // Has to be set before shown(), because the first usable layout would connect at once.
    controller->holdConnection = true;
    shown({640, 480});
    QApplication::processEvents();
    EXPECT_TRUE(layer->configs.empty());
    EXPECT_EQ(controller->lastViewSize(), QSizeF(640, 480));

    // With the hold lifted and a usable 800 x 600, nothing but being a region view can explain
    // that no connection starts.
    controller->holdConnection = false;
    RDPView region(*controller, QRect(0, 0, 800, 600));
    region.resize(800, 600);
    region.show();
    QApplication::processEvents();
    EXPECT_TRUE(layer->configs.empty());
}

// While a key is held, X sends a release and press pair for each repeat. The repeated release is
// dropped and the repeated press passes, so four events become down, down, up.
TEST_F(ViewTest, KeysGoDownOnPressAndUpOnReleaseWithoutTheRepeatedReleases)
{
    RDPView& v = shown();
    connected();
    key(&v, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, xA);
    key(&v, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, xA, true);
    key(&v, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, xA, true);
    key(&v, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, xA);
    // The scancode here is the X key code less 8: 38 - 8 = 30 = 0x1E. The second field is 1 for
    // down and 0 for up.
    const std::vector<Input> expected = {{Input::key, 1, 0x1E, 0}, {Input::key, 1, 0x1E, 0}, {Input::key, 0, 0x1E, 0}};
    EXPECT_EQ(keys(), expected);
}

// Control and C travel as separate keys, so their order is what makes the remote side see Ctrl+C.
// Both presses must also accept the override, or an application shortcut could take them.
TEST_F(ViewTest, CtrlLetterIsTakenFromTheShortcutsAndSentAsControlCUpControl)
{
    RDPView& v = shown();
    connected();
    EXPECT_TRUE(key(&v, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, xControl));
    EXPECT_TRUE(key(&v, QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, xC));
    key(&v, QEvent::KeyRelease, Qt::Key_C, Qt::ControlModifier, xC);
    key(&v, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, xControl);
    const std::vector<Input> expected = {
        {Input::key, 1, 0x1D, 0}, {Input::key, 1, 0x2E, 0}, {Input::key, 0, 0x2E, 0}, {Input::key, 0, 0x1D, 0}};
    EXPECT_EQ(keys(), expected);
}

TEST_F(ViewTest, ReservedCtrlShiftShortcutsStayWithTheApplication)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool reserved;
    };
    const Qt::KeyboardModifiers cs = Qt::ControlModifier | Qt::ShiftModifier;
    // Exclam and 1 are both listed because Shift with that key may be reported as either one,
    // depending on the layout. The last three cases show that Shift is required, that other
    // letters are left alone and that an added Alt lifts the reservation.
    const Case cases[] = {{Qt::Key_W, cs, true},          {Qt::Key_Q, cs, true},        {Qt::Key_Comma, cs, true},
                          {Qt::Key_Exclam, cs, true},     {Qt::Key_1, cs, true},        {Qt::Key_K, cs, true},
                          {Qt::Key_W, Qt::ControlModifier, false}, {Qt::Key_C, cs, false},
                          {Qt::Key_W, cs | Qt::AltModifier, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(RDPView::isReservedShortcut(c.key, c.mods), c.reserved);
    }

    RDPView& v = shown();
    connected();
    // The view does not act on the shortcut itself: it emits the plain Ctrl form, so Ctrl+Shift+W
    // arrives as Ctrl+W. The release must be swallowed along with the press, or the remote side
    // would get a key up without its key down.
    QSignalSpy requested(&v, &RDPView::shortcutRequested);
    key(&v, QEvent::KeyPress, Qt::Key_W, cs, xW);
    key(&v, QEvent::KeyRelease, Qt::Key_W, cs, xW);
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested[0][0].value<QKeySequence>(), QKeySequence(Qt::ControlModifier | Qt::Key_W));
    EXPECT_TRUE(keys().empty()) << "W reached the remote side";
}

TEST_F(ViewTest, CtrlLetterGoesWhereTheSessionsOptionSays)
{
    for (const bool toWindows : {true, false}) {
        SCOPED_TRACE(toWindows ? "to Windows" : "to the application");
        // Same order as TearDown, and window is nulled so that it cannot be deleted twice should
        // make() or shown() not get that far.
        delete window;
        window = nullptr;
        controller.reset();
        make(toWindows);
        RDPView& v = shown();
        // One of the application's Ctrl shortcuts, as the main window has them.
        auto* closeTab = new QAction(window);
        closeTab->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_W));
        // Application-wide, so it competes for Ctrl+W even though the view has the focus.
        closeTab->setShortcutContext(Qt::ApplicationShortcut);
        window->addAction(closeTab);
        QSignalSpy triggered(closeTab, &QAction::triggered);
        connected();

        // Through the window's shortcuts, as typed.
        QTest::keyClick(&v, Qt::Key_W, Qt::ControlModifier);
        EXPECT_EQ(triggered.size(), toWindows ? 0 : 1);
        // A Ctrl key that no shortcut takes reaches the remote computer either way, and one the
        // shortcuts leave goes there too.
        layer->inputs.clear();
        // No action here claims Ctrl+D, so it must arrive under both settings.
        key(&v, QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, xD);
        key(&v, QEvent::KeyRelease, Qt::Key_D, Qt::ControlModifier, xD);
        const std::vector<Input> d = {{Input::key, 1, 0x20, 0}, {Input::key, 0, 0x20, 0}};
        EXPECT_EQ(keys(), d);
        // Without the option the Ctrl+Shift stand-ins are plain keys for the remote computer.
        QSignalSpy requested(&v, &RDPView::shortcutRequested);
        layer->inputs.clear();
        key(&v, QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, xW);
        key(&v, QEvent::KeyRelease, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, xW);
        EXPECT_EQ(requested.size(), toWindows ? 1 : 0);
        EXPECT_EQ(keys().size(), toWindows ? 0u : 2u);
        // Keys without Ctrl always go to the remote computer.
        EXPECT_TRUE(key(&v, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, xA));
    }
}

// Once the focus has gone, the real release would go to the line edit and Shift would stay down
// remotely. The view therefore sends the up itself: the test never sends one, yet two inputs
// arrive.
TEST_F(ViewTest, LosingTheFocusReleasesHeldKeys)
{
    RDPView& v = shown();
    connected();
    key(&v, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, xShift);
    other->setFocus();
    ASSERT_TRUE(waitUntil([&] { return keys().size() == 2; }, 5000));
    const std::vector<Input> expected = {{Input::key, 1, 0x2A, 0}, {Input::key, 0, 0x2A, 0}};
    EXPECT_EQ(keys(), expected);
    EXPECT_TRUE(v.heldKeys().isEmpty());
}

// A 1920 x 1080 desktop in 960 x 600 is drawn at half size, 960 x 540, with bars of 30 above and
// below. A view point maps to (x * 2, (y - 30) * 2): (480, 300) gives (960, 540).
TEST_F(ViewTest, ClicksLandOnTheLetterboxedDesktop)
{
    RDPView& v = shown();
    connected();
    QTest::mousePress(&v, Qt::LeftButton, {}, QPoint(0, 30));
    QTest::mouseRelease(&v, Qt::LeftButton, {}, QPoint(480, 300));
    QTest::mousePress(&v, Qt::RightButton, {}, QPoint(480, 590)); // in the lower bar: clamped
    QTest::mouseRelease(&v, Qt::MiddleButton, {}, QPoint(960, 300));
    std::vector<Input> clicks;
    // Inputs with the flags 0x0800 are left out, so that only button changes are compared.
    for (const Input& i : layer->inputs)
        if (i.kind == Input::mouse && i.a != 0x0800)
            clicks.push_back(i);
    // A press and a release of the same button differ by 0x8000. Points past the picture are
    // clamped to the last pixel: y 590 gives 1120, cut to 1079, and x 960 gives 1920, cut to 1919.
    const std::vector<Input> expected = {{Input::mouse, 0x9000, 0, 0},
                                         {Input::mouse, 0x1000, 960, 540},
                                         {Input::mouse, 0xA000, 960, 1079},
                                         {Input::mouse, 0x4000, 1919, 540}};
    EXPECT_EQ(clicks, expected);
    EXPECT_TRUE(v.hasFocus());
}

// One step is 120 angle units or 12 pixels. Fractions carry over between events, so three moves of
// 5 pixels give 5, 10, then 15, which sends a single step.
TEST_F(ViewTest, WheelNotchesAndTouchpadPixelsBecomeWholeSteps)
{
    RDPView& v = shown();
    connected();
    auto wheel = [&](QPoint pixels, QPoint angle) {
        QWheelEvent e(QPointF(480, 300), v.mapToGlobal(QPointF(480, 300)), pixels, angle, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&v, &e);
    };
    wheel({}, {0, -360});          // three notches down
    wheel({0, 5}, {0, 40});        // a touchpad: 5/12 of a step, nothing yet
    wheel({0, 5}, {0, 40});
    wheel({0, 5}, {0, 40});        // 15/12: one step up
    std::vector<Input> steps;
    for (const Input& i : layer->inputs)
        if (i.kind == Input::mouse)
            steps.push_back(i);
    // The low byte holds the step of 120: 0x78 upwards, and 0x88, which is 256 - 120, downwards.
    // Three notches in one event become three inputs.
    const std::vector<Input> expected = {{Input::mouse, 0x0388, 960, 540},
                                         {Input::mouse, 0x0388, 960, 540},
                                         {Input::mouse, 0x0388, 960, 540},
                                         {Input::mouse, 0x0278, 960, 540}};
    EXPECT_EQ(steps, expected);
}

TEST_F(ViewTest, RegionViewShowsItsPartAndMapsIntoIt)
{
    // Region views never connect, so the test starts the connection itself.
    controller->connect(QSizeF(1000, 700));
    connected({3840, 1080});
    RDPView right(*controller, QRect(1920, 0, 1920, 1080));
    right.resize(960, 540);
    right.show();
    QImage desktop(3840, 1080, QImage::Format_RGB32);
    desktop.fill(Qt::red);
    QImage half = desktop.copy(1920, 0, 1920, 1080);
    half.fill(Qt::blue);
    // Paints the right half blue row by row; a pixel takes 4 bytes, so each row's right half
    // starts at byte 1920 * 4. A view showing the wrong part would come out red.
    for (int y = 0; y < 1080; ++y)
        std::memcpy(desktop.scanLine(y) + 1920 * 4, half.constScanLine(y), 1920 * 4);
    right.display(desktop);
    const QImage grabbed = right.grab().toImage();
    EXPECT_EQ(QColor(grabbed.pixel(480, 270)), QColor(Qt::blue));
    QTest::mousePress(&right, Qt::LeftButton, {}, QPoint(1, 1));
    // Calling back() on an empty vector is undefined, so the test stops here if nothing arrived.
    ASSERT_FALSE(layer->inputs.empty());
    // 1920 x 1080 in 960 x 540 leaves no bars, so (1, 1) is (2, 2) within the region, and its left
    // edge at 1920 makes that (1922, 2).
    EXPECT_EQ(layer->inputs.back(), (Input{Input::mouse, 0x9000, 1922, 2}));
}
