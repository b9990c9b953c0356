/*
 * Shows the application's file panels, questions and alerts as modal dialogs over one window and
 * turns what the user did into plain values. The choosing, asking and alerting methods build their
 * Qt dialog on the stack, hand it to run(), which blocks until it ends, and then read the result
 * from the dialog before it goes out of scope. An empty optional means the user backed out.
 * openFilters(), withExtension() and messageIcon() need no window.
 */
#include "ui/main/DialogPrompts.h"

#include "ui/brand/AlertBox.h"
#include "ui/brand/FilePanel.h"
#include "ui/sessions/Prompt.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace kol {

// The cast is unchecked, so the widget passed in has to be a QDialog. Modality is set before
// aboutToShow and exec(), as it has no effect on a dialog already visible.
int DialogPrompts::run(QWidget* dialog)
{
    dialog->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    if (aboutToShow)
        aboutToShow(dialog);
    return static_cast<QDialog*>(dialog)->exec();
}

// Extensions come without their dot: {"a", "b"} gives "*.a *.b" in the first filter. With no
// extensions and no plain text, the list holds just the filter for every file.
QStringList DialogPrompts::openFilters(const OpenPanel& panel)
{
    QStringList filters;
    if (!panel.extensions.isEmpty()) {
        QStringList patterns;
        for (const QString& ext : panel.extensions)
            patterns << QStringLiteral("*.") + ext;
        filters << QObject::tr("Fichiers pris en charge (%1)").arg(patterns.join(QLatin1Char(' ')));
    }
    if (panel.plainText)
        filters << QObject::tr("Fichiers texte (*.txt *.ini *.conf *.cfg)");
    filters << QObject::tr("Tous les fichiers (*)");
    return filters;
}

// The comparison ignores case and looks at the last suffix: with the extension "txt", "notes.TXT"
// stays as it is, while "notes.old" becomes "notes.old.txt". An empty extension leaves the path
// alone.
QString DialogPrompts::withExtension(const QString& path, const QString& extension)
{
    if (extension.isEmpty() || QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0)
        return path;
    return path + QLatin1Char('.') + extension;
}

std::optional<OpenChoice> DialogPrompts::chooseOpen(const OpenPanel& panel)
{
    // Qt's own panel: it takes an extra check box, and a folder can be chosen beside files.
    QFileDialog dialog(window_, panel.title);
    dialog.setObjectName(QStringLiteral("openPanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(panel.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setNameFilters(openFilters(panel));
    if (!panel.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, panel.prompt);
    FilePanel::addMessage(dialog, panel.message, QStringLiteral("openPanelMessage"));
    // Qt's own panel lays itself out in a grid, which is why the native dialog is turned off
    // above. If the cast fails, the check box and the folder button are left out and the panel
    // still works.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    QCheckBox* check = nullptr;
    if (grid && !panel.checkbox.isEmpty()) {
        check = new QCheckBox(panel.checkbox, &dialog);
        check->setObjectName(QStringLiteral("openPanelCheckbox"));
        check->setChecked(panel.checkboxInitial);
        grid->addWidget(check, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Filled by the folder button alone. When it is not empty it takes the place of the selected
    // files in the result.
    QStringList folder;
    if (grid && panel.folders) {
        auto* pick = new QPushButton(QObject::tr("Choisir le dossier affiché"), &dialog);
        pick->setObjectName(QStringLiteral("openPanelFolder"));
        QObject::connect(pick, &QPushButton::clicked, &dialog, [&dialog, &folder] {
            folder = {dialog.directory().absolutePath()};
            // done() is protected in QFileDialog and public in QDialog, hence the cast. It ends
            // the panel directly, without the check of the typed file name that accept() makes.
            static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        });
        grid->addWidget(pick, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
    }
    if (run(&dialog) != QDialog::Accepted)
        return std::nullopt;
    OpenChoice choice;
    choice.paths = folder.isEmpty() ? dialog.selectedFiles() : folder;
    if (choice.paths.isEmpty())
        return std::nullopt;
    choice.checked = check && check->isChecked();
    return choice;
}

std::optional<QString> DialogPrompts::chooseSave(const SavePanel& panel)
{
    QFileDialog dialog(window_, panel.title);
    dialog.setObjectName(QStringLiteral("savePanel"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!panel.extension.isEmpty()) {
        dialog.setNameFilter(QObject::tr("Export Kolvenmark (*.%1)").arg(panel.extension));
        dialog.setDefaultSuffix(panel.extension);
    }
    dialog.selectFile(panel.proposedName);
    FilePanel::addMessage(dialog, panel.message, QStringLiteral("savePanelMessage"));
    if (run(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // The default suffix covers a name typed without one; this call also covers a name that ends
    // in another suffix.
    return withExtension(dialog.selectedFiles().first(), panel.extension);
}

Answer DialogPrompts::ask(const Question& question)
{
    QMessageBox box(window_);
    box.setObjectName(QStringLiteral("question"));
    box.setIcon(QMessageBox::Warning);
    QCheckBox* check = nullptr;
    if (!question.checkbox.isEmpty()) {
        check = new QCheckBox(question.checkbox, &box);
        check->setObjectName(QStringLiteral("questionCheckbox"));
        box.setCheckBox(check);
    }
    // After the check box: setting it lays the box out anew.
    AlertBox::setTexts(box, question.message, question.informative);
    QList<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < question.buttons.size(); ++i) {
        // The first button is the default; a last "Annuler" is what Escape gives.
        const bool cancel = i > 0 && i == question.buttons.size() - 1
                            && question.buttons[i] == QObject::tr("Annuler");
        QPushButton* b = box.addButton(question.buttons[i], cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        b->setObjectName(QStringLiteral("questionButton%1").arg(i));
        if (i == 0)
            box.setDefaultButton(b);
        if (cancel)
            box.setEscapeButton(b);
        buttons.append(b);
    }
    run(&box);
    Answer answer;
    // The answer is the position in question.buttons, so callers depend on the order they gave. It
    // is -1 when no button of the list was clicked.
    answer.button = int(buttons.indexOf(box.clickedButton()));
    answer.checked = check && check->isChecked();
    return answer;
}

QMessageBox::Icon DialogPrompts::messageIcon(AlertKind kind)
{
    switch (AlertKinds::icon(kind)) {
    case AlertIcon::information:
        return QMessageBox::Information;
    case AlertIcon::warning:
        break;
    }
    return QMessageBox::Warning;
}

void DialogPrompts::alert(AlertKind kind, const QString& title, const QString& message)
{
    QMessageBox box(window_);
    box.setObjectName(QStringLiteral("alert"));
    box.setIcon(messageIcon(kind));
    AlertBox::setTexts(box, title, message);
    box.addButton(QObject::tr("OK"), QMessageBox::AcceptRole)->setObjectName(QStringLiteral("alertOK"));
    run(&box);
}

std::optional<QString> DialogPrompts::text(const QString& title, const QString& message, const QString& defaultValue)
{
    // Goes straight to Prompt::text rather than through run(), so aboutToShow is not called from
    // here.
    return Prompt::text(window_, title, message, defaultValue);
}

} // namespace kol
