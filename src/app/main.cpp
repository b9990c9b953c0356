#include "app/MainWindow.h"

#include <QApplication>
#include <QTimer>
#include <csignal>

int main(int argc, char** argv)
{
    // A child that closes its pipe must give us EPIPE, not end the application.
    ::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kolvenmark"));
    QApplication::setOrganizationName(QStringLiteral("Kolvenmark"));
    QApplication::setApplicationVersion(QStringLiteral(KOL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("kolvenmark"));

    kol::MainWindow window;
    window.show();

    // Used by the start-up test: after the given number of milliseconds, save a picture of the
    // window (when asked) and quit.
    const QByteArray quitAfter = qgetenv("KOLVENMARK_QUIT_AFTER_MS");
    if (!quitAfter.isEmpty()) {
        QTimer::singleShot(quitAfter.toInt(), &app, [&window] {
            const QString shot = qEnvironmentVariable("KOLVENMARK_SCREENSHOT");
            if (!shot.isEmpty() && window.isVisible())
                window.grab().save(shot);
            QApplication::quit();
        });
    }
    return app.exec();
}
