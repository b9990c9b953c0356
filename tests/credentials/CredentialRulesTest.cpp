// What the credentials window and editor decide, without widgets: the search, the row lines, the
// editor's save arguments and reveal rules, and the clearing of a copied password on a fake clock
// and clipboard.
#include "support/FakePasteboard.h"
#include "credentials/CredentialEditing.h"
#include "credentials/CredentialListing.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace kol;

namespace {

Credential make(const char* name, const char* user, const char* domain = "", const char* notes = "")
{
    Credential c = Credential::make();
    c.name = QString::fromUtf8(name);
    c.username = QString::fromUtf8(user);
    c.domain = QString::fromUtf8(domain);
    c.notes = QString::fromUtf8(notes);
    return c;
}

// Comparing titles checks both the choice and the order of the results. A credential without a
// name appears under its user name.
QStringList titles(const QList<Credential>& list)
{
    QStringList out;
    for (const Credential& c : list)
        out.append(CredentialListing::title(c));
    return out;
}

using test::FakePasteboard;

} // namespace

TEST(CredentialListing, SearchMatchesNameOrUserOnly)
{
    // Four of the five hold "web" somewhere, but in the third it is only the domain and in the
    // fourth only the notes, so those two must not match. The capital in "Web prod" shows that
    // case is ignored.
    const QList<Credential> all = {make("Web prod", "root"), make("Base", "webadmin"), make("Domaine", "x", "WEB"),
                                   make("Notes", "y", "", "web"), make("Autre", "z")};
    EXPECT_EQ(titles(CredentialListing::filtered(all, QStringLiteral("  web\t"))), (QStringList{"Web prod", "Base"}));
    // Text that is blank once trimmed filters nothing, so the whole list comes back.
    EXPECT_EQ(CredentialListing::filtered(all, QStringLiteral(" \t ")).size(), all.size());
    EXPECT_TRUE(CredentialListing::filtered(all, QStringLiteral("rien")).isEmpty());
    EXPECT_TRUE(CredentialListing::filtered(all, QStringLiteral("web\n")).isEmpty()) << "a line break is not trimmed";
}

TEST(CredentialListing, RowLinesAndTexts)
{
    const Credential noName = make("", "jdoe", "CORP");
    EXPECT_EQ(CredentialListing::title(noName), QStringLiteral("jdoe"));
    // The domain and its backslash appear only when there is a domain; the next line shows the
    // user name alone.
    EXPECT_EQ(CredentialListing::subtitle(noName), QStringLiteral("CORP\\jdoe"));
    EXPECT_EQ(CredentialListing::subtitle(make("a", "jdoe")), QStringLiteral("jdoe"));
    // Unlike title(), this text doesn't fall back to the user name: an empty name leaves the
    // quotes empty.
    EXPECT_EQ(CredentialListing::deleteTitle(noName), QStringLiteral("Supprimer «  » ?"));
    EXPECT_EQ(CredentialListing::copyReason(make("Prod", "u")), QStringLiteral("copier le mot de passe de « Prod »"));
    EXPECT_EQ(CredentialListing::noPasswordNotice(make("Prod", "u")),
              QStringLiteral("Aucun mot de passe enregistré pour « Prod »."));
}

TEST(CredentialEditing, SaveArgumentsTrimTheUserAndFillTheName)
{
    // The user name is trimmed and then stands in for a blank name. A name that has any text is
    // kept exactly as typed, outer spaces included.
    const struct {
        const char* name;
        const char* user;
        const char* savedName;
        const char* savedUser;
    } cases[] = {
        {"", "  alice ", "alice", "alice"},
        {"   ", "\talice", "alice", "alice"},
        {"  Prod  ", "bob", "  Prod  ", "bob"},
    };
    for (const auto& c : cases) {
        // The second argument is true for a new credential and false for an existing one. It
        // decides the window's texts and whether an untouched password is passed on.
        CredentialEditing e(Credential::make(), true);
        e.credential.name = QString::fromUtf8(c.name);
        e.credential.username = QString::fromUtf8(c.user);
        // The second part is optional: an absent password means "leave the stored one alone",
        // while an empty one is a value to save.
        const auto [saved, password] = e.saveArguments();
        EXPECT_EQ(saved.name, QString::fromUtf8(c.savedName)) << c.name;
        EXPECT_EQ(saved.username, QString::fromUtf8(c.savedUser));
        EXPECT_EQ(saved.id, e.credential.id);
        ASSERT_TRUE(password.has_value()) << "a new credential always passes its (empty) password";
        EXPECT_TRUE(password->isEmpty());
    }
}

TEST(CredentialEditing, ConfirmNeedsAUserName)
{
    CredentialEditing e(Credential::make(), true);
    EXPECT_FALSE(e.canSave());
    e.credential.username = QStringLiteral(" \t ");
    // Blanks don't count, in line with the trimming done on saving, which would leave an empty
    // user name.
    EXPECT_FALSE(e.canSave());
    e.credential.username = QStringLiteral("u");
    EXPECT_TRUE(e.canSave()) << "an empty name does not matter";
    EXPECT_EQ(e.title(), QStringLiteral("Nouvel identifiant"));
    EXPECT_EQ(e.confirmTitle(), QStringLiteral("Ajouter"));
    EXPECT_TRUE(e.passwordPlaceholder().isEmpty());
}

TEST(CredentialEditing, ExistingPasswordIsPassedOnlyWhenChanged)
{
    Credential c = make("Prod", "root");
    CredentialEditing e(c, false);
    EXPECT_EQ(e.title(), QStringLiteral("Modifier l'identifiant"));
    EXPECT_EQ(e.confirmTitle(), QStringLiteral("Enregistrer"));
    EXPECT_EQ(e.passwordPlaceholder(), QStringLiteral("inchangé"));
    // Nothing has been typed, so no password is passed. Passing the empty field would replace the
    // stored password with nothing.
    EXPECT_FALSE(e.saveArguments().second.has_value());

    // Revealed from the vault: shown, still not passed back.
    ASSERT_TRUE(e.needsStoredPassword());
    // A password read from the vault fills the field without counting as a change, so looking at
    // it doesn't cause it to be written again.
    e.reveal(SecretLookup::of(SecretText(QStringLiteral("stored"))));
    EXPECT_TRUE(e.revealed());
    EXPECT_EQ(e.password(), QStringLiteral("stored"));
    EXPECT_FALSE(e.saveArguments().second.has_value());
    EXPECT_FALSE(e.needsStoredPassword());

    // Hiding needs nothing; showing again reads nothing more.
    EXPECT_TRUE(e.hideIfRevealed());
    EXPECT_FALSE(e.hideIfRevealed());
    e.typePassword(QStringLiteral("typed"));
    EXPECT_FALSE(e.needsStoredPassword());
    // No lookup is passed because needsStoredPassword() was false. The field is shown with the
    // typed text, which an absent lookup must not erase.
    e.reveal(std::nullopt);
    EXPECT_EQ(e.password(), QStringLiteral("typed"));
    EXPECT_EQ(e.saveArguments().second.value().utf8(), "typed");
}

TEST(CredentialEditing, RevealTellsAnUnreadableVaultAndALockedKeyringFromAnEmptyOne)
{
    CredentialEditing missing(make("P", "u"), false);
    // A vault that could be read but holds no password is a success: the empty field is shown and
    // no error appears.
    missing.reveal(SecretLookup::missing());
    EXPECT_TRUE(missing.revealed());
    EXPECT_TRUE(missing.password().isEmpty());
    EXPECT_FALSE(missing.failure().has_value());

    CredentialEditing unreadable(make("P", "u"), false);
    // A failed read must stay hidden with a message. An empty field on show would tell the user
    // that no password is stored.
    unreadable.reveal(SecretLookup::unreadable());
    EXPECT_FALSE(unreadable.revealed());
    EXPECT_TRUE(unreadable.failure().has_value());
    EXPECT_TRUE(unreadable.needsStoredPassword()) << "a later try reads again";
    EXPECT_EQ(*unreadable.failure(), QStringLiteral("Trousseau illisible : le mot de passe enregistré n'a pas pu être lu."));

    // A locked keyring says so: the user can unlock it, where an unreadable one is beyond them.
    CredentialEditing locked(make("P", "u"), false);
    locked.reveal(SecretLookup::lockedKeyring());
    EXPECT_FALSE(locked.revealed());
    ASSERT_TRUE(locked.failure().has_value());
    EXPECT_EQ(*locked.failure(), QStringLiteral("Trousseau verrouillé : déverrouillez-le pour lire le mot de passe enregistré."));
    EXPECT_TRUE(locked.needsStoredPassword());

    CredentialEditing fresh(Credential::make(), true);
    EXPECT_FALSE(fresh.needsStoredPassword()) << "a new credential reads nothing";
}

TEST(CredentialEditing, GeneratedPasswordIsShownAndSaved)
{
    CredentialEditing e(make("P", "u"), false);
    // Unlike a reveal, generating counts as a change, so the password is passed on even for an
    // existing credential.
    e.generate();
    EXPECT_TRUE(e.revealed());
    EXPECT_TRUE(e.passwordChanged());
    EXPECT_EQ(e.password().size(), 20);
    EXPECT_EQ(e.saveArguments().second.value().utf8(), e.password().toStdString());
    e.saveRefused();
    EXPECT_EQ(e.failure().value(), QStringLiteral("Le trousseau a refusé l'enregistrement du mot de passe."));
}

struct ClipboardFixture : ::testing::Test {
    ManualClock clock;
    FakePasteboard board;
    void SetUp() override { Clock::setShared(&clock); }
    // The manual clock is a member and dies with the fixture, so the shared pointer is reset
    // first. Later tests would otherwise use a destroyed clock.
    void TearDown() override { Clock::setShared(nullptr); }
};

TEST_F(ClipboardFixture, SecretIsClearedAfterThirtySecondsUnlessSomethingElseWasCopied)
{
    SecretClipboard clipboard(board);
    int done = 0;
    // The callback reports the end of the wait and not the clearing itself; the second half of the
    // test sees it run although the clipboard is left alone.
    clipboard.copy(SecretText(QStringLiteral("pw")), [&] { ++done; });
    EXPECT_EQ(board.content, QStringLiteral("pw"));
    EXPECT_TRUE(board.secret);
    // One millisecond short of the limit nothing may happen; the next step reaches exactly 30000
    // and clears. The test calls poll() itself after each advance instead of waiting in real time.
    clock.advance(29999);
    clipboard.poll();
    EXPECT_EQ(board.content, QStringLiteral("pw"));
    EXPECT_EQ(done, 0);
    clock.advance(1);
    clipboard.poll();
    EXPECT_TRUE(board.content.isEmpty());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(clipboard.pending(), 0);

    clipboard.copy(SecretText(QStringLiteral("pw")), [&] { ++done; });
    // Something else now fills the clipboard. The wait still ends, so done reaches 2, but clearing
    // here would destroy the user's own text.
    board.setText(QStringLiteral("the user's own text"), false);
    clock.advance(30000);
    clipboard.poll();
    EXPECT_EQ(board.content, QStringLiteral("the user's own text"));
    EXPECT_EQ(done, 2);
}

TEST_F(ClipboardFixture, TwoCopiesWithinThirtySecondsEachEndOnTheirOwnClock)
{
    SecretClipboard clipboard(board);
    std::vector<int64_t> ended;
    // The callbacks record the time at which each wait ends. The first copy is made at 0 and ends
    // at 30000; the second is made at 10000 and ends at 40000.
    clipboard.copy(SecretText(QStringLiteral("first")), [&] { ended.push_back(clock.monotonicMs()); });
    clock.advance(10000);
    clipboard.copy(SecretText(QStringLiteral("second")), [&] { ended.push_back(clock.monotonicMs()); });
    clock.advance(20000);
    clipboard.poll();
    EXPECT_EQ(board.content, QStringLiteral("second")) << "the first wait leaves the second copy alone";
    EXPECT_EQ(ended, std::vector<int64_t>{30000});
    clock.advance(10000);
    clipboard.poll();
    EXPECT_TRUE(board.content.isEmpty());
    EXPECT_EQ(ended, (std::vector<int64_t>{30000, 40000}));
}

TEST_F(ClipboardFixture, QuitClearsASecretStillOnTheClipboard)
{
    SecretClipboard clipboard(board);
    int done = 0;
    clipboard.copy(SecretText(QStringLiteral("pw")), [&] { ++done; });
    // Doesn't wait for the thirty seconds, and still runs the callback of the copy it ends.
    clipboard.clearNow();
    EXPECT_TRUE(board.content.isEmpty());
    EXPECT_EQ(done, 1);

    clipboard.copy(SecretText(QStringLiteral("pw")));
    board.setText(QStringLiteral("mine"), false);
    // The same rule as for the timed clearing applies on quitting: text copied since then is kept.
    clipboard.clearNow();
    EXPECT_EQ(board.content, QStringLiteral("mine"));
}

TEST(SystemPasteboard, MarksSecretsAndCountsEveryChange)
{
    SystemPasteboard board;
    // Only the growth of the count is checked, not its size, since one copy may raise it by more
    // than one.
    const qint64 start = board.changeCount();
    board.setText(QStringLiteral("secret"), true);
    const qint64 afterOwn = board.changeCount();
    EXPECT_GT(afterOwn, start);
    EXPECT_EQ(board.text(), QStringLiteral("secret"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The secret flag adds a second format beside the plain text, which other programs can read as
    // a request not to keep it.
    EXPECT_EQ(data->data(SystemPasteboard::secretHintFormat()), QByteArray("secret"));

    // This copy bypasses the pasteboard object, as one from another program would, and must raise
    // the count as well.
    QGuiApplication::clipboard()->setText(QStringLiteral("someone else"));
    EXPECT_GT(board.changeCount(), afterOwn);
    board.setText(QStringLiteral("plain"), false);
    // A plain copy replaces all the clipboard data, so the mark of the earlier secret must not
    // linger on it.
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(SystemPasteboard::secretHintFormat()));
}
