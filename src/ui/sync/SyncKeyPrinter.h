#pragma once
// The two ways the sync key leaves the application on purpose: a printed sheet (the print dialog,
// then the printer or a PDF the user chooses) and a clipboard copy marked secret that clears
// itself two minutes later unless something else was copied meanwhile.

#include "print/SheetPrinter.h"

#include <QByteArray>
#include <memory>

class QBoxLayout;
class QPagedPaintDevice;
class QWidget;

namespace kol {

class SecretClipboard;

namespace SyncKeyPrinter {

inline constexpr int clearDelayMs = 120000;

// Asks with the print dialog (modal to `parent`), then prints the sheet scaled to the page.
// A cancelled dialog prints nothing and says nothing. The dialog comes from the print module, loaded
// at the first print; without it the user is told why, and nothing else happens.
void print(const QByteArray& secret, QWidget* parent);
// The sheet as the print module prints it: the dialog's and the document's names, and the sheet
// drawn at the resolution it was laid out at.
PrintRequest printRequest(const QByteArray& secret);
// Draws the sheet on one page of the device, scaled to fit, dark on white whatever the desktop's
// colours; false when nothing could be drawn. A PDF writer is set to the sheet's resolution here; a
// printer is set by whoever prints through it (PrintRequest::resolution).
bool render(const QByteArray& secret, QPagedPaintDevice& device);
// The sheet itself: 595 × 842, padded 48: title, warning, key card, how to add a computer, the
// grouped key in monospaced text.
std::unique_ptr<QWidget> page(const QByteArray& secret);

// "Imprimer…" and "Copier dans mon gestionnaire de mots de passe" for the key, added to `row`.
void addButtons(QBoxLayout* row, const QByteArray& secret, QWidget* parent);

// Puts the grouped key on the clipboard, marked secret, cleared after 120 s unless replaced.
void copy(const QByteArray& secret, SecretClipboard& clipboard);
void copy(const QByteArray& secret);

} // namespace SyncKeyPrinter

} // namespace kol
