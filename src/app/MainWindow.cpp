/*
 * Builds the window in its constructor: a centred plain-text welcome label, a status bar message
 * and a starting size of 1100 by 720.
 */
#include "app/MainWindow.h"

#include <QLabel>
#include <QStatusBar>

namespace kol {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Kolvenmark"));
    setObjectName(QStringLiteral("mainWindow"));
    auto* home = new QLabel(tr("Bienvenue dans Kolvenmark"), this);
    home->setTextFormat(Qt::PlainText);
    home->setAlignment(Qt::AlignCenter);
    setCentralWidget(home);
    statusBar()->showMessage(tr("Prêt"));
    resize(1100, 720);
}

} // namespace kol
