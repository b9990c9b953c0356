#include "print/PrintModule.h"

#include "platform/PluginModule.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace kol::PrintModule {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PrintModule", text);
}

} // namespace

QString modulePath()
{
    return PluginModule::beside(QStringLiteral("kolvenmark-print.so"));
}

Loaded load(const QString& path)
{
    // Kept for the life of the process: its printer keeps the choices made in its dialog.
    const auto module = PluginModule::openAs<SheetPrinter>(
        path, {tr("Le module d'impression est introuvable : %1\nRéinstallez Kolvenmark pour imprimer."),
               tr("Le module d'impression (%1) n'a pas pu être chargé : %2"),
               tr("Le module d'impression (%1) ne convient pas à cette version de Kolvenmark.")});
    return {module.instance, module.error};
}

bool print(const Loaded& module, QWidget* parent, const PrintRequest& request)
{
    if (module.printer)
        return module.printer->print(parent, request);
    auto* alert = new QMessageBox(QMessageBox::Warning, tr("Impossible d'imprimer"), QString(), QMessageBox::Ok, parent);
    alert->setObjectName(QStringLiteral("printModuleMissing"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(tr("Impossible d'imprimer"));
    alert->setInformativeText(module.error);
    alert->open(); // window-modal: the sheet the print was asked from stays as it was
    return false;
}

} // namespace kol::PrintModule
