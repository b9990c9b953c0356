// The changed-host-key sheet driven as a user would: what it shows for each kind of change, Return
// that edits nothing, and the confirmed removal that succeeds or fails.
#include "support/Screenshot.h"
#include "ui/credentials/HostKeyChangeSheet.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <semaphore>

using namespace kol;

namespace {

// Fills in the optional facts, so a case can start from the complete picture and take away what it
// wants missing. The entry name has the known_hosts form for a port other than 22, brackets and
// then the port: [paie.exemple.fr]:2222.
HostKeyChange fullChange()
{
    HostKeyChange c;
    c.sessionName = QStringLiteral("Serveur de paie");
    c.address = QStringLiteral("admin@paie.exemple.fr:2222");
    c.keyType = QStringLiteral("ED25519");
    c.oldFingerprint = QStringLiteral("SHA256:hsiK1lQ5HZi11M72kavVbSjQYEo22/A7q/0wcRxnnLU");
    c.newFingerprint = QStringLiteral("SHA256:9TWYFrEr1QhH/DdEFaMM3wmkURkNtgCe9K/hsdYO70E");
    c.entryName = QStringLiteral("[paie.exemple.fr]:2222");
    // Built from the real home folder because the sheet is expected to shorten it to
    // ~/.ssh/known_hosts. The file is only named here: the removal callback in these tests touches
    // no disk.
    c.files = {QDir::homePath() + QStringLiteral("/.ssh/known_hosts")};
    c.hasWildcardLines = true;
    return c;
}

// The removal count is atomic because the removal runs off the GUI thread while the test reads the
// count. The reconnect count is a plain int, so that callback has to stay on the test's own
// thread.
struct Calls {
    std::atomic<int> removals{0};
    int reconnects = 0;
};

// Wires a change to counting callbacks. The outcome follows the contract of removeOldKey: no value
// means the key was removed, a text is the error to show. The callbacks keep the raw pointer, so
// the Calls object must outlive the sheet; the tests declare it first for that reason.
HostKeyChangeRequest requestFor(const HostKeyChange& change, Calls* calls,
                                std::function<std::optional<QString>()> outcome = [] { return std::nullopt; })
{
    HostKeyChangeRequest r;
    r.change = change;
    r.removeOldKey = [calls, outcome] {
        // Counted before the outcome is known, so a failed attempt counts too: one failure and one
        // success give 2.
        ++calls->removals;
        return outcome();
    };
    r.reconnect = [calls] { ++calls->reconnects; };
    return r;
}

// The visible parent of the sheet. It must be declared before the sheet: locals are destroyed in
// reverse order, so the sheet on the stack leaves its parent before the parent deletes its
// children.
struct Window {
    QWidget widget;
    Window()
    {
        widget.resize(700, 600);
        widget.show();
    }
};

QLabel* label(QWidget* sheet, const char* name) { return sheet->findChild<QLabel*>(QLatin1String(name)); }

// Collects the notes in display order through their numbered names, fileNote0, fileNote1 and so
// on, and stops at the first number without a label. A sheet without notes gives an empty list.
QStringList noteTexts(QWidget* sheet)
{
    QStringList out;
    for (int i = 0;; ++i) {
        QLabel* note = sheet->findChild<QLabel*>(QStringLiteral("fileNote%1").arg(i));
        if (!note)
            return out;
        out << note->text();
    }
}

// Clicks "accept", then the destructive button of the confirmation.
void acceptAndConfirm(HostKeyChangeSheet& sheet)
{
    auto* accept = sheet.findChild<QPushButton*>(QStringLiteral("acceptNewKey"));
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(accept->isEnabled());
    QTest::mouseClick(accept, Qt::LeftButton);
    // The confirmation is looked up as a child of the sheet right after the click, so it has to be
    // created within the click and opened without blocking; a nested exec() would never get here.
    auto* box = sheet.findChild<QMessageBox*>(QStringLiteral("confirmRemoval"));
    ASSERT_NE(box, nullptr);
    // The box must be on screen before it gets a mouse click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_EQ(box->text(), QStringLiteral("Retirer l'ancienne clé de ce serveur ?"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("« [paie.exemple.fr]:2222 »")));
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("removeAndReconnect")), Qt::LeftButton);
}

} // namespace

TEST(HostKeyChangeSheetTest, EveryFactOfAFullChange)
{
    Window window;
    Calls calls;
    HostKeyChangeSheet sheet(requestFor(fullChange(), &calls), &window.widget);
    // open() returns at once, unlike exec(), which leaves the test free to drive the dialog.
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.width(), 560);
    EXPECT_EQ(label(&sheet, "title")->text(), QStringLiteral("L'identité de « Serveur de paie » a changé"));
    EXPECT_TRUE(label(&sheet, "explanation")->text().contains(QStringLiteral("admin@paie.exemple.fr:2222 n'est pas "
                                                                              "celle qui est enregistrée sur cet "
                                                                              "ordinateur")));
    // The key type is appended in brackets to the fingerprint when it is known; the first case of
    // the next test shows the text without it.
    EXPECT_EQ(label(&sheet, "oldFingerprint")->text(),
              QStringLiteral("SHA256:hsiK1lQ5HZi11M72kavVbSjQYEo22/A7q/0wcRxnnLU (ED25519)"));
    EXPECT_EQ(label(&sheet, "newFingerprint")->text(),
              QStringLiteral("SHA256:9TWYFrEr1QhH/DdEFaMM3wmkURkNtgCe9K/hsdYO70E (ED25519)"));
    const QStringList notes = noteTexts(&sheet);
    // One note for the file to edit and one for the wildcard lines, which the removal leaves to
    // the user.
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes.at(0), QStringLiteral("Fichier qui sera modifié : ~/.ssh/known_hosts"));
    EXPECT_TRUE(notes.at(1).startsWith(QStringLiteral("Les lignes à joker (par exemple « *.exemple.fr ») ou")));
    // isHidden() looks at the label's own flag, so it does not depend on whether the parent is on
    // screen.
    EXPECT_TRUE(label(&sheet, "error")->isHidden());
    EXPECT_NE(sheet.findChild<QPushButton*>(QStringLiteral("acceptNewKey")), nullptr);
    test::saveScreenshot(&sheet, QStringLiteral("HostKeyChangeSheet-full"));
}

TEST(HostKeyChangeSheetTest, WhatIsShownWhenFactsAreMissing)
{
    // One row of the table: edit takes facts away from the full change, the rest is what the sheet
    // must then show. accept tells whether the button exists at all, not whether it is enabled.
    struct Case {
        const char* name;
        std::function<void(HostKeyChange&)> edit;
        QString oldText;
        QString newText;
        QStringList notes;
        bool accept;
    };
    const QString noLine = QStringLiteral("Aucune ligne exacte de ce serveur n'a été trouvée dans vos fichiers "
                                          "known_hosts : rien à retirer ici.");
    const QString refused = QStringLiteral("Kolvenmark ne modifie jamais un fichier known_hosts hors de ~/.ssh (ni "
                                           "les fichiers système) : /srv/partage/known_hosts, /etc/ssh/kh. Retirez "
                                           "l'ancienne clé vous-même dans ce fichier.");
    // The button is expected only where files has an entry, the first case. With files empty the
    // note depends on the rest: refused files are joined by commas in one note, an entry name
    // alone gives the "no exact line" text, and without an entry name there is no note.
    const Case cases[] = {
        {"no old fingerprint, no key type",
         [](HostKeyChange& c) {
             c.oldFingerprint.reset();
             c.keyType.reset();
             c.hasWildcardLines = false;
         },
         QStringLiteral("non disponible"), QStringLiteral("SHA256:9TWYFrEr1QhH/DdEFaMM3wmkURkNtgCe9K/hsdYO70E"),
         {QStringLiteral("Fichier qui sera modifié : ~/.ssh/known_hosts")}, true},
        {"refused file only",
         [](HostKeyChange& c) {
             c.files.clear();
             c.hasWildcardLines = false;
             c.oldFingerprint.reset();
             c.refusedFiles = {QStringLiteral("/srv/partage/known_hosts"), QStringLiteral("/etc/ssh/kh")};
         },
         QStringLiteral("non disponible"), QStringLiteral("SHA256:9TWYFrEr1QhH/DdEFaMM3wmkURkNtgCe9K/hsdYO70E (ED25519)"),
         {refused}, false},
        {"entry known, no exact line",
         [](HostKeyChange& c) {
             c.files.clear();
             c.hasWildcardLines = false;
         },
         QStringLiteral("SHA256:hsiK1lQ5HZi11M72kavVbSjQYEo22/A7q/0wcRxnnLU (ED25519)"),
         QStringLiteral("SHA256:9TWYFrEr1QhH/DdEFaMM3wmkURkNtgCe9K/hsdYO70E (ED25519)"), {noLine}, false},
        {"no entry name",
         [](HostKeyChange& c) {
             c.entryName.reset();
             c.files.clear();
             c.hasWildcardLines = false;
             c.newFingerprint.reset();
         },
         QStringLiteral("SHA256:hsiK1lQ5HZi11M72kavVbSjQYEo22/A7q/0wcRxnnLU (ED25519)"),
         QStringLiteral("non disponible"), {}, false},
    };
    int shot = 0;
    for (const Case& c : cases) {
        Window window;
        Calls calls;
        // A new copy for each case, so that what one case removes is still there for the next.
        HostKeyChange change = fullChange();
        c.edit(change);
        HostKeyChangeSheet sheet(requestFor(change, &calls), &window.widget);
        sheet.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        EXPECT_EQ(label(&sheet, "oldFingerprint")->text(), c.oldText) << c.name;
        EXPECT_EQ(label(&sheet, "newFingerprint")->text(), c.newText) << c.name;
        EXPECT_EQ(noteTexts(&sheet), c.notes) << c.name;
        // Compares presence with the expected flag, since a change that cannot be applied here
        // offers no button rather than a grey one.
        EXPECT_EQ(sheet.findChild<QPushButton*>(QStringLiteral("acceptNewKey")) != nullptr, c.accept) << c.name;
        test::saveScreenshot(&sheet, QStringLiteral("HostKeyChangeSheet-case%1").arg(++shot));
    }
}

TEST(HostKeyChangeSheetTest, ReturnClosesAndEditsNothing)
{
    Window window;
    Calls calls;
    HostKeyChangeSheet sheet(requestFor(fullChange(), &calls), &window.widget);
    // The spy is connected before the sheet opens so that it cannot miss the signal.
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::keyClick(&sheet, Qt::Key_Return);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    EXPECT_FALSE(sheet.isVisible());
    // Leaves time for a removal started by mistake to reach its counter; a zero read at once would
    // prove little.
    QTest::qWait(50);
    EXPECT_EQ(calls.removals, 0);
    EXPECT_EQ(calls.reconnects, 0);
}

TEST(HostKeyChangeSheetTest, CancellingTheConfirmationDoesNothing)
{
    Window window;
    Calls calls;
    HostKeyChangeSheet sheet(requestFor(fullChange(), &calls), &window.widget);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("acceptNewKey")), Qt::LeftButton);
    auto* box = sheet.findChild<QMessageBox*>(QStringLiteral("confirmRemoval"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    test::saveScreenshot(box, QStringLiteral("HostKeyChangeSheet-confirmation"));
    // Return must land on the button that changes nothing, as it does on the sheet itself.
    QTest::keyClick(box, Qt::Key_Return); // the default is "Annuler"
    QTest::qWait(50);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(calls.removals, 0);
}

TEST(HostKeyChangeSheetTest, ConfirmedRemovalClosesThenReconnects)
{
    Window window;
    Calls calls;
    HostKeyChangeSheet sheet(requestFor(fullChange(), &calls), &window.widget);
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    acceptAndConfirm(sheet);
    // The removal ends on another thread and its result comes back through the event loop, hence a
    // wait that keeps processing events, for 10 seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 10000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    EXPECT_EQ(calls.removals, 1);
    // Read with no further wait: the reconnect has to have run by the time the wait sees the sheet
    // finished.
    EXPECT_EQ(calls.reconnects, 1);
}

TEST(HostKeyChangeSheetTest, FailedRemovalShowsItsTextAndCanBeRetried)
{
    Window window;
    Calls calls;
    // Starts at zero, so the removal blocks in acquire() until the test releases it. That holds
    // the sheet in its working state for as long as the checks need. If the removal ran on the GUI
    // thread, this test would hang.
    std::binary_semaphore release(0);
    // Read by the removal's thread and changed by the test between the two attempts, hence atomic.
    // Both locals are captured by reference and so are declared before the sheet.
    std::atomic<bool> fail{true};
    HostKeyChangeSheet sheet(requestFor(fullChange(), &calls,
                                        [&]() -> std::optional<QString> {
                                            release.acquire();
                                            if (fail)
                                                return QStringLiteral("« /root/.ssh/known_hosts.old » : permission "
                                                                      "refusée");
                                            return std::nullopt;
                                        }),
                             &window.widget);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* accept = sheet.findChild<QPushButton*>(QStringLiteral("acceptNewKey"));

    acceptAndConfirm(sheet);
    // The removal is still held by the semaphore, so this state cannot have passed already.
    EXPECT_TRUE(sheet.working());
    EXPECT_FALSE(accept->isEnabled()) << "one removal at a time";
    release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.working(); }, 10000));
    QLabel* error = label(&sheet, "error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("« /root/.ssh/known_hosts.old » : permission refusée"));
    EXPECT_TRUE(accept->isEnabled());
    EXPECT_TRUE(sheet.findChild<QPushButton*>(QStringLiteral("dontConnect"))->isEnabled());
    EXPECT_TRUE(sheet.isVisible());
    // A failed removal must not reconnect: the old key is still recorded.
    EXPECT_EQ(calls.reconnects, 0);
    test::saveScreenshot(&sheet, QStringLiteral("HostKeyChangeSheet-error"));

    // The second attempt clears the red text first, then succeeds.
    fail = false;
    QSignalSpy finished(&sheet, &QDialog::finished);
    acceptAndConfirm(sheet);
    // Checked before the release, while the second removal is still blocked. The old error
    // therefore has to go when the attempt starts, not when it succeeds.
    EXPECT_TRUE(error->isHidden());
    release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 10000));
    EXPECT_EQ(calls.removals, 2);
    EXPECT_EQ(calls.reconnects, 1);
}
