// The credentials window, its editor and the owner check, driven as a user would: a fake owner
// check that answers when the test says, a fake clipboard and a clock the test moves.
#include "support/FakePasteboard.h"
#include "credentials/CredentialAccess.h"
#include "credentials/CredentialStore.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "ui/credentials/CredentialEditor.h"
#include "ui/credentials/CredentialsView.h"
#include "ui/credentials/OwnerCheckDialog.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Holds each question until the test answers it.
class FakeAccess final : public CredentialAccess {
public:
    // Never emptied during a test, so its size is also the number of questions asked so far.
    QStringList reasons;
    // Callbacks waiting for an answer, the oldest first.
    std::vector<std::function<void(bool)>> pending;
    // Returns without calling done, which leaves the caller in the state between question and
    // answer, where a test can look at it.
    void authorize(const QString& reason, QWidget*, std::function<void(bool)> done) override
    {
        reasons.append(reason);
        pending.push_back(std::move(done));
    }
    // Answers the oldest open question. With none open the assertion fails and leaves this
    // function before front() is called on an empty vector.
    void answer(bool yes)
    {
        ASSERT_FALSE(pending.empty());
        // The callback is taken out of the list before it runs: it may ask another question, and
        // that would change the list during the call.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(yes);
    }
};

using test::FakePasteboard;

// Gives the three possible results without touching a real account. A broken check answers
// unavailable even for the right password.
class FakeCheck final : public OwnerPasswordCheck {
public:
    QString expected = QStringLiteral("bon");
    bool broken = false;
    // Atomic, so a waiting test can read the count even if check() runs on another thread.
    std::atomic<int> calls{0};
    Result check(const SecretText& password) override
    {
        ++calls;
        if (broken)
            return Result::unavailable;
        return password.utf8() == expected.toStdString() ? Result::accepted : Result::refused;
    }
    QString userName() const override { return QStringLiteral("alice"); }
};

// Runs the event loop for at least this many real milliseconds, so that queued events and window
// updates are handled. It has nothing to do with the fixture's clock, which moves only by
// advance().
void settle(int ms = 20)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Searches all descendants by object name and by type, so a widget of another type counts as
// missing. A miss is reported with its name and the caller gets null.
template <typename T>
T* find(QWidget* root, const char* name)
{
    T* w = root->findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Only builds the record; nothing is stored until add() passes it to the store.
Credential named(const char* name, const char* user, const char* domain = "")
{
    Credential c = Credential::make();
    c.name = QString::fromUtf8(name);
    c.username = QString::fromUtf8(user);
    c.domain = QString::fromUtf8(domain);
    return c;
}

// Reads the labels of the row widgets from top to bottom, so comparing the result checks the
// displayed order and text, not just what the store holds.
QStringList rowTitles(CredentialsView& view)
{
    QStringList out;
    auto* list = view.findChild<QListWidget*>(QStringLiteral("credentialList"));
    for (int i = 0; i < list->count(); ++i)
        out.append(list->itemWidget(list->item(i))->findChild<QLabel*>(QStringLiteral("credentialTitle"))->text());
    return out;
}

// The store keeps its records in a temporary folder and the passwords in memory. The clipboard and
// the store are declared after what they are built on, so they are destroyed before it. A view
// from show() belongs to the test body and is gone before the fixture.
struct ViewFixture : ::testing::Test {
    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    std::unique_ptr<CredentialStore> store;
    FakeAccess access;
    FakePasteboard board;
    std::unique_ptr<SecretClipboard> clipboard;

    void SetUp() override
    {
        // The manual clock is installed before the store and the clipboard are made, so neither
        // starts out on real time.
        Clock::setShared(&clock);
        store = std::make_unique<CredentialStore>(secrets, dir.filePath(QStringLiteral("credentials.json")));
        clipboard = std::make_unique<SecretClipboard>(board);
    }
    // The shared clock is global but points into this fixture, so it must be withdrawn before the
    // fixture is destroyed.
    void TearDown() override { Clock::setShared(nullptr); }

    // A null password means none is given, which is not the same as an empty one. The returned
    // copy has the id and the account name that the tests use to look up the stored record and its
    // password.
    Credential add(const char* name, const char* user, const char* password = nullptr, const char* domain = "")
    {
        Credential c = named(name, user, domain);
        std::optional<SecretText> pw;
        if (password)
            pw = SecretText(QString::fromUtf8(password));
        EXPECT_TRUE(store->upsert(c, pw));
        return c;
    }
    // The wait lets the window be laid out and drawn before a test reads its widgets or takes a
    // picture. The caller owns the view.
    std::unique_ptr<CredentialsView> show()
    {
        auto view = std::make_unique<CredentialsView>(*store, access, *clipboard);
        view->show();
        settle();
        return view;
    }
};

} // namespace

TEST_F(ViewFixture, EmptyStoreShowsTheEmptyStateAndSearchStays)
{
    auto view = show();
    EXPECT_EQ(view->size(), QSize(560, 420));
    EXPECT_TRUE(find<QWidget>(view.get(), "credentialsEmpty")->isVisible());
    EXPECT_TRUE(find<QLineEdit>(view.get(), "credentialSearch")->isVisible());
    // Nothing is selected, so there is nothing to edit or delete.
    EXPECT_FALSE(find<QPushButton>(view.get(), "credentialEdit")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(view.get(), "credentialDelete")->isEnabled());
    test::saveScreenshot(view.get(), QStringLiteral("credentials-empty"));
}

TEST_F(ViewFixture, ListFollowsTheStoreAndTheSearch)
{
    add("Web prod", "root");
    // With no name the row shows the user as its title, yet it still sorts by the empty name. That
    // is why "jdoe" comes before "Base".
    add("", "jdoe", "pw", "CORP");
    add("Base", "webadmin");
    add("Notes seules", "x");
    auto view = show();
    EXPECT_EQ(rowTitles(*view), (QStringList{"jdoe", "Base", "Notes seules", "Web prod"}));
    QStringList subtitles;
    for (QLabel* l : view->findChildren<QLabel*>(QStringLiteral("credentialSubtitle")))
        subtitles.append(l->text());
    EXPECT_TRUE(subtitles.contains(QStringLiteral("CORP\\jdoe")));
    test::saveScreenshot(view.get(), QStringLiteral("credentials-list"));

    auto* search = find<QLineEdit>(view.get(), "credentialSearch");
    // The blanks around the word are dropped and case is ignored. "Web prod" matches by its name
    // and "Base" by its user, webadmin.
    QTest::keyClicks(search, QStringLiteral(" web "));
    EXPECT_EQ(rowTitles(*view), (QStringList{"Base", "Web prod"}));
    search->setText(QStringLiteral("rien"));
    EXPECT_TRUE(rowTitles(*view).isEmpty());
    EXPECT_FALSE(find<QWidget>(view.get(), "credentialsEmpty")->isVisible()) << "an empty search result is not the empty state";
    // The filter has to go first, or the credential added next would not match "rien" and would
    // stay hidden.
    search->clear();

    // A change made elsewhere shows at once.
    add("Alpha", "a");
    EXPECT_EQ(rowTitles(*view), (QStringList{"jdoe", "Alpha", "Base", "Notes seules", "Web prod"}))
        << "sorted by name: the empty one first";
}

TEST_F(ViewFixture, SelectionDrivesTheFooterAndSurvivesDeletion)
{
    // Sorted by name, A is row 0 and B is row 1.
    const Credential a = add("A", "a", "pa");
    add("B", "b");
    auto view = show();
    auto* list = find<QListWidget>(view.get(), "credentialList");
    list->setCurrentRow(0);
    EXPECT_EQ(view->selection(), a.id);
    EXPECT_TRUE(find<QPushButton>(view.get(), "credentialEdit")->isEnabled());

    // Double-click only selects.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    settle();
    EXPECT_EQ(view->editor(), nullptr);

    // The double-click moved the selection to B, so A is selected again to see what its deletion
    // does to the selection.
    list->setCurrentRow(0);
    view->askDelete(a.id);
    settle();
    // askDelete() returns before the user has answered; the question is an open child window,
    // found by its name.
    auto* box = view->findChild<QMessageBox*>(QStringLiteral("credentialDeleteConfirm"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Supprimer « A » ?"));
    test::saveScreenshot(box, QStringLiteral("credentials-delete"));
    find<QPushButton>(box, "confirmDelete")->click();
    settle();
    EXPECT_FALSE(store->credential(a.id));
    EXPECT_FALSE(secrets->values.count(a.account())) << "the password goes with it";
    // The selection still holds the id of the deleted credential, so a selection alone must not
    // enable the buttons: the credential has to exist too.
    EXPECT_EQ(view->selection(), a.id);
    EXPECT_FALSE(find<QPushButton>(view.get(), "credentialEdit")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(view.get(), "credentialDelete")->isEnabled());
}

TEST_F(ViewFixture, CancelledDeleteKeepsTheCredential)
{
    const Credential a = add("A", "a", "pa");
    auto view = show();
    view->askDelete(a.id);
    settle();
    auto* box = view->findChild<QMessageBox*>(QStringLiteral("credentialDeleteConfirm"));
    ASSERT_NE(box, nullptr);
    find<QPushButton>(box, "cancelDelete")->click();
    settle();
    // Cancelling must leave both halves in place, the record in the store and the password in the
    // vault.
    EXPECT_TRUE(store->credential(a.id));
    EXPECT_EQ(secrets->values.at(a.account()), "pa");
}

TEST_F(ViewFixture, CopyingAPasswordAsksTheOwnerAndClearsThirtySecondsLater)
{
    const Credential a = add("Prod", "root", "s3cret");
    auto view = show();
    view->copyPassword(a.id);
    // The question names the credential, so the owner can see which password is about to be
    // copied.
    ASSERT_EQ(access.reasons, QStringList{"copier le mot de passe de « Prod »"});
    EXPECT_TRUE(board.content.isEmpty()) << "nothing before the owner answers";
    // The copy takes place inside the callback, so the result can be read without running the
    // event loop.
    access.answer(true);
    EXPECT_EQ(board.content, QStringLiteral("s3cret"));
    EXPECT_TRUE(board.secret);
    EXPECT_EQ(view->notice(), QStringLiteral("Mot de passe copié, effacé du presse-papiers dans 30 s."));
    EXPECT_TRUE(find<QLabel>(view.get(), "credentialNotice")->isVisible());
    test::saveScreenshot(view.get(), QStringLiteral("credentials-copied"));

    // Closed within the 30 s: the clipboard is still cleared.
    view->close();
    // The view is really destroyed here, not just closed, so the wait has to live in the clipboard
    // object.
    view.reset();
    clock.advance(30000);
    // The clock is moved first and poll() then looks for waits that are over; the other order
    // would find nothing due.
    clipboard->poll();
    EXPECT_TRUE(board.content.isEmpty());
}

TEST_F(ViewFixture, RefusedOwnerCheckCopiesNothing)
{
    const Credential a = add("Prod", "root", "s3cret");
    auto view = show();
    view->copyPassword(a.id);
    access.answer(false);
    EXPECT_TRUE(board.content.isEmpty());
    EXPECT_TRUE(view->notice().isEmpty());
    // A refusal must not leave a wait behind either.
    EXPECT_EQ(clipboard->pending(), 0);
}

TEST_F(ViewFixture, NoPasswordUnreadableVaultAndLockedKeyringAreToldApart)
{
    // Stored without a password: the vault can be read and simply has nothing for it. Each copy
    // below is a new question, so each one needs its own answer.
    const Credential a = add("Prod", "root");
    auto view = show();
    view->copyPassword(a.id);
    access.answer(true);
    EXPECT_EQ(view->notice(), QStringLiteral("Aucun mot de passe enregistré pour « Prod »."));
    secrets->unavailable = true;
    view->copyPassword(a.id);
    access.answer(true);
    EXPECT_EQ(view->notice(), QStringLiteral("Trousseau illisible : le mot de passe de « Prod » n'a pas pu être lu."));
    // The vault is still marked unavailable from the step before. With both flags set, the locked
    // message wins, since it tells the user what to do.
    secrets->locked = true;
    view->copyPassword(a.id);
    access.answer(true);
    EXPECT_EQ(view->notice(), QStringLiteral("Trousseau verrouillé : déverrouillez-le pour lire le mot de passe de « Prod »."));
    EXPECT_TRUE(board.content.isEmpty());
}

TEST_F(ViewFixture, SecondCopyWithinThirtySecondsOutlivesTheFirstWait)
{
    const Credential a = add("Prod", "root", "s3cret");
    auto view = show();
    view->copyPassword(a.id);
    access.answer(true);
    // The first copy is due at 30 s, the second, made at 10 s, at 40 s. The next advance reaches
    // 30 s, where the password must stay, and the last one 40 s, where it must go.
    clock.advance(10000);
    view->copyPassword(a.id);
    access.answer(true);
    clock.advance(20000);
    clipboard->poll();
    EXPECT_EQ(board.content, QStringLiteral("s3cret")) << "the first wait finds a newer copy";
    EXPECT_TRUE(view->notice().isEmpty()) << "the first wait still clears the notice";
    clock.advance(10000);
    clipboard->poll();
    EXPECT_TRUE(board.content.isEmpty());
}

TEST_F(ViewFixture, CopyingTheUserNameNeedsNothingAndStays)
{
    const Credential a = add("Prod", "root", "s3cret");
    auto view = show();
    view->copyUsername(a.id);
    EXPECT_TRUE(access.reasons.isEmpty());
    EXPECT_EQ(board.content, QStringLiteral("root"));
    EXPECT_FALSE(board.secret);
    // Twice the wait of a password: a user name is not secret, so no clearing is planned for it.
    clock.advance(60000);
    clipboard->poll();
    EXPECT_EQ(board.content, QStringLiteral("root"));
}

TEST_F(ViewFixture, EscapeClosesAndReturnPressesNothing)
{
    add("Prod", "root");
    auto view = show();
    // With a row selected the Edit button is enabled, so Return would open the editor if that
    // button were the window's default.
    find<QListWidget>(view.get(), "credentialList")->setCurrentRow(0);
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(view->editor(), nullptr);
    EXPECT_TRUE(view->isVisible());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(ViewFixture, AddingThroughTheEditor)
{
    auto view = show();
    find<QPushButton>(view.get(), "credentialAdd")->click();
    settle();
    CredentialEditor* editor = view->editor();
    ASSERT_NE(editor, nullptr);
    auto* confirm = find<QPushButton>(editor, "editorConfirm");
    EXPECT_EQ(confirm->text(), QStringLiteral("Ajouter"));
    EXPECT_FALSE(confirm->isEnabled());
    // A user alone is enough to enable the button. The name is left empty on purpose: the saved
    // record takes the user for it, with the blanks trimmed from both.
    QTest::keyClicks(find<QLineEdit>(editor, "credentialUser"), QStringLiteral("  alice "));
    EXPECT_TRUE(confirm->isEnabled());
    QTest::keyClicks(find<QLineEdit>(editor, "credentialDomain"), QStringLiteral("CORP"));
    QTest::keyClicks(find<QLineEdit>(editor, "credentialPassword"), QStringLiteral("pw"));
    test::saveScreenshot(editor, QStringLiteral("credential-editor-new"));
    confirm->click();
    settle();
    ASSERT_EQ(store->credentials().size(), 1);
    const Credential saved = store->credentials().first();
    EXPECT_EQ(saved.name, QStringLiteral("alice"));
    EXPECT_EQ(saved.username, QStringLiteral("alice"));
    EXPECT_EQ(saved.domain, QStringLiteral("CORP"));
    EXPECT_EQ(secrets->values.at(saved.account()), "pw");
    // The editor is gone once the save succeeds; after a refused save it would still be there.
    EXPECT_EQ(view->editor(), nullptr);
    EXPECT_EQ(rowTitles(*view), QStringList{"alice"});
}

TEST_F(ViewFixture, EditingWithoutTouchingThePasswordKeepsIt)
{
    const Credential a = add("Prod", "root", "stored");
    auto view = show();
    view->edit(a.id);
    settle();
    CredentialEditor* editor = view->editor();
    ASSERT_NE(editor, nullptr);
    // The placeholder tells the user that an empty field means "keep the stored password", not
    // "store an empty one".
    EXPECT_EQ(find<QLineEdit>(editor, "credentialPassword")->placeholderText(), QStringLiteral("inchangé"));
    EXPECT_TRUE(find<QLineEdit>(editor, "credentialPassword")->text().isEmpty()) << "never read on opening";
    auto* name = find<QLineEdit>(editor, "credentialName");
    // Selecting all first makes the typed text replace "Prod" instead of being added to it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral(" Production "));
    // add() has already saved a password, so the count is compared with its value just before the
    // click and not with zero.
    const int saves = secrets->saveCount;
    find<QPushButton>(editor, "editorConfirm")->click();
    settle();
    EXPECT_EQ(secrets->saveCount, saves);
    EXPECT_EQ(secrets->values.at(a.account()), "stored");
    // A typed name keeps its blanks, unlike the user name in the adding test.
    EXPECT_EQ(store->credential(a.id)->name, QStringLiteral(" Production "));
}

TEST_F(ViewFixture, RevealReadsTheStoredPasswordOnlyAfterTheOwnerCheck)
{
    const Credential a = add("Prod", "root", "stored");
    auto view = show();
    view->edit(a.id);
    settle();
    CredentialEditor* editor = view->editor();
    ASSERT_NE(editor, nullptr);
    auto* field = find<QLineEdit>(editor, "credentialPassword");
    auto* reveal = find<QToolButton>(editor, "revealPassword");
    EXPECT_EQ(reveal->toolTip(), QStringLiteral("Afficher (demande le mot de passe de votre session)"));
    reveal->click();
    ASSERT_EQ(access.reasons, QStringList{"afficher le mot de passe de « Prod »"});
    // The click only asks. Until the owner says yes the field stays empty, so the stored password
    // is not shown early.
    EXPECT_TRUE(field->text().isEmpty());
    access.answer(true);
    EXPECT_EQ(field->text(), QStringLiteral("stored"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(reveal->toolTip(), QStringLiteral("Masquer"));
    test::saveScreenshot(editor, QStringLiteral("credential-editor-revealed"));

    reveal->click(); // hiding asks nothing
    EXPECT_EQ(access.reasons.size(), 1);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    // Saving after a reveal does not write the password back.
    const int saves = secrets->saveCount;
    find<QPushButton>(editor, "editorConfirm")->click();
    settle();
    // The revealed password is still in the field. A field that isn't empty is therefore no proof
    // of a change: the editor must tell text it loaded itself from text the user typed.
    EXPECT_EQ(secrets->saveCount, saves);
}

TEST_F(ViewFixture, GeneratedPasswordIsShownAndARefusalKeepsTheSheetOpen)
{
    const Credential a = add("Prod", "root", "stored");
    auto view = show();
    view->edit(a.id);
    settle();
    CredentialEditor* editor = view->editor();
    ASSERT_NE(editor, nullptr);
    find<QToolButton>(editor, "generatePassword")->click();
    auto* field = find<QLineEdit>(editor, "credentialPassword");
    EXPECT_EQ(field->text().size(), 20);
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    // A generated password is new and reveals nothing that is stored, so it is shown without
    // asking the owner.
    EXPECT_TRUE(access.reasons.isEmpty());

    // Makes the vault refuse the next save, so the failure comes from the password and not from
    // the form.
    secrets->failSave = true;
    find<QPushButton>(editor, "editorConfirm")->click();
    settle();
    // The same editor object must still be open, and the test stops here if not, because the lines
    // below go on using it.
    ASSERT_EQ(view->editor(), editor) << "the sheet stays open";
    auto* failure = find<QLabel>(editor, "editorFailure");
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), QStringLiteral("Le trousseau a refusé l'enregistrement du mot de passe."));
    EXPECT_EQ(field->text().size(), 20) << "every input as it was";
    test::saveScreenshot(editor, QStringLiteral("credential-editor-refused"));
    // The refused save must not have damaged the old password.
    EXPECT_EQ(secrets->values.at(a.account()), "stored");

    secrets->failSave = false;
    // Copied before the click: a successful save closes the editor, and the field may go with it.
    const std::string generated = field->text().toStdString();
    find<QPushButton>(editor, "editorConfirm")->click();
    settle();
    EXPECT_EQ(secrets->values.at(a.account()), generated);
}

TEST_F(ViewFixture, OwnerCheckDialogAcceptsOnlyTheRightPassword)
{
    auto check = std::make_shared<FakeCheck>();
    // Here the real dialog is under test and only the password check behind it is fake.
    DialogCredentialAccess real(check);
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    std::vector<bool> answers;
    // The answers are collected in a list, so a callback called twice would show as well as a
    // wrong answer.
    real.authorize(QStringLiteral("copier le mot de passe de « Prod »"), &parent, [&](bool yes) { answers.push_back(yes); });
    settle();
    auto* dialog = parent.findChild<OwnerCheckDialog*>(QStringLiteral("ownerCheck"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(find<QLabel>(dialog, "ownerCheckReason")->text(),
              QStringLiteral("Kolvenmark veut copier le mot de passe de « Prod »."));
    test::saveScreenshot(dialog, QStringLiteral("owner-check"));

    auto* field = find<QLineEdit>(dialog, "ownerPassword");
    QTest::keyClicks(field, QStringLiteral("faux"));
    QTest::keyClick(field, Qt::Key_Return);
    // The verdict need not be there right after Return. The loop waits up to about a second, in
    // steps of 10 ms, and ends as soon as the error shows.
    for (int i = 0; i < 100 && find<QLabel>(dialog, "ownerCheckError")->text() != QStringLiteral("Mot de passe incorrect."); ++i)
        settle(10);
    EXPECT_EQ(find<QLabel>(dialog, "ownerCheckError")->text(), QStringLiteral("Mot de passe incorrect."));
    // The field is emptied after a wrong password, so the next attempt doesn't start with "faux"
    // in front of it.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(answers.empty()) << "a wrong password lets the owner try again";

    QTest::keyClicks(field, QStringLiteral("bon"));
    QTest::keyClick(field, Qt::Key_Return);
    // From here on just the answers are looked at, not the dialog's widgets, because an accepted
    // password ends the dialog.
    for (int i = 0; i < 100 && answers.empty(); ++i)
        settle(10);
    EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(ViewFixture, OwnerCheckThatCannotRunAndCancellingAreNo)
{
    auto check = std::make_shared<FakeCheck>();
    check->broken = true;
    DialogCredentialAccess real(check);
    QWidget parent;
    parent.show();
    std::vector<bool> answers;
    real.authorize(QStringLiteral("x"), &parent, [&](bool yes) { answers.push_back(yes); });
    settle();
    auto* dialog = parent.findChild<OwnerCheckDialog*>(QStringLiteral("ownerCheck"));
    ASSERT_NE(dialog, nullptr);
    // The right password is typed on purpose: a check that cannot run must not let it through.
    QTest::keyClicks(find<QLineEdit>(dialog, "ownerPassword"), QStringLiteral("bon"));
    find<QPushButton>(dialog, "ownerCheckOk")->click();
    // Waits until the check has been called or the button is enabled again, for about a second at
    // most.
    for (int i = 0; i < 100 && find<QPushButton>(dialog, "ownerCheckOk")->isEnabled() == false && check->calls == 0; ++i)
        settle(10);
    // The call has been counted but its result may still be on the way, so the dialog gets a
    // little longer to show it.
    settle(50);
    // A check that cannot run gives no answer by itself: the dialog stays open with OK disabled,
    // and the "no" comes when the user cancels.
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(find<QPushButton>(dialog, "ownerCheckOk")->isEnabled());
    test::saveScreenshot(dialog, QStringLiteral("owner-check-unavailable"));
    find<QPushButton>(dialog, "ownerCheckCancel")->click();
    settle();
    EXPECT_EQ(answers, std::vector<bool>{false});

    // The window going away while the question is open is a no too.
    auto* window = new QWidget;
    window->show();
    real.authorize(QStringLiteral("x"), window, [&](bool yes) { answers.push_back(yes); });
    settle();
    // Deleting the window also deletes the dialog inside it, and that must still call the
    // callback, or the caller would wait for ever.
    delete window;
    // Two questions, two answers: the cancelled dialog has not answered a second time.
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}
