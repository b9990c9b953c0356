// Choosing "Sombre" or "Clair" in the open settings window redraws every open window in that look
// at once: the window's own colours, the editor preview's, and which Mode segment is chosen.
#include "SettingsFixture.h"

#include "editor/EditorPalette.h"
#include "support/Screenshot.h"
#include "ui/editor/EditorSettingsView.h"
#include "ui/settings/SettingsWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::SettingsFixture;

void followAll();

TEST(AppearanceFollowTest, EveryOpenWindowTakesTheChosenLookAtOnce)
{
    // Inside the application's event loop, as the running program changes its palette.
    QTimer::singleShot(0, qApp, [] {
        followAll();
        QApplication::quit();
    });
    QApplication::exec();
}

void followAll()
{
    SettingsFixture f;
    SettingsPageFactories pages;
    pages.editor = [&f](QWidget* parent) -> QWidget* { return new EditorSettingsView(f.settings, {}, parent); };
    SettingsWindow window(f.settings, f.history, f.router, pages, &f.agent);
    window.show();
    QWidget other;
    other.show();
    f.router.setTab(2);
    QApplication::processEvents();
    auto* preview = window.findChild<QTextEdit*>("editorSettingsPreview");
    ASSERT_TRUE(preview);
    for (const auto& [name, appearance, dark] : {std::tuple{"appearance_dark", InterfaceAppearance::dark, true},
                                                 std::tuple{"appearance_light", InterfaceAppearance::light, false},
                                                 std::tuple{"appearance_dark", InterfaceAppearance::dark, true}}) {
        SCOPED_TRACE(name);
        f.router.setTab(4);
        QApplication::processEvents();
        auto* segment = window.findChild<QPushButton*>(name);
        ASSERT_TRUE(segment);
        segment->click();
        QApplication::processEvents();
        EXPECT_EQ(f.settings.interfaceAppearance(), appearance);
        const QColor windowColour = QApplication::palette().color(QPalette::Window);
        EXPECT_EQ(window.palette().color(QPalette::Window), windowColour);
        EXPECT_EQ(other.palette().color(QPalette::Window), windowColour);
        EXPECT_EQ(preview->palette().color(QPalette::Base), kol::palette(EditorTheme::automatic, dark).background);
        EXPECT_TRUE(segment->isChecked());
        // The chosen segment stands out in the new look's highlight; the others do not.
        EXPECT_EQ(segment->palette().color(QPalette::Button), QApplication::palette().color(QPalette::Highlight));
        for (const char* other : {"appearance_system", "appearance_light", "appearance_dark"})
            if (std::string(other) != name)
                EXPECT_EQ(window.findChild<QPushButton*>(other)->palette().color(QPalette::Button),
                          QApplication::palette().color(QPalette::Button)) << other;
        test::saveScreenshot(&window, QStringLiteral("appearance-follow-general-%1").arg(dark ? "dark" : "light"));
        // Every widget of the window, on every tab, takes the new colours (a key cap paints its
        // own background and keeps the text colour of the field it sits in; the editor's preview
        // shows its theme's background, checked above).
        QStringList stale;
        for (QWidget* widget : window.findChildren<QWidget*>())
            if (widget->palette().color(QPalette::Window) != windowColour && widget->objectName() != "keyCap"
                && widget != preview && !preview->isAncestorOf(widget))
                stale << QString(widget->metaObject()->className()) + " " + widget->objectName();
        EXPECT_EQ(stale, QStringList()) << "widgets left in the old look";
        const QColor ink = QApplication::palette().color(QPalette::WindowText);
        for (QWidget* cap : window.findChildren<QWidget*>("keyCap"))
            EXPECT_EQ(cap->palette().color(QPalette::Window).rgb(), ink.rgb()) << "a key cap keeps the old tint";
        f.router.setTab(2);
        QApplication::processEvents();
        test::saveScreenshot(&window, QStringLiteral("appearance-follow-%1").arg(dark ? "dark" : "light"));
    }
    AppSettings::applyAppearance(InterfaceAppearance::system);
}

// The destructive buttons of the settings are red while they can be pressed and the look's own
// disabled grey when they cannot, in light and dark alike.
TEST(AppearanceFollowTest, DestructiveButtonsAreRedOnlyWhileTheyCanBePressed)
{
    SettingsFixture f;
    SettingsWindow window(f.settings, f.history, f.router, {}, &f.agent);
    window.show();
    for (const InterfaceAppearance look : {InterfaceAppearance::light, InterfaceAppearance::dark}) {
        f.settings.setInterfaceAppearance(look);
        QApplication::processEvents();
        for (const char* name : {"shortcutsResetAll", "clearHistory"}) {
            SCOPED_TRACE(name);
            auto* button = window.findChild<QPushButton*>(name);
            ASSERT_TRUE(button);
            const QPalette palette = button->palette();
            EXPECT_EQ(palette.color(QPalette::Active, QPalette::ButtonText), QColor(0xD0, 0x31, 0x2D));
            EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText),
                      QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText))
                << "a button that cannot be pressed is drawn as such";
        }
    }
    AppSettings::applyAppearance(InterfaceAppearance::system);
}
