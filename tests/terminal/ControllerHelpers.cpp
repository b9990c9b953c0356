/*
 * Lets controller tests launch a bash script, keep events flowing, press keys, read the emulator's
 * text and record what the controller reports. ControllerLog takes over the controller's callbacks
 * and sees only what happens after it is built, so it has to exist before the action under test.
 */
#include "support/Wait.h"
#include "ControllerHelpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

using kol::test::waitUntil;

namespace kol::test {


void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The 10 ms limit bounds one batch of events, so a busy queue cannot hold the loop far past
    // its deadline.
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

LaunchSpec bashSpec(const QString& script)
{
    LaunchSpec spec;
    spec.executable = QStringLiteral("/bin/bash");
    spec.arguments = {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-c"), script};
    spec.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                        {QStringLiteral("TERM"), QStringLiteral("xterm-256color")},
                        {QStringLiteral("HOME"), qEnvironmentVariable("HOME")},
                        {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}};
    return spec;
}

QString screenText(const TerminalEmulator& emulator)
{
    QStringList lines;
    for (int row = 0; row < emulator.rows(); ++row)
        lines << emulator.lineText(row);
    return lines.join(QLatin1Char('\n'));
}

QString outputText(const TerminalEmulator& emulator)
{
    QStringList lines;
    // Scroll-back lines have negative numbers: with 3 held and 2 rows on screen, the loop reads -3
    // to 1.
    for (int line = -emulator.scrollbackSize(); line < emulator.rows(); ++line)
        lines << emulator.lineText(line);
    return lines.join(QLatin1Char('\n'));
}

void typeText(KolvenmarkTerminalView& view, const QString& text)
{
    for (QChar c : text) {
        if (c == u'\r') {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QApplication::sendEvent(&view, &enter);
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&view, &press);
    }
}

// The callbacks capture this, so the log must stay at its address while the controller can still
// call them.
ControllerLog::ControllerLog(TerminalController& controller)
{
    controller.onSessionEnded = [this] { ++ended; };
    controller.onSessionRestarted = [this] { ++restarted; };
    controller.onReconnectScheduled = [this] { ++reconnectsScheduled; };
    controller.onCloseRequest = [this] { ++closeRequests; };
    controller.onInput = [this](std::string_view bytes, TerminalInputKind, TerminalController*) {
        input.emplace_back(bytes);
    };
    SessionBanner* banner = &controller.banner();
    // A change that leaves the same state as the last one recorded is skipped: A, A, B, A is
    // stored as A, B, A. A cleared banner adds nothing.
    QObject::connect(banner, &SessionBanner::changed, banner, [this, banner] {
        if (banner->state() && (banners.empty() || !(banners.back() == *banner->state())))
            banners.push_back(*banner->state());
    });
}

std::optional<BannerState> ControllerLog::lastOf(BannerKind kind) const
{
    for (auto it = banners.rbegin(); it != banners.rend(); ++it)
        if (it->kind == kind)
            return *it;
    return std::nullopt;
}

} // namespace kol::test
