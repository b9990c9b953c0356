#pragma once
// The pages of documentation shipped with the program are Markdown files: handed to the desktop, a
// ".md" file opens in whatever takes text (often an editor, showing the raw marks). They are shown
// here instead, rendered, in a window of the application; any other address goes to the desktop.

#include <QUrl>

class QWidget;

namespace kol::HelpPage {

// True for a local Markdown file: the application shows it itself.
bool isShownHere(const QUrl& url);
// Shows a local Markdown page in the application's help window (one per page, brought forward when
// it is open already), anything else with the desktop.
void open(const QUrl& url, QWidget* from);

} // namespace kol::HelpPage
