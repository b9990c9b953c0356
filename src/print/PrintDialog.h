#pragma once
// The print dialog over a given printer, inside the print module (and the tests that print through
// a printer of their own).

#include "print/SheetPrinter.h"

class QPrinter;

namespace kol::PrintDialog {

// Asks with the print dialog (modal to `parent`, printing to a file offered) over `printer`, whose
// choices are what the dialog offers first. When accepted, sets the printer to the request's
// resolution and draws; true when the pages were drawn. A cancelled dialog prints nothing.
bool run(QPrinter& printer, QWidget* parent, const PrintRequest& request);

} // namespace kol::PrintDialog
