#include "print/PrintModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QPluginLoader>

namespace kol::PrintModule {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PrintModule", text);
}

Loaded loadNow(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return {nullptr, tr("Le module d'impression est introuvable : %1\nRéinstallez Kolvenmark pour imprimer.").arg(path)};
    // Kept for the life of the process: the printer it holds keeps the choices made in its dialog.
    auto* loader = new QPluginLoader(path, QCoreApplication::instance());
    QObject* instance = loader->instance();
    if (!instance)
        return {nullptr, tr("Le module d'impression (%1) n'a pas pu être chargé : %2").arg(path, loader->errorString())};
    auto* printer = qobject_cast<SheetPrinter*>(instance);
    if (!printer)
        return {nullptr, tr("Le module d'impression (%1) ne convient pas à cette version de Kolvenmark.").arg(path)};
    return {printer, {}};
}

} // namespace

QString modulePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kolvenmark-print.so");
}

Loaded load(const QString& path)
{
    // The GUI thread only, like every print.
    static QHash<QString, Loaded> loaded;
    const auto it = loaded.constFind(path);
    if (it != loaded.cend())
        return *it;
    return *loaded.insert(path, loadNow(path));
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
