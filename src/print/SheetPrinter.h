#pragma once
// What the program knows of printing. The print dialog and the printer live in the print module,
// which alone links Qt Print Support and is loaded at the first print (PrintModule.h): starting the
// program maps none of it. The program hands the module what to draw; nothing here is defined out
// of line, so the module and the program share no code but Qt's and the standard library's.

#include <QString>
#include <QtPlugin>
#include <functional>

class QPagedPaintDevice;
class QWidget;

namespace kol {

// One print: how the dialog and the job are named, and the drawing.
struct PrintRequest {
    // The print dialog's object name.
    QString dialogName;
    // The document's name, as the printer's queue shows it.
    QString documentName;
    // Dots per inch the printer is set to before drawing: those the drawing was made at.
    int resolution = 0;
    // Draws the pages on the accepted printer; false when nothing could be drawn.
    std::function<bool(QPagedPaintDevice&)> draw;
};

// The entry of the print module.
class SheetPrinter {
public:
    virtual ~SheetPrinter() = default;
    // Asks with the print dialog, modal to `parent`, on the module's one printer (high resolution,
    // A4, portrait at first), so the choices made in the dialog are offered again at the next print.
    // When accepted, draws; a cancelled dialog prints nothing. True when the pages were drawn.
    virtual bool print(QWidget* parent, const PrintRequest& request) = 0;
};

} // namespace kol

// Changed whenever PrintRequest or SheetPrinter change: a module of another build is refused
// instead of being called through a table it does not have.
#define KOL_SHEET_PRINTER_IID "com.halberwick.kolvenmark.SheetPrinter/1"
Q_DECLARE_INTERFACE(kol::SheetPrinter, KOL_SHEET_PRINTER_IID)
