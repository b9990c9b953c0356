// The print module's entry: the program loads this file at its first print and prints through it.
#include "print/PrintDialog.h"
#include "print/SheetPrinter.h"

#include <QPrinter>
#include <memory>

namespace kol {

class PrintPlugin : public QObject, public SheetPrinter {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KOL_SHEET_PRINTER_IID)
    Q_INTERFACES(kol::SheetPrinter)

public:
    bool print(QWidget* parent, const PrintRequest& request) override
    {
        // One printer for the process, so the choices made in the dialog are offered again.
        if (!printer_) {
            printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer_->setPageSize(QPageSize(QPageSize::A4));
            printer_->setPageOrientation(QPageLayout::Portrait);
        }
        printer_->setDocName(request.documentName);
        return PrintDialog::run(*printer_, parent, request);
    }

private:
    std::unique_ptr<QPrinter> printer_;
};

} // namespace kol

#include "PrintPlugin.moc"
