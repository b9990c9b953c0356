#pragma once
// The explanation line of an open or save panel. Qt's own panel is used (the desktop's may not
// take extra widgets), and the line sits under the file list, above nothing else we add.

#include <QString>

class QApplication;
class QFileDialog;
class QLabel;

namespace kol::FilePanel {

// Switches the panel to Qt's own drawing and adds `message` as a plain-text line across it;
// returns that line, or null when the message is empty.
QLabel* addMessage(QFileDialog& dialog, const QString& message, const QString& objectName);

// Every file chooser of `app` Qt draws itself writes its dates in the application's locale (the
// default one) instead of the system's: under a C or English system Qt's file list would show
// "18 Dec 2026" in an otherwise French window.
void datesInAppLocale(QApplication& app);

} // namespace kol::FilePanel
