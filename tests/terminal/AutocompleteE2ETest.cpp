// The autocomplete in a real terminal view running bash: a ghost after what is typed, and the
// accept key completing the line in the shell itself.
#include "support/Wait.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/autocomplete/TerminalAutocomplete.h"

#include "platform/Process.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {


void press(QWidget& view, int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&view, &event);
}

QString cursorLine(const KolvenmarkTerminalView& view)
{
    return view.emulator().lineText(view.emulator().cursorRow());
}

} // namespace

TEST(AutocompleteE2E, GhostAndAcceptInBash)
{
    QTemporaryDir dir;
    CommandHistory history(dir.path());

    QWidget window;
    window.resize(820, 420);
    auto* view = new KolvenmarkTerminalView(&window);
    view->setGeometry(window.rect());
    window.show();
    view->setFocus();
    TerminalAutocomplete autocomplete(std::make_unique<TerminalViewScreen>(*view));
    autocomplete.history = &history;
    view->inputInterceptor = [&](std::string_view bytes) {
        autocomplete.userTyped(QByteArray(bytes.data(), qsizetype(bytes.size())));
        return false;
    };
    view->keyHook = [&](QKeyEvent* event) { return autocomplete.handleKey(event); };
    view->onOutput = [&] { autocomplete.outputReceived(); };

    TerminalLaunch launch;
    launch.program = "/bin/bash";
    launch.arguments = {"--norc", "--noprofile", "-i"};
    std::vector<std::string> environment;
    for (const std::string& e : currentEnvironment())
        if (e.rfind("PS1=", 0) != 0 && e.rfind("PROMPT_COMMAND=", 0) != 0)
            environment.push_back(e);
    environment.push_back("PS1=$ ");
    launch.environment = environment;
    QString error;
    ASSERT_TRUE(view->startProcess(launch, &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return cursorLine(*view).startsWith(QStringLiteral("$")); }));

    for (const QChar c : QStringLiteral("git st"))
        press(*view, 0, QString(c));
    ASSERT_TRUE(waitUntil([&] {
        return autocomplete.overlay()->model() && autocomplete.overlay()->model()->ghost == QStringLiteral("atus");
    })) << cursorLine(*view).toStdString();
    press(*view, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return cursorLine(*view) == QStringLiteral("$ git status"); }))
        << cursorLine(*view).toStdString();
    press(*view, Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return history.entries().contains(QStringLiteral("git status")); }));

    // Several suggestions: the list panel beside the cursor.
    ASSERT_TRUE(waitUntil([&] { return cursorLine(*view).trimmed() == QStringLiteral("$"); }));
    for (const QChar c : QStringLiteral("docker "))
        press(*view, 0, QString(c));
    ASSERT_TRUE(waitUntil([&] { return autocomplete.overlay()->model() && autocomplete.overlay()->model()->lines.size() == 6; }));
    window.update();
    EXPECT_FALSE(test::saveScreenshot(&window, QStringLiteral("terminal-autocomplete-list")).isEmpty());
    view->terminateProcess();
}
