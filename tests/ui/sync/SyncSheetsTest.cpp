// The set-up, key change and key entry sheets driven like a user would, over a controller stand-in
// that answers when the test says so.
#include "crypto/SyncKeyCode.h"
#include "relay/RelayError.h"
#include "relay/RelayFailure.h"
#include "support/Screenshot.h"
#include "ui/sync/SyncKeyConfirmStep.h"
#include "ui/sync/SyncKeyField.h"
#include "ui/sync/SyncKeySheets.h"
#include "ui/sync/SyncSetupSheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <vector>

using namespace kol;

namespace {

// The controller's own set-up errors, recognised by the sheets through `setupMessage`.
class SetupError : public Error {
public:
    using Error::Error;
};

// Both texts serve as the message of a `SetupError` and as the expected label text, so a match
// shows that the message reached the sheet unaltered.
const QString keychainRefused = QStringLiteral("Le trousseau a refusé d'enregistrer la clé.");
const QString invalidCheck = QStringLiteral("La clé est mal recopiée : vérifiez les derniers caractères.");

// Gives 32 reproducible bytes, so a test can rebuild the key it handed over instead of keeping it.
// Each byte wraps at 256: for seed 1, byte 0 is 101, byte 22 is 255 and byte 23 is 262, which is
// stored as 6. Seeds 1 to 7 start with different bytes, so their keys can't be mistaken for one
// another.
QByteArray secret(int seed)
{
    // The buffer starts with indeterminate contents, so the loop has to write every one of its 32
    // positions.
    QByteArray bytes(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(seed * 101 + i * 7);
    return bytes;
}

// Packs the error as an `exception_ptr`, because a failed `SyncReply` carries the exception itself
// and leaves the choice of words to the sheet.
std::exception_ptr offline() { return std::make_exception_ptr(RelayError::offline(RelayNetworkFailure::noInternet())); }

// Builds the expected sentence from the same error as `offline()`, through `RelayFailure` in the
// sync context. The tests therefore follow a change of wording, yet still fail if a sheet shows
// some other text.
QString offlineText()
{
    return RelayFailure::make(RelayError::offline(RelayNetworkFailure::noInternet()), RelayContext::sync).message;
}

// Records what the sheets ask for and leaves the answers to the test. Requests are stored in order
// of arrival, so `keys[1]` is the second one made. The callbacks from `services()` hold this
// object's address: it must stay in place and outlive the sheets, which is why each test declares
// it before its sheet.
struct Controller {
    struct KeyRequest {
        std::stop_token stop;
        // Held until the test calls it. The call runs straight into the sheet, so the expectations
        // can follow on the next line without waiting for events.
        SyncSheetServices::Reply<SyncKeyMaterial> reply;
    };
    struct JoinRequest {
        QString text;
        std::stop_token stop;
        SyncSheetServices::Reply<Done> reply;
    };
    std::vector<KeyRequest> keys;
    std::vector<JoinRequest> joins;
    std::vector<SyncSheetServices::Reply<int>> changes;
    std::vector<QByteArray> activated;
    // Filled when the change is requested, not when it succeeds, so a refused attempt followed by
    // a retry leaves two entries.
    std::vector<QByteArray> changedTo;
    std::vector<QString> entered;
    // While set, every activation throws it; the test puts it back to null to let the next attempt
    // through. `enterError` works the same way for key entry.
    std::exception_ptr activateError;
    std::exception_ptr enterError;

    SyncSheetServices services()
    {
        SyncSheetServices s;
        s.makeNewKey = [this](std::stop_token stop, SyncSheetServices::Reply<SyncKeyMaterial> reply) {
            keys.push_back({stop, std::move(reply)});
        };
        s.activate = [this](const SyncKeyMaterial& key) {
            // Throwing comes before recording, so `activated` lists only the keys that were
            // accepted.
            if (activateError)
                std::rethrow_exception(activateError);
            activated.push_back(key.secret());
        };
        s.join = [this](const QString& text, std::stop_token stop, SyncSheetServices::Reply<Done> reply) {
            joins.push_back({text, stop, std::move(reply)});
        };
        s.changeKey = [this](const SyncKeyMaterial& key, SyncSheetServices::Reply<int> reply) {
            changedTo.push_back(key.secret());
            changes.push_back(std::move(reply));
        };
        s.enterNewKey = [this](const QString& text) {
            if (enterError)
                std::rethrow_exception(enterError);
            entered.push_back(text);
        };
        // Separates set-up errors from all others. A `SetupError` yields its own message;
        // `nullopt` for anything else leaves the sheet to word it, for instance as a relay
        // failure.
        s.setupMessage = [](const std::exception& e) -> std::optional<QString> {
            // The pointer form of `dynamic_cast` gives null for another exception type instead of
            // throwing `std::bad_cast`.
            if (auto* setup = dynamic_cast<const SetupError*>(&e))
                return setup->message();
            return std::nullopt;
        };
        return s;
    }
};

// Looks through all descendants, so a widget nested in a step or a layout container is found from
// the sheet. The macro is EXPECT because ASSERT needs a function returning void; a missing widget
// is reported by name and null goes back to the caller.
template <typename T>
T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Finds the message in view, whether it belongs to the sheet itself or to its confirmation step.
// `isVisible()` is false when any ancestor is hidden, so a label on a page that is not showing
// doesn't count. Null means that the user sees no error.
QLabel* visibleError(QWidget* sheet)
{
    for (QLabel* label : sheet->findChildren<QLabel*>())
        if ((label->objectName() == QLatin1String("sheetError") || label->objectName() == QLatin1String("confirmError")) &&
            label->isVisible())
            return label;
    return nullptr;
}

// The sheet as the user sees it once the pending layout has run.
void shot(QWidget* sheet, const QString& name)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    test::saveScreenshot(sheet, name);
}

// Types the one group the step asks for, picked by `index()` from the groups of `key`. `key` must
// be the secret the test delivered to the sheet, or the finish button stays disabled. Lower case
// is deliberate input: the step has to accept it as equal to the displayed group.
void typeAskedGroup(SyncKeyConfirmStep* step, const QByteArray& key)
{
    // Text left from an earlier try would otherwise stand beside the new characters and spoil the
    // comparison.
    step->typedGroup()->clear();
    QTest::keyClicks(step->typedGroup(), SyncKeyCode::groups(key)[step->index()].toLower());
}

} // namespace

// Walks one sheet through relay failure, retry, key confirmation, refused activation and final
// success. Each stage relies on the state left by the one before, so the order of the blocks
// matters.
TEST(SyncSetupSheet, CreateMakesAKeyRetriesAfterARelayFailureAndKeepsTheKeyWhenTheKeyringRefuses)
{
    Controller c;
    SyncSetupSheet sheet(SyncSetupSheet::Mode::create, c.services());
    sheet.open();
    ASSERT_EQ(c.keys.size(), 1u) << "the key is asked for as the sheet appears";
    EXPECT_TRUE(child<QWidget>(&sheet, "connecting")->isVisible());
    EXPECT_FALSE(child<QPushButton>(&sheet, "retry")->isVisible());
    EXPECT_TRUE(child<QPushButton>(&sheet, "cancel")->isEnabled());
    shot(&sheet, QStringLiteral("SyncSetupSheet-connecting"));

    c.keys[0].reply(SyncReply<SyncKeyMaterial>::failure(offline()));
    ASSERT_NE(visibleError(&sheet), nullptr);
    EXPECT_EQ(visibleError(&sheet)->text(), offlineText());
    EXPECT_FALSE(child<QWidget>(&sheet, "connecting")->isVisible());
    QPushButton* retry = child<QPushButton>(&sheet, "retry");
    EXPECT_TRUE(retry->isVisible());
    shot(&sheet, QStringLiteral("SyncSetupSheet-failed"));

    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_EQ(c.keys.size(), 2u);
    EXPECT_EQ(visibleError(&sheet), nullptr) << "a retry hides the earlier message";
    EXPECT_TRUE(child<QWidget>(&sheet, "connecting")->isVisible());
    EXPECT_FALSE(retry->isEnabled());
    // The button is disabled here, so the click must have no effect; a second request would let
    // two answers compete for the same sheet.
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(c.keys.size(), 2u) << "no second request while one runs";

    // Answers the retry, at index 1, since the first request has already had its reply.
    c.keys[1].reply(SyncReply<SyncKeyMaterial>::success(SyncKeyMaterial(secret(1))));
    SyncKeyConfirmStep* step = sheet.confirmStep();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->isVisible());
    EXPECT_EQ(child<QLabel>(step, "sheetTitle")->text(), QStringLiteral("Votre clé de synchronisation"));
    EXPECT_EQ(step->finishButton()->text(), QStringLiteral("Terminer et activer"));
    EXPECT_FALSE(step->finishButton()->isEnabled());
    // The finish button goes from disabled to enabled only through this typing, which proves that
    // the user has the key at hand before it is activated.
    typeAskedGroup(step, secret(1));
    EXPECT_TRUE(step->finishButton()->isEnabled());
    shot(&sheet, QStringLiteral("SyncSetupSheet-key"));

    c.activateError = std::make_exception_ptr(SetupError(keychainRefused));
    QTest::mouseClick(step->finishButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.isVisible());
    ASSERT_NE(visibleError(&sheet), nullptr);
    EXPECT_EQ(visibleError(&sheet)->text(), keychainRefused);
    // Comparing pointers shows that the step was kept and not rebuilt. The typed group is still
    // there, so the next click on the finish button needs no new typing.
    EXPECT_EQ(sheet.confirmStep(), step) << "the same key stays";
    shot(&sheet, QStringLiteral("SyncSetupSheet-refused"));

    c.activateError = nullptr;
    QTest::mouseClick(step->finishButton(), Qt::LeftButton);
    // One entry after two clicks, because the refused attempt threw before the key was recorded.
    EXPECT_EQ(c.activated, std::vector<QByteArray>{secret(1)});
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(SyncSetupSheet, ClosingDuringThePreparationStopsItAndStoresNothing)
{
    Controller c;
    // Held by pointer so that the sheet can be destroyed in mid-test while the controller and its
    // recorded requests live on.
    auto sheet = std::make_unique<SyncSetupSheet>(SyncSetupSheet::Mode::create, c.services());
    sheet->open();
    ASSERT_EQ(c.keys.size(), 1u);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // The stored token shares its state with the sheet's stop source, so the request sees the
    // cancellation even though it was copied earlier.
    EXPECT_TRUE(c.keys[0].stop.stop_requested());
    // A stop request can't recall an answer already on its way. The late key must be dropped,
    // which shows in the confirmation step never being created.
    c.keys[0].reply(SyncReply<SyncKeyMaterial>::success(SyncKeyMaterial(secret(2))));
    EXPECT_EQ(sheet->confirmStep(), nullptr);
    // Destroying the sheet before the check covers its destructor too: neither closing nor
    // destruction may activate the key.
    sheet.reset();
    EXPECT_TRUE(c.activated.empty());

    // A new sheet makes a new key.
    SyncSetupSheet again(SyncSetupSheet::Mode::create, c.services());
    again.open();
    EXPECT_EQ(c.keys.size(), 2u);
    // The stop of the first request must not carry over, so each sheet needs a stop source of its
    // own.
    EXPECT_FALSE(c.keys[1].stop.stop_requested());
}

TEST(SyncSetupSheet, JoinSendsTheTextAsTypedShowsErrorsAndCancellingTheSearchStoresNothing)
{
    Controller c;
    SyncSetupSheet sheet(SyncSetupSheet::Mode::join, c.services());
    sheet.open();
    // Join mode relies on a key the user already has, so opening it must not ask for a new one.
    EXPECT_TRUE(c.keys.empty());
    QPushButton* join = child<QPushButton>(&sheet, "join");
    QPlainTextEdit* text = sheet.keyField()->editor();
    EXPECT_FALSE(join->isEnabled());
    QTest::keyClicks(text, QStringLiteral("  "));
    // Appending an empty paragraph adds a line break after the two spaces, so the field is not
    // empty but still holds nothing usable.
    text->appendPlainText(QString());
    EXPECT_FALSE(join->isEnabled()) << "white space and line breaks only";
    shot(&sheet, QStringLiteral("SyncSetupSheet-join"));

    // The outer spaces and the line break are there to show that blank text is ruled out for the
    // button only, while the text handed to `join` keeps them.
    text->setPlainText(QStringLiteral(" abcd-efgh \n"));
    EXPECT_TRUE(join->isEnabled());
    QTest::mouseClick(join, Qt::LeftButton);
    ASSERT_EQ(c.joins.size(), 1u);
    EXPECT_EQ(c.joins[0].text, QStringLiteral(" abcd-efgh \n")) << "untrimmed";
    EXPECT_TRUE(child<QWidget>(&sheet, "searching")->isVisible());
    EXPECT_FALSE(join->isEnabled());
    EXPECT_TRUE(child<QPushButton>(&sheet, "cancel")->isEnabled());
    shot(&sheet, QStringLiteral("SyncSetupSheet-searching"));

    // Goes through `setupMessage`, so the label shows the message of the error word for word. The
    // offline failure further down gets `nullopt` there and is worded by the relay code.
    c.joins[0].reply(SyncReply<Done>::failure(std::make_exception_ptr(SetupError(invalidCheck))));
    ASSERT_NE(visibleError(&sheet), nullptr);
    EXPECT_EQ(visibleError(&sheet)->text(), invalidCheck);
    EXPECT_EQ(sheet.keyField()->text(), QStringLiteral(" abcd-efgh \n")) << "the text stays for correction";
    EXPECT_TRUE(join->isEnabled());
    EXPECT_FALSE(child<QWidget>(&sheet, "searching")->isVisible());
    shot(&sheet, QStringLiteral("SyncSetupSheet-join-error"));

    // A relay failure reads as the sync relay failure.
    QTest::mouseClick(join, Qt::LeftButton);
    ASSERT_EQ(c.joins.size(), 2u);
    EXPECT_EQ(visibleError(&sheet), nullptr) << "a new search clears the error";
    c.joins[1].reply(SyncReply<Done>::failure(offline()));
    EXPECT_EQ(visibleError(&sheet)->text(), offlineText());

    // "Annuler" during the search stops it: a late success neither closes as accepted nor counts.
    QTest::mouseClick(join, Qt::LeftButton);
    ASSERT_EQ(c.joins.size(), 3u);
    QTest::mouseClick(child<QPushButton>(&sheet, "cancel"), Qt::LeftButton);
    EXPECT_TRUE(c.joins[2].stop.stop_requested());
    EXPECT_FALSE(sheet.isVisible());
    // The sheet is already closed. A success handled now would turn the result into Accepted, and
    // the caller would believe that the join went through.
    c.joins[2].reply(SyncReply<Done>::success({}));
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

TEST(SyncSetupSheet, SuccessfulJoinClosesTheSheet)
{
    Controller c;
    SyncSetupSheet sheet(SyncSetupSheet::Mode::join, c.services());
    sheet.open();
    // Return in the empty field starts nothing; with a key it joins, and adds no line break.
    QTest::keyClick(sheet.keyField()->editor(), Qt::Key_Return);
    EXPECT_TRUE(c.joins.empty());
    // The prefix and the compact key go in together, and the controller must receive both: the
    // sheet doesn't strip or interpret the prefix.
    const QString key = QStringLiteral("KOLSYNC1:") + SyncKeyCode::compactString(secret(3));
    sheet.keyField()->setText(key);
    QTest::keyClick(sheet.keyField()->editor(), Qt::Key_Return);
    ASSERT_EQ(c.joins.size(), 1u);
    EXPECT_EQ(c.joins[0].text, key);
    EXPECT_FALSE(c.joins.back().stop.stop_requested());
    c.joins.back().reply(SyncReply<Done>::success({}));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(SyncChangeKeySheet, IntroductionConfirmationAndReportOfTheChange)
{
    Controller c;
    SyncChangeKeySheet sheet(c.services());
    sheet.open();
    EXPECT_TRUE(c.keys.empty()) << "nothing is made before the user asks";
    shot(&sheet, QStringLiteral("SyncChangeKeySheet-intro"));
    QPushButton* create = child<QPushButton>(&sheet, "createKey");

    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_EQ(c.keys.size(), 1u);
    c.keys[0].reply(SyncReply<SyncKeyMaterial>::failure(offline()));
    EXPECT_EQ(visibleError(&sheet)->text(), offlineText());
    EXPECT_TRUE(create->isEnabled());
    shot(&sheet, QStringLiteral("SyncChangeKeySheet-intro-error"));

    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_EQ(c.keys.size(), 2u);
    // Differs from the set-up sheet, where a retry hides the message at once. Here it goes away
    // only when the change itself starts.
    EXPECT_EQ(visibleError(&sheet)->text(), offlineText()) << "the earlier message stays while the key is made";
    c.keys[1].reply(SyncReply<SyncKeyMaterial>::success(SyncKeyMaterial(secret(4))));
    SyncKeyConfirmStep* step = sheet.confirmStep();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(visibleError(&sheet)->text(), offlineText()) << "and still shows in the confirmation step";
    EXPECT_EQ(step->finishButton()->text(), QStringLiteral("Changer la clé"));
    typeAskedGroup(step, secret(4));

    QTest::mouseClick(step->finishButton(), Qt::LeftButton);
    ASSERT_EQ(c.changes.size(), 1u);
    // The key is recorded as soon as the change is requested, so this holds before the relay has
    // answered.
    EXPECT_EQ(c.changedTo, std::vector<QByteArray>{secret(4)});
    EXPECT_EQ(visibleError(&sheet), nullptr) << "the change clears the error";
    EXPECT_TRUE(sheet.busy());
    EXPECT_TRUE(step->cancelButton()->isEnabled()) << "a relay that hangs must not hold the sheet";
    EXPECT_FALSE(step->finishButton()->isEnabled());
    shot(&sheet, QStringLiteral("SyncChangeKeySheet-changing"));

    // `changes` holds the reply functions themselves, with no stop token beside them, so the
    // element is called directly.
    c.changes[0](SyncReply<int>::failure(std::make_exception_ptr(SetupError(keychainRefused))));
    EXPECT_EQ(visibleError(&sheet)->text(), keychainRefused);
    EXPECT_TRUE(step->finishButton()->isEnabled());
    QTest::mouseClick(step->finishButton(), Qt::LeftButton);
    ASSERT_EQ(c.changes.size(), 2u);
    EXPECT_EQ(c.changedTo.back(), secret(4)) << "the retry uses the same key";
    // The number in the reply is the count of retired files: 12 must come back from `retired()`
    // and open the sentence in the label.
    c.changes[1](SyncReply<int>::success(12));
    EXPECT_EQ(sheet.retired(), 12);
    EXPECT_EQ(child<QLabel>(&sheet, "doneRetired")->text(),
              QStringLiteral("12 anciens fichiers de vos autres appareils ont été retirés de l'ancienne boîte : ces "
                             "appareils ne se synchronisent plus tant que la nouvelle clé n'y est pas saisie."));
    shot(&sheet, QStringLiteral("SyncChangeKeySheet-done"));
    QTest::mouseClick(child<QPushButton>(&sheet, "ok"), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST(SyncChangeKeySheet, AChangeThatRetiresNothingReportsOnlyTheInstruction)
{
    Controller c;
    SyncChangeKeySheet sheet(c.services());
    sheet.open();
    QTest::mouseClick(child<QPushButton>(&sheet, "createKey"), Qt::LeftButton);
    c.keys[0].reply(SyncReply<SyncKeyMaterial>::success(SyncKeyMaterial(secret(5))));
    typeAskedGroup(sheet.confirmStep(), secret(5));
    QTest::mouseClick(sheet.confirmStep()->finishButton(), Qt::LeftButton);
    c.changes[0](SyncReply<int>::success(0));
    // Uses `findChild` directly because `child()` would report the absence as a failure, and
    // absence is what is expected for a count of 0.
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("doneRetired")), nullptr);
    EXPECT_EQ(child<QLabel>(&sheet, "doneInstruction")->text(),
              QStringLiteral("Sur chacun de vos autres appareils : Réglages › Synchronisation › « Saisir une nouvelle clé »."));

    // Cancelling the confirmation leaves the old key in force.
    Controller other;
    // A second controller starts with empty records, so `keys[0]` is this sheet's request and
    // `changedTo` isn't filled by the change made above.
    SyncChangeKeySheet cancelled(other.services());
    cancelled.open();
    QTest::mouseClick(child<QPushButton>(&cancelled, "createKey"), Qt::LeftButton);
    other.keys[0].reply(SyncReply<SyncKeyMaterial>::success(SyncKeyMaterial(secret(6))));
    QTest::mouseClick(cancelled.confirmStep()->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    // Cancelling comes before the finish button is pressed, so `changeKey` must not have been
    // called at all.
    EXPECT_TRUE(other.changedTo.empty());
}

TEST(SyncChangeKeySheet, AChangeTheRelayDoesNotAnswerNeitherHoldsTheSheetNorTheProgram)
{
    // Pairs a way of closing with the name shown when it fails. Each one is run against a new
    // sheet that is waiting for the relay.
    struct Case {
        const char* what;
        std::function<void(SyncChangeKeySheet&)> close;
    };
    const std::vector<Case> cases = {
        {"Annuler", [](SyncChangeKeySheet& s) { QTest::mouseClick(s.confirmStep()->cancelButton(), Qt::LeftButton); }},
        {"Escape", [](SyncChangeKeySheet& s) { QTest::keyClick(&s, Qt::Key_Escape); }},
        // What quitting asks of every window: a window that refuses it stops the program quitting.
        {"a close asked from outside", [](SyncChangeKeySheet& s) { EXPECT_TRUE(s.close()); }},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to each failure in this pass, since the same lines run for all
        // three.
        SCOPED_TRACE(c.what);
        Controller controller;
        SyncChangeKeySheet sheet(controller.services());
        sheet.open();
        QTest::mouseClick(child<QPushButton>(&sheet, "createKey"), Qt::LeftButton);
        controller.keys[0].reply(SyncReply<SyncKeyMaterial>::success(SyncKeyMaterial(secret(7))));
        typeAskedGroup(sheet.confirmStep(), secret(7));
        QTest::mouseClick(sheet.confirmStep()->finishButton(), Qt::LeftButton);
        ASSERT_EQ(controller.changes.size(), 1u);
        // Makes sure the change is under way before closing; on an idle sheet the case would pass
        // without testing anything.
        ASSERT_TRUE(sheet.busy());
        c.close(sheet);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
        // The answer that comes later finds the sheet closed and changes nothing of it.
        controller.changes[0](SyncReply<int>::success(1));
        EXPECT_FALSE(sheet.isVisible());
    }
}

TEST(SyncEnterKeySheet, ValidateNeedsTextAndShowsTheControllersMessage)
{
    Controller c;
    SyncEnterKeySheet sheet(c.services());
    sheet.open();
    QPushButton* apply = child<QPushButton>(&sheet, "apply");
    EXPECT_FALSE(apply->isEnabled());
    sheet.keyField()->setText(QStringLiteral(" \n\t"));
    EXPECT_FALSE(apply->isEnabled());
    shot(&sheet, QStringLiteral("SyncEnterKeySheet"));

    // Not a plausible key, yet it enables the button: the sheet asks only for text that isn't
    // blank and leaves the verdict to `enterNewKey`.
    sheet.keyField()->setText(QStringLiteral("abcd"));
    c.enterError = std::make_exception_ptr(SetupError(invalidCheck));
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(visibleError(&sheet)->text(), invalidCheck);
    EXPECT_TRUE(sheet.isVisible());
    shot(&sheet, QStringLiteral("SyncEnterKeySheet-error"));

    // Any other error shows its own description, not a relay sentence.
    c.enterError = std::make_exception_ptr(Error(QStringLiteral("Dérivation de clé indisponible.")));
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(visibleError(&sheet)->text(), QStringLiteral("Dérivation de clé indisponible."));

    c.enterError = nullptr;
    // A leading space, lower case and spaces between groups make a text that differs from the
    // canonical form, so any tidying by the sheet would show in the comparison.
    const QString typed = QStringLiteral(" ") + SyncKeyCode::groups(secret(7)).join(QLatin1Char(' ')).toLower();
    sheet.keyField()->setText(typed);
    QTest::keyClick(sheet.keyField()->editor(), Qt::Key_Return);
    // Only the third attempt is listed; the two before it threw before the text was recorded.
    EXPECT_EQ(c.entered, std::vector<QString>{typed}) << "handed over unchanged";
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}
