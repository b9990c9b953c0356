#pragma once
// The explanation line of an open or save panel. Qt's own panel is used (the desktop's may not
// take extra widgets), and the line sits under the file list, above nothing else we add.

#include <QString>

class QFileDialog;
class QLabel;

namespace kol::FilePanel {

// Switches the panel to Qt's own drawing and adds `message` as a plain-text line across it;
// returns that line, or null when the message is empty.
QLabel* addMessage(QFileDialog& dialog, const QString& message, const QString& objectName);

} // namespace kol::FilePanel
