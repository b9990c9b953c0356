// The questions about opening a browser's file: the shortened, visible name; the applications the
// picker offers; and the three dialogs answered as a user would, each saved as a screenshot.
#include "ui/editor/FileOpenPrompt.h"

#include "support/Screenshot.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Missing parent folders are made first, so a path such as "kde/kate.desktop" can be given
// directly. A failed open returns from this helper alone: the calling test goes on, already marked
// as failed.
void writeEntry(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Answers the next dialog: saves it as `shot`, then clicks the button named `button` (or, for
// the picker, runs `act`).
struct Answer {
    // The hook is a static of FileOpenPrompt, so the newest Answer handles every dialog shown
    // while it is installed. It must exist before the call that opens the dialog.
    Answer(const QString& shot, std::function<void(QWidget*)> act)
    {
        // `this` is captured for `shown`, so the Answer has to stay where it was built until its
        // destructor clears the hook.
        FileOpenPrompt::aboutToShow = [shot, act, this](QWidget* dialog) {
            shown << dialog->objectName();
            // The action is queued rather than run here, so that it happens in an event loop after
            // the hook has returned. With the dialog as context, the timer is dropped if the
            // dialog is destroyed first.
            QTimer::singleShot(0, dialog, [dialog, shot, act] {
                if (!shot.isEmpty())
                    test::saveScreenshot(dialog, shot);
                act(dialog);
            });
        };
    }
    ~Answer() { FileOpenPrompt::aboutToShow = nullptr; }
    // The button is looked up when the dialog is shown, not when the Answer is built. The name
    // must exist in that dialog, since the result is used without a check.
    static std::function<void(QWidget*)> click(const QString& button)
    {
        return [button](QWidget* dialog) { dialog->findChild<QAbstractButton*>(button)->click(); };
    }
    // Object names in the order shown, so a test can also tell that no further dialog appeared.
    QStringList shown;
};

} // namespace

TEST(FileOpenPrompt, ShownNameIsVisibleAndShortenedInTheMiddle)
{
    // Exactly at the limit: returned unchanged.
    const QString n120 = QString(60, u'a') + QString(60, u'b');
    EXPECT_EQ(FileOpenPrompt::shownName(n120, 120), n120);
    // One character too many. The ellipsis counts towards the 120, which leaves 119 places: 59 at
    // the front and 60 at the end. The X and the first of the 61 b's are dropped.
    const QString n121 = QString(59, u'a') + u'X' + QString(61, u'b');
    const QString shown = FileOpenPrompt::shownName(n121, 120);
    EXPECT_EQ(shown, QString(59, u'a') + u'…' + QString(60, u'b'));
    EXPECT_EQ(shown.size(), 120);
    // A right-to-left override would turn "gpj.sh" into a harmless-looking name: it is shown.
    EXPECT_EQ(FileOpenPrompt::shownName(QString::fromUtf8("a\u202Egpj.sh"), 120),
              QString::fromUtf8("a‹U+202E›gpj.sh"));
    // A line feed gets the same treatment, its code padded to four hexadecimal digits.
    EXPECT_EQ(FileOpenPrompt::shownName(QStringLiteral("l\nx"), 120), QString::fromUtf8("l‹U+000A›x"));
    // Characters outside the basic plane are never cut in half.
    const QString wide = QString::fromUtf8("😀").repeated(10);
    // The limit counts whole characters, not UTF-16 units: four emoji and the ellipsis make 5,
    // although the resulting QString has 9 units.
    EXPECT_EQ(FileOpenPrompt::shownName(wide, 5), QString::fromUtf8("😀😀…😀😀"));
}

TEST(FileOpenPrompt, ApplicationsOfTheDesktopFolders)
{
    QTemporaryDir user, system;
    writeEntry(user.filePath("zed.desktop"), "[Desktop Entry]\nType=Application\nName=zed\nExec=zed %F\n");
    // The same file name exists in both folders. The user folder is passed first, and its entry
    // hides the system one.
    writeEntry(user.filePath("gedit.desktop"), "[Desktop Entry]\nType=Application\nName=Mon Gedit\nExec=gedit\n");
    writeEntry(system.filePath("gedit.desktop"), "[Desktop Entry]\nType=Application\nName=Gedit\nExec=gedit\n");
    // Lies in a subfolder, which is searched too, and its French name is preferred to the plain
    // one.
    writeEntry(system.filePath("kde/kate.desktop"), "[Desktop Entry]\nType=Application\nName=Kate\nName[fr]=Kate (fr)\nExec=kate\nIcon=kate\n");
    // This entry and the next three must be left out, each for one reason: NoDisplay, a type other
    // than Application, no command, and a file name that does not end in ".desktop".
    writeEntry(system.filePath("hidden.desktop"), "[Desktop Entry]\nType=Application\nName=Caché\nExec=x\nNoDisplay=true\n");
    writeEntry(system.filePath("link.desktop"), "[Desktop Entry]\nType=Link\nName=Lien\nURL=https://example.org\n");
    writeEntry(system.filePath("noexec.desktop"), "[Desktop Entry]\nType=Application\nName=Sans commande\n");
    writeEntry(system.filePath("notes.txt"), "[Desktop Entry]\nType=Application\nName=Pas une entrée\nExec=x\n");

    const QList<FileOpenPrompt::Application> apps = FileOpenPrompt::applications({user.path(), system.path()});
    QStringList names;
    for (const auto& app : apps)
        names << app.name;
    // Ordered by the name shown, not by folder: "zed" comes from the first folder and is still
    // last.
    EXPECT_EQ(names, (QStringList{"Kate (fr)", "Mon Gedit", "zed"}));
    EXPECT_EQ(apps[0].path, system.filePath("kde/kate.desktop"));
    EXPECT_EQ(apps[0].icon, QStringLiteral("kate"));
    EXPECT_EQ(apps[1].path, user.filePath("gedit.desktop"));
}

TEST(FileOpenPrompt, TheOneTimeQuestion)
{
    using K = FileOpenChoice::Kind;
    // Each button with the kind it must return; cancelling returns no choice at all.
    const std::pair<const char*, std::optional<K>> cases[] = {
        {"fileOpenBuiltIn", K::builtIn}, {"fileOpenSystem", K::system}, {"fileOpenCancel", std::nullopt}};
    for (const auto& [button, kind] : cases) {
        // One screenshot of the question is enough: the other cases pass an empty name, which
        // skips it.
        Answer answer(kind == K::builtIn ? QStringLiteral("file-open-question") : QString(),
                      Answer::click(QString::fromLatin1(button)));
        const std::optional<FileOpenChoice> choice = FileOpenPrompt::ask(nullptr, QStringLiteral("nginx.conf"));
        EXPECT_EQ(choice ? std::optional(choice->kind) : std::nullopt, kind) << button;
        EXPECT_EQ(answer.shown, QStringList{"fileOpenQuestion"});
    }
    // "Choisir un programme…" then the picker cancelled: nothing.
    Answer answer(QString(), [](QWidget* dialog) {
        // One handler serves both dialogs and tells them apart by object name, because the picker
        // opens as a result of the click on the question.
        if (dialog->objectName() == u"fileOpenQuestion")
            dialog->findChild<QAbstractButton*>("fileOpenOther")->click();
        else
            dialog->findChild<QAbstractButton*>("applicationCancel")->click();
    });
    EXPECT_EQ(FileOpenPrompt::ask(nullptr, QStringLiteral("a.conf")), std::nullopt);
    EXPECT_EQ(answer.shown, (QStringList{"fileOpenQuestion", "applicationPicker"}));
}

TEST(FileOpenPrompt, ThePickerReturnsTheChosenEntry)
{
    QTemporaryDir data;
    // Set before the picker opens, so that the entry written below is among those it lists.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    writeEntry(data.filePath("applications/aaa-editeur.desktop"),
               "[Desktop Entry]\nType=Application\nName=AAA Éditeur\nExec=true %F\n");
    Answer answer(QStringLiteral("file-open-picker"), [](QWidget* dialog) {
        // Lower case with an accent still finds "AAA Éditeur". No row is clicked: the filter alone
        // must leave the match chosen for the button.
        dialog->findChild<QLineEdit*>("applicationFilter")->setText(QString::fromUtf8("aaa éd"));
        dialog->findChild<QAbstractButton*>("applicationChoose")->click();
    });
    EXPECT_EQ(FileOpenPrompt::chooseApplication(nullptr), data.filePath("applications/aaa-editeur.desktop"));

    Answer nothing(QString(), [](QWidget* dialog) {
        // No application matches. Were the choose button still enabled, its click would return an
        // entry and the check below would fail.
        dialog->findChild<QLineEdit*>("applicationFilter")->setText(QStringLiteral("zzzz-aucun"));
        dialog->findChild<QAbstractButton*>("applicationChoose")->click(); // disabled: nothing happens
        dialog->findChild<QAbstractButton*>("applicationCancel")->click();
    });
    EXPECT_EQ(FileOpenPrompt::chooseApplication(nullptr), std::nullopt);

    // A program without a desktop entry, picked as a file.
    writeEntry(data.filePath("outil.sh"), "#!/bin/sh\n");
    QFile::setPermissions(data.filePath("outil.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Runs twice: for the picker, then for the file dialog that its browse button opens.
    Answer browse(QString(), [&data](QWidget* dialog) {
        if (dialog->objectName() == u"applicationPicker") {
            dialog->findChild<QAbstractButton*>("applicationBrowse")->click();
        } else {
            auto* files = static_cast<QFileDialog*>(dialog);
            files->selectFile(data.filePath("outil.sh"));
            // QFileDialog::accept is protected, so it is called through the meta-object.
            QMetaObject::invokeMethod(files, "accept");
        }
    });
    EXPECT_EQ(FileOpenPrompt::chooseApplication(nullptr), data.filePath("outil.sh"));
}

TEST(FileOpenPrompt, TheWarningDefaultsToCancel)
{
    QString informative;
    Answer cancel(QStringLiteral("file-open-warning"), [&informative](QWidget* dialog) {
        auto* box = static_cast<QMessageBox*>(dialog);
        // Read while the box is up and compared after the call has returned.
        informative = box->informativeText();
        EXPECT_EQ(box->defaultButton()->objectName(), QStringLiteral("systemOpenCancel"));
        // Clicks whichever button is the default, so a default that opened the file would also
        // fail the result below.
        box->defaultButton()->click();
    });
    EXPECT_FALSE(FileOpenPrompt::confirmSystemOpen(nullptr, QString::fromUtf8("install\u202Etxt.sh")));
    EXPECT_EQ(informative, QString::fromUtf8("« install‹U+202E›txt.sh » peut exécuter des commandes sur cet ordinateur "
                                             "une fois ouvert. Ne l'ouvrez que si vous connaissez son contenu et "
                                             "faites confiance au serveur."));
    Answer open(QString(), Answer::click(QStringLiteral("systemOpenOpen")));
    EXPECT_TRUE(FileOpenPrompt::confirmSystemOpen(nullptr, QStringLiteral("run.sh")));
}
