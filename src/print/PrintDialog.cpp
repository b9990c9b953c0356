#include "print/PrintDialog.h"

#include <QPrintDialog>
#include <QPrinter>

namespace kol::PrintDialog {

bool run(QPrinter& printer, QWidget* parent, const PrintRequest& request)
{
    QPrintDialog dialog(&printer, parent);
    dialog.setObjectName(request.dialogName);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The drawing's own resolution: fonts keep the size its layout gave them, and the drawing
    // scales itself to the page.
    if (request.resolution > 0)
        printer.setResolution(request.resolution);
    return request.draw && request.draw(printer);
}

} // namespace kol::PrintDialog
