/*
 * Builds and runs the modal dialogs that decide which program opens a remote file. ask() offers
 * the built-in editor, the system's program or another one, and hands the last case to
 * chooseApplication(), whose list comes from the desktop entries found by applications().
 * confirmSystemOpen() is a separate yes-or-no question. All of them, including the file dialog
 * opened from the picker, go through run(), which calls the shared aboutToShow hook before
 * blocking. Cancelling gives an empty result or false, so a caller acts only on an explicit
 * answer.
 */
#include "ui/editor/FileOpenPrompt.h"
#include "ui/brand/PlainText.h"

#include "model/DesktopEntry.h"
#include "terminal/TerminalLinkDisplay.h"

#include <QCollator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace kol::FileOpenPrompt {

std::function<void(QWidget* dialog)> aboutToShow;

namespace {

// The hook runs before exec() enters its event loop, and exec() then shows the dialog and resets
// its result. A hook that wants to answer therefore has to queue its click instead of making it at
// once.
int run(QDialog& dialog)
{
    // With a parent only that window and its ancestors are blocked, so other windows stay usable;
    // without one there is no window to attach to and the whole application waits.
    dialog.setWindowModality(dialog.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    if (aboutToShow)
        aboutToShow(&dialog);
    return dialog.exec();
}

// Server-chosen names are never read as markup.
void setPlainInformative(QMessageBox& box, const QString& text)
{
    // The text has to be set first: Qt creates the informative label only then, and the lookup
    // below would find nothing before. The box's own text format covers the main text, hence the
    // separate setting on this label.
    box.setInformativeText(text);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

// The object name identifies a button independently of its translated caption.
QPushButton* addButton(QMessageBox& box, const QString& text, QMessageBox::ButtonRole role, const QString& name)
{
    QPushButton* button = box.addButton(text, role);
    button->setObjectName(name);
    return button;
}

} // namespace

QString shownName(const QString& fileName, int limit)
{
    // Made visible before it is measured, so whatever is written in place of a hidden character
    // counts towards the limit. Working in code points keeps a surrogate pair from being cut in
    // half.
    const QList<uint> units = TerminalLinkDisplay::makeVisible(fileName).toUcs4();
    // A limit of zero or less means no shortening at all.
    if (limit <= 0 || units.size() <= limit)
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(units.constData()), units.size());
    // The ellipsis takes one place of the head's share. "abcdefghij" with limit 6 has tail 3 and
    // head 2, giving "ab…hij"; the end is kept so that the extension stays readable.
    const int tail = limit / 2;
    const int head = limit - tail - 1;
    QList<uint> shown = units.first(head);
    shown.append(U'…');
    shown.append(units.last(tail));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(shown.constData()), shown.size());
}

std::optional<FileOpenChoice> ask(QWidget* parent, const QString& fileName)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("fileOpenQuestion"));
    box.setWindowTitle(QObject::tr("Ouvrir un fichier"));
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);
    box.setText(QObject::tr("Avec quel programme ouvrir vos fichiers ?"));
    // The name comes from the server: shown made visible, as in the warning.
    setPlainInformative(box, QObject::tr("Vous ouvrez « ") + shownName(fileName, 120)
                                 + QObject::tr(" ». Kolvenmark retient ce choix pour tous les fichiers du navigateur SFTP, ")
                                 + QObject::tr("sans vous le redemander. Vous pourrez le changer dans Réglages › Éditeur, "
                                               "ou fichier par fichier avec clic droit › Ouvrir avec…"));
    // Three buttons share the accept role, so the dialog's result cannot tell them apart; the
    // answer is read from clickedButton() below.
    QPushButton* editor = addButton(box, QObject::tr("Éditeur de Kolvenmark"), QMessageBox::AcceptRole,
                                    QStringLiteral("fileOpenBuiltIn"));
    QPushButton* system = addButton(box, QObject::tr("Application par défaut du système"), QMessageBox::AcceptRole,
                                    QStringLiteral("fileOpenSystem"));
    QPushButton* other = addButton(box, QObject::tr("Choisir un programme…"), QMessageBox::AcceptRole,
                                   QStringLiteral("fileOpenOther"));
    QPushButton* cancel = addButton(box, QObject::tr("Annuler"), QMessageBox::RejectRole,
                                    QStringLiteral("fileOpenCancel"));
    box.setDefaultButton(editor);
    // Escape and closing the window both count as this button, which matches none of the choices
    // below and ends in an empty result.
    box.setEscapeButton(cancel);
    run(box);
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == editor)
        return FileOpenChoice::builtIn();
    if (clicked == system)
        return FileOpenChoice::system();
    // The picker opens only after the question has closed. Cancelling it does not bring the
    // question back: it falls through to the same empty result as "Annuler".
    if (clicked == other) {
        if (std::optional<QString> path = chooseApplication(parent))
            return FileOpenChoice::app(*path);
    }
    return std::nullopt;
}

QStringList applicationFolders()
{
    // Qt lists the user's writable folder first, and applications() relies on that order to let a
    // user's entry override a system one.
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

QList<Application> applications(const QStringList& folders)
{
    QList<Application> found;
    QSet<QString> seen; // desktop file ids: the path under the folder, "/" read as "-"
    for (const QString& folder : folders) {
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            QString id = root.relativeFilePath(path);
            // Entries in subfolders get the id the desktop uses: "kde/foo.desktop" becomes
            // "kde-foo.desktop", and so hides a "kde-foo.desktop" in a later folder.
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            // Recorded before the entry is judged, so a user's entry that is not pickable still
            // hides the system's entry of the same id. Recording only accepted entries would bring
            // the hidden application back.
            seen.insert(id);
            if (!DesktopEntry::isPickableApplication(path))
                continue;
            // An entry without a name is listed under its file name minus the last suffix:
            // "org.foo.bar.desktop" shows as "org.foo.bar".
            const QString name = DesktopEntry::name(path).value_or(QFileInfo(path).completeBaseName());
            found.append({path, name, DesktopEntry::value(path, QStringLiteral("Icon")).value_or(QString())});
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so applications whose names compare equal keep the order of their folders.
    std::stable_sort(found.begin(), found.end(), [&collator](const Application& a, const Application& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return found;
}

// The result is either a desktop entry's path, from the list, or the path of an executable picked
// through "Parcourir…"; callers must handle both.
std::optional<QString> chooseApplication(QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("applicationPicker"));
    dialog.setWindowTitle(QObject::tr("Choisir un programme"));
    dialog.resize(420, 480);
    auto* column = new QVBoxLayout(&dialog);
    auto* filter = new QLineEdit(&dialog);
    filter->setObjectName(QStringLiteral("applicationFilter"));
    filter->setPlaceholderText(QObject::tr("Rechercher"));
    filter->setAccessibleName(QObject::tr("Rechercher un programme"));
    filter->setClearButtonEnabled(true);
    column->addWidget(filter);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("applicationList"));
    list->setAccessibleName(QObject::tr("Programmes"));
    list->setIconSize(QSize(24, 24));
    for (const Application& app : applications(applicationFolders())) {
        auto* item = new QListWidgetItem(QIcon::fromTheme(app.icon), app.name, list);
        item->setData(Qt::UserRole, app.path);
        item->setToolTip(PlainText::toolTip(app.path));
    }
    column->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(&dialog);
    // A program without a desktop entry (a script, a binary of its own) is picked as a file.
    QString browsed;
    // The action role triggers neither accepted nor rejected, so the picker stays open behind the
    // file dialog and only the handler below can close it.
    QPushButton* browse = buttons->addButton(QObject::tr("Parcourir…"), QDialogButtonBox::ActionRole);
    browse->setObjectName(QStringLiteral("applicationBrowse"));
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, &browsed] {
        QFileDialog files(&dialog, QObject::tr("Choisir un programme"), QStringLiteral("/usr/bin"));
        files.setObjectName(QStringLiteral("applicationFiles"));
        files.setOption(QFileDialog::DontUseNativeDialog, true);
        files.setFileMode(QFileDialog::ExistingFile);
        files.setLabelText(QFileDialog::Accept, QObject::tr("Choisir"));
        // A cancelled dialog or a file that is not executable leaves `browsed` empty and the
        // picker open, ready for another try.
        if (run(files) == QDialog::Accepted && !files.selectedFiles().isEmpty()
            && QFileInfo(files.selectedFiles().first()).isExecutable()) {
            browsed = files.selectedFiles().first();
            dialog.accept();
        }
    });
    QPushButton* choose = buttons->addButton(QObject::tr("Choisir"), QDialogButtonBox::AcceptRole);
    choose->setObjectName(QStringLiteral("applicationChoose"));
    choose->setDefault(true);
    buttons->addButton(QObject::tr("Annuler"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("applicationCancel"));
    column->addWidget(buttons);

    // Filters the list, then makes sure the current item is a visible one. A current item that
    // still matches is kept, so typing does not move the selection needlessly.
    auto refresh = [list, filter, choose] {
        const QString wanted = filter->text().trimmed();
        QListWidgetItem* firstShown = nullptr;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            const bool shown = wanted.isEmpty() || item->text().contains(wanted, Qt::CaseInsensitive);
            item->setHidden(!shown);
            if (shown && !firstShown)
                firstShown = item;
        }
        // With no match this clears the current item. Changing it emits currentItemChanged, which
        // calls refresh again; that nested call finds nothing left to change, so the recursion
        // stops there.
        if (!list->currentItem() || list->currentItem()->isHidden())
            list->setCurrentItem(firstShown);
        // Disabled when nothing matches, so Return in the filter cannot accept an empty choice
        // through the default button.
        choose->setEnabled(list->currentItem() && !list->currentItem()->isHidden());
    };
    QObject::connect(filter, &QLineEdit::textChanged, &dialog, refresh);
    QObject::connect(list, &QListWidget::currentItemChanged, &dialog, refresh);
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Starts from no current item, so that refresh() selects the first application of the sorted
    // list.
    list->setCurrentRow(-1);
    refresh();
    filter->setFocus();
    if (run(dialog) != QDialog::Accepted)
        return std::nullopt;
    // Tested before the list, which usually has a preselected item even after browsing; the other
    // order would return that item instead of the chosen file.
    if (!browsed.isEmpty())
        return browsed;
    if (!list->currentItem() || list->currentItem()->isHidden())
        return std::nullopt;
    return list->currentItem()->data(Qt::UserRole).toString();
}

bool confirmSystemOpen(QWidget* parent, const QString& fileName)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("systemOpenWarning"));
    box.setWindowTitle(QObject::tr("Ouvrir avec le système"));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::PlainText);
    box.setText(QObject::tr("Ouvrir ce fichier avec le système ?"));
    setPlainInformative(box, QObject::tr("« ") + shownName(fileName, 120)
                                 + QObject::tr(" » peut exécuter des commandes sur cet ordinateur une fois ouvert. ")
                                 + QObject::tr("Ne l'ouvrez que si vous connaissez son contenu et faites confiance au serveur."));
    QPushButton* cancel = addButton(box, QObject::tr("Annuler"), QMessageBox::RejectRole,
                                    QStringLiteral("systemOpenCancel"));
    QPushButton* open = addButton(box, QObject::tr("Ouvrir"), QMessageBox::AcceptRole, QStringLiteral("systemOpenOpen"));
    // Return and Escape both land on "Annuler", so opening takes a deliberate click or a move of
    // the focus.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    run(box);
    return box.clickedButton() == open;
}

} // namespace kol::FileOpenPrompt
