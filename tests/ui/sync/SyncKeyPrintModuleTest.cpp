// Printing the sync key through the print module, as the program does: the module is loaded only
// at the first print (nothing of Qt Print Support is mapped before), its dialog is modal to the
// window, the sheet reaches the file chosen in it, and the choices are offered again at the next
// print. Without a usable module the user is told why, in French, and nothing else happens.
#include "peers/CheckoutPaths.h"
#include "platform/Process.h"
#include "print/PrintModule.h"
#include "support/Screenshot.h"
#include "support/UnusableModules.h"
#include "sync/SyncKeyQR.h"
#include "ui/sync/SyncKeyPrinter.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <utility>

using namespace kol;

namespace {

QByteArray secret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(i * 11 + 3);
    return bytes;
}

bool printSupportMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6PrintSupport");
}

// Answers the modal dialog the next call runs, from the event loop it runs; a dialog still up
// 30 s later is cancelled, so a failing test ends.
void answerModal(std::function<void(QDialog*)> answer)
{
    QTimer::singleShot(0, [answer = std::move(answer)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            QPointer<QDialog> left(dialog);
            QTimer::singleShot(30000, [left] {
                if (left && left->isVisible())
                    left->reject();
            });
        }
        answer(dialog);
    });
}

// The window the key is printed from, with the key's buttons as the key sheets add them.
struct KeyWindow {
    KeyWindow()
    {
        auto* row = new QHBoxLayout(&window);
        SyncKeyPrinter::addButtons(row, secret(), &window);
        window.resize(640, 120);
        window.show();
    }
    QWidget window;
};

QString pdfText(const QString& pdf)
{
    ProcessRequest request;
    request.program = "/usr/bin/pdftotext";
    request.arguments = {pdf.toStdString(), "-"};
    request.timeoutMs = 60000;
    const ProcessResult text = runProcess(request);
    EXPECT_TRUE(text.succeeded()) << text.err;
    return QString::fromStdString(text.out);
}

} // namespace

// First in this program: no test before it has loaded the module.
TEST(SyncKeyPrintModule, ModuleFromBinShowsTheDialogPrintsTheSheetAndKeepsTheChoices)
{
    const QString path = test::builtProgram(KOL_PRINT_MODULE);
    static bool loadedBefore = false;
    if (!std::exchange(loadedBefore, true)) {
        EXPECT_FALSE(printSupportMapped()) << "Qt Print Support is mapped before any print";
    }
    const PrintModule::Loaded module = PrintModule::load(path);
    ASSERT_TRUE(module.printer) << module.error.toStdString();
    EXPECT_TRUE(printSupportMapped());
    EXPECT_EQ(PrintModule::load(path).printer, module.printer);

    KeyWindow w;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("clé.pdf"));
    // The user picks printing to a file, names it, and prints.
    bool answered = false;
    answerModal([&](QDialog* dialog) {
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("syncKeyPrintDialog"));
        EXPECT_EQ(dialog->parentWidget(), &w.window);
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        if (!printers || !file) {
            ADD_FAILURE() << "the dialog has no printer list or file name";
            dialog->reject();
            return;
        }
        printers->setCurrentIndex(printers->count() - 1); // printing to a PDF file, the last entry
        file->setText(pdf);
        test::saveScreenshot(dialog, QStringLiteral("SyncKeyPrintModule-dialog"));
        answered = true;
        dialog->accept();
    });
    EXPECT_TRUE(PrintModule::print(module, &w.window, SyncKeyPrinter::printRequest(secret())));
    ASSERT_TRUE(answered);
    ASSERT_TRUE(QFile::exists(pdf));
    const QString words = pdfText(pdf);
    EXPECT_TRUE(words.contains(SyncKeyQR::groupedText(secret()))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Kolvenmark - clé de synchronisation")));

    // The next print offers the same printer and file; cancelled, it prints nothing.
    ASSERT_TRUE(QFile::remove(pdf));
    answerModal([&](QDialog* dialog) {
        ASSERT_NE(dialog, nullptr);
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        EXPECT_TRUE(printers && printers->currentIndex() == printers->count() - 1);
        EXPECT_TRUE(file && file->text() == pdf) << (file ? file->text().toStdString() : std::string());
        dialog->reject();
    });
    EXPECT_FALSE(PrintModule::print(module, &w.window, SyncKeyPrinter::printRequest(secret())));
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST(SyncKeyPrintModule, WithoutAUsableModuleTheUserIsToldWhyAndNothingElseHappens)
{
    const test::UnusableModules modules(QStringLiteral("kolvenmark-print.so"));
    ASSERT_TRUE(modules.ready());
    const QString& missing = modules.missing;
    const QString& broken = modules.broken;
    const QString& other = modules.otherKind;

    struct Case {
        QString module;
        QString text;
    };
    const Case cases[] = {
        {missing, QString::fromUtf8("Le module d'impression est introuvable : ") + missing
                      + QString::fromUtf8("\nRéinstallez Kolvenmark pour imprimer.")},
        {broken, QString::fromUtf8("Le module d'impression (") + broken + QString::fromUtf8(") n'a pas pu être chargé : ")},
        {other, QString::fromUtf8("Le module d'impression (") + other
                    + QString::fromUtf8(") ne convient pas à cette version de Kolvenmark.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module.toStdString());
        const PrintModule::Loaded module = PrintModule::load(c.module);
        EXPECT_FALSE(module.printer);
        KeyWindow w;
        bool drawn = false;
        PrintRequest request = SyncKeyPrinter::printRequest(secret());
        request.draw = [&drawn](QPagedPaintDevice&) { return drawn = true; };
        // The alert is window-modal: the call returns at once, the alert up over the window.
        EXPECT_FALSE(PrintModule::print(module, &w.window, request));
        EXPECT_FALSE(drawn);
        auto* alert = w.window.findChild<QMessageBox*>(QStringLiteral("printModuleMissing"));
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->text(), QString::fromUtf8("Impossible d'imprimer"));
        EXPECT_TRUE(alert->informativeText().startsWith(c.text)) << alert->informativeText().toStdString();
        EXPECT_EQ(w.window.findChildren<QDialog*>().size(), 1); // no print dialog beside it
        if (c.module == missing)
            test::saveScreenshot(alert, QStringLiteral("SyncKeyPrintModule-missing"));
        alert->accept();
    }
}

// The "Imprimer…" button of a key sheet looks for the module beside the running program; a test
// program has none beside it, so the user is told where it was looked for instead of a dialog.
TEST(SyncKeyPrintModule, PrintButtonWithoutTheModuleBesideTheProgramSaysWhere)
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/kolvenmark-print.so");
    ASSERT_FALSE(QFile::exists(beside));
    KeyWindow w;
    auto* print = w.window.findChild<QPushButton*>(QStringLiteral("printKey"));
    ASSERT_TRUE(print);
    EXPECT_EQ(print->text(), QString::fromUtf8("Imprimer…"));
    print->click();
    auto* alert = w.window.findChild<QMessageBox*>(QStringLiteral("printModuleMissing"));
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->informativeText(), QString::fromUtf8("Le module d'impression est introuvable : ") + beside
                                             + QString::fromUtf8("\nRéinstallez Kolvenmark pour imprimer."));
    alert->accept();
}
