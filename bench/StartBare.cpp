// The peer of bench_Start: a bare QMainWindow program, built like ours and linked with Qt Widgets
// alone, that says when its first frame is on the screen the way ours does (with
// KOLVENMARK_REPORT_SHOWN set) and then waits to be ended.
#include "platform/AfterFirstFrame.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kolvenmark"));
    // The size of our main window at its first start.
    window.resize(1280, 800);
    window.winId();
    new kol::AfterFirstFrame(window.windowHandle(), [] {
        std::fputs("kolvenmark: window shown\n", stdout);
        std::fflush(stdout);
    });
    window.show();
    return app.exec();
}
