// The dialogs behind the import and export flows.
#include "support/Screenshot.h"
#include "ui/brand/FilePanel.h"
#include "ui/main/DialogPrompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QTreeView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kol;

// chooseOpen hands back a finished choice, so the test gets no turn while the dialog is up. The
// aboutToShow hook does the user's part instead: it receives the widget, sets the checkbox and the
// file, and queues the acceptance.
TEST(DialogPrompts, OpenPanelWithItsCheckbox)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("MobaXterm.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    DialogPrompts prompts(nullptr);
    // ASSERT_NE returns from this lambda only, not from the test, which is why the lambda has to
    // return void. What it captures by reference outlives the chooseOpen call below.
    prompts.aboutToShow = [&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        auto* check = dialog->findChild<QCheckBox*>("openPanelCheckbox");
        ASSERT_NE(check, nullptr);
        // The box starts ticked because of checkboxInitial below. It is unticked here so that the
        // final false can only have come from the dialog, not from the initial value.
        EXPECT_TRUE(check->isChecked());
        check->setChecked(false);
        dialog->setDirectory(dir.path());
        dialog->selectFile(file.fileName());
        test::saveScreenshot(dialog, "open-panel-mobaxterm");
        // Queued, so that acceptance runs from the event loop after this hook has returned. accept
        // is protected in QFileDialog, and calling it by name gets round that.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
    OpenPanel panel;
    panel.title = "Importer des sessions MobaXterm";
    panel.message = "Choisissez MobaXterm.ini ou un export .mxtsessions";
    panel.extensions = {"ini", "mxtsessions"};
    panel.checkbox = "Activer l'agent forwarding sur les sessions SSH importées";
    panel.checkboxInitial = true;
    const std::optional<OpenChoice> choice = prompts.chooseOpen(panel);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->paths, QStringList{file.fileName()});
    EXPECT_FALSE(choice->checked);
}

TEST(DialogPrompts, RdpPanelTakesSeveralFilesOrTheShownFolder)
{
    QTemporaryDir dir;
    DialogPrompts prompts(nullptr);
    prompts.aboutToShow = [&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        // ExistingFiles is the mode expected from panel.multiple being true, and it must hold even
        // though panel.folders is set too.
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        dialog->setDirectory(dir.path());
        auto* folder = dialog->findChild<QPushButton*>("openPanelFolder");
        ASSERT_NE(folder, nullptr);
        // The folder button ends the dialog here instead of accept. No file is selected, so the
        // one path returned is the directory being shown.
        QMetaObject::invokeMethod(folder, "click", Qt::QueuedConnection);
    };
    OpenPanel panel;
    panel.extensions = {"rdp", "zip"};
    panel.folders = true;
    panel.multiple = true;
    const std::optional<OpenChoice> choice = prompts.chooseOpen(panel);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->paths, QStringList{QDir(dir.path()).absolutePath()});
}

TEST(DialogPrompts, SavePanelKeepsTheArchiveSuffix)
{
    // The extension is added unless the name already ends with it in either case. Another suffix
    // is not replaced: s.json becomes s.json.kolvenmark.
    EXPECT_EQ(DialogPrompts::withExtension("/tmp/sessions", "kolvenmark"), "/tmp/sessions.kolvenmark");
    EXPECT_EQ(DialogPrompts::withExtension("/tmp/s.KOLVENMARK", "kolvenmark"), "/tmp/s.KOLVENMARK");
    EXPECT_EQ(DialogPrompts::withExtension("/tmp/s.json", "kolvenmark"), "/tmp/s.json.kolvenmark");
    QTemporaryDir dir;
    DialogPrompts prompts(nullptr);
    prompts.aboutToShow = [&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        dialog->setDirectory(dir.path());
        // "export" takes the place of the proposed name and carries no suffix, so the suffix in
        // the final path must have been added by chooseSave.
        dialog->selectFile(dir.filePath("export"));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
    SavePanel panel;
    panel.proposedName = "Sessions Kolvenmark.kolvenmark";
    panel.extension = "kolvenmark";
    EXPECT_EQ(prompts.chooseSave(panel), std::optional<QString>(dir.filePath("export.kolvenmark")));
}

TEST(DialogPrompts, TrustQuestionWithItsCheckbox)
{
    DialogPrompts prompts(nullptr);
    prompts.aboutToShow = [](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        box->checkBox()->setChecked(true);
        test::saveScreenshot(box, "trust-question");
        // The number in the object name is the position in question.buttons, so questionButton0 is
        // "Importer" and answer.button is expected to be 0.
        QMetaObject::invokeMethod(box->findChild<QPushButton*>("questionButton0"), "click", Qt::QueuedConnection);
    };
    Question question;
    question.message = "Importer les sessions de « a.kolvenmark » ?";
    question.informative = "2 session(s) <b>1</b> nouvelle(s).";
    question.buttons = {"Importer", "Annuler"};
    question.checkbox = "Je fais confiance à ce fichier : garder ces options";
    const Answer answer = prompts.ask(question);
    EXPECT_EQ(answer.button, 0);
    EXPECT_TRUE(answer.checked);

    prompts.aboutToShow = [](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // The zero timer fires once the box's event loop runs, so the key arrives while the box is
        // waiting. Giving box as context drops the call if the box is destroyed first.
        QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
    };
    EXPECT_EQ(prompts.ask(question).button, 1); // Escape is "Annuler"
}

// Qt's file list writes its dates with the system's locale ("18 Dec 2026" under LANG=C.UTF-8);
// the application's file choosers write them in its own French.
TEST(DialogPrompts, FileChoosersWriteDatesInTheApplicationsLocale)
{
    // The default locale is process-wide. It is set before the expected text is built and before
    // the dialog exists, as the QLocale() below reads it.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    FilePanel::datesInAppLocale(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    QTemporaryDir dir;
    QFile file(dir.filePath("journal.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // setFileTime needs the file open, hence its place before close(). A December date gives a
    // month whose English abbreviation can be looked for at the end.
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 18), QTime(10, 30)), QFileDevice::FileModificationTime));
    file.close();
    // Built from the time read back from the disk rather than written as a literal, so it follows
    // the locale data of the Qt in use.
    const QString expected = QLocale().toString(QFileInfo(file.fileName()).lastModified(), QLocale::ShortFormat);

    QFileDialog dialog(nullptr, QStringLiteral("Ouvrir"), dir.path());
    // The test reads rows from Qt's own widgets, which a native chooser would not provide.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    QModelIndex row;
    // Qt's file system model lists a directory in the background, so the row may be absent just
    // after show(). The wait keeps events running for up to ten seconds while it searches.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QAbstractItemModel* model = list->model();
            for (int i = 0; i < model->rowCount(list->rootIndex()); ++i)
                if (model->index(i, 0, list->rootIndex()).data().toString() == QLatin1String("journal.txt"))
                    row = model->index(i, 0, list->rootIndex());
            return row.isValid();
        },
        10000));
    test::saveScreenshot(&dialog, "file-chooser-french-dates");
    // In Qt's file model the columns are name, size, type and modification date, so index 3 is the
    // date.
    const QString shown = row.siblingAtColumn(3).data().toString();
    EXPECT_EQ(shown, expected);
    // Checked apart from the expected text, so an English month fails even if both strings were
    // written with the same wrong locale.
    EXPECT_FALSE(shown.contains(QLatin1String("Dec"))) << shown.toStdString();
}
