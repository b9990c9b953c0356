// "Afficher la clé…" through the real owner question (a password check stand-in behind it), the
// sheet that shows the key, and the approval sheet.
#include "credentials/SecretStorage.h"
#include "crypto/SyncKeyCode.h"
#include "platform/Clipboard.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "sync/SyncKeyQR.h"
#include "ui/credentials/OwnerCheckDialog.h"
#include "ui/sync/SyncApprovalSheet.h"
#include "ui/sync/SyncKeyReveal.h"
#include "ui/sync/SyncKeySheets.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Builds the same 32 bytes on each call, so the tests can compare a stored, shown or copied key
// without sharing a variable. Narrowing to char keeps the low byte: i = 18 gives 254, while i = 19
// gives 257 and is stored as 1.
QByteArray secret()
{
    // The array starts with undefined content, so the loop has to write all 32 positions before it
    // is returned.
    QByteArray bytes(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(i * 3 + 200);
    return bytes;
}

// Picks the outcome from the password alone: "bon" is accepted, "panne" stands for a check that
// cannot be made, and other text, the empty one included, is refused. It keeps no state, so one
// instance serves several questions in a row.
class FakeCheck final : public OwnerPasswordCheck {
public:
    Result check(const SecretText& password) override
    {
        if (password.utf8() == "bon")
            return Result::accepted;
        return password.utf8() == "panne" ? Result::unavailable : Result::refused;
    }
    QString userName() const override { return QStringLiteral("alice"); }
};

// Holds what one press of the button needs and records what comes out of it. Members are destroyed
// in reverse order, so the window, with a question still parented to it, goes before the access
// and the secrets.
struct Reveal {
    MemorySecrets secrets;
    DialogCredentialAccess access{std::make_shared<FakeCheck>()};
    QWidget window;
    // Read through a callback at the time of the press, so a test can flip it between two presses.
    bool enabled = true;
    // Both lists grow over successive presses; a test that repeats a press has to clear them or
    // count on the earlier entries.
    std::vector<QByteArray> shown;
    std::vector<QString> failures;

    // Returns while the question is still open: the result reaches the lists later, through
    // callbacks that capture this object, which therefore has to outlive the question.
    void press()
    {
        SyncKeyReveal::reveal(access, secrets, &window,
                              {[this] { return enabled; }, [this](const SyncKeyMaterial& key) { shown.push_back(key.secret()); },
                               [this](const QString& text) { failures.push_back(text); }});
    }
    // Looks the dialog up among the window's children and gives null when no question was asked. A
    // closed dialog not yet deleted would still be found here.
    OwnerCheckDialog* question() { return window.findChild<OwnerCheckDialog*>(); }
    // Answers the owner question and waits until it is gone.
    void answer(const QString& password)
    {
        OwnerCheckDialog* dialog = question();
        // A fatal assertion leaves only this helper; the calling test goes on to its own
        // expectations.
        ASSERT_NE(dialog, nullptr);
        // The guard turns null when the dialog is deleted, so the wait below can test it without
        // touching a dead object.
        QPointer<OwnerCheckDialog> guard(dialog);
        dialog->findChild<QLineEdit*>(QStringLiteral("ownerPassword"))->setText(password);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ownerCheckOk")), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return !guard || !guard->isVisible(); }, 30000));
        // Waiting for the dialog to hide is not enough: one handed to deleteLater() stays a child
        // of the window until this event is delivered, and the next question() could return it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Ends the question by its cancel button. It works on an untouched dialog as well as on one
    // already showing an error.
    void cancel()
    {
        QPointer<OwnerCheckDialog> guard(question());
        ASSERT_TRUE(guard);
        QTest::mouseClick(guard->findChild<QPushButton*>(QStringLiteral("ownerCheckCancel")), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return !guard || !guard->isVisible(); }, 30000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

// One Reveal goes through all the cases in order, so the single key shown after "bon" is also the
// baseline for the failures that follow.
TEST(SyncKeyReveal, KeyShowsOnlyAfterTheOwnerAnsweredAndAMissingKeyIsSaid)
{
    Reveal r;
    r.window.show();
    // The key is stored in its grouped text form, while the callback is later compared with the
    // raw bytes: the round trip through the parser is tested too.
    ASSERT_TRUE(r.secrets.save(SecretText(SyncKeyQR::groupedText(secret())), SyncKeyReveal::account));

    r.press();
    ASSERT_NE(r.question(), nullptr);
    EXPECT_EQ(r.question()->findChild<QLabel*>(QStringLiteral("ownerCheckReason"))->text(),
              QStringLiteral("Kolvenmark veut afficher la clé de synchronisation."));
    test::saveScreenshot(r.question(), QStringLiteral("SyncKeyReveal-question"));
    r.cancel();
    EXPECT_TRUE(r.shown.empty());
    EXPECT_TRUE(r.failures.empty()) << "a refusal says nothing";

    // A password that cannot be checked is a refusal too: only "Annuler" is left.
    r.press();
    // answer() cannot be used here, since it waits for the dialog to go away and this one stays
    // open with its error.
    OwnerCheckDialog* question = r.question();
    ASSERT_NE(question, nullptr);
    question->findChild<QLineEdit*>(QStringLiteral("ownerPassword"))->setText(QStringLiteral("panne"));
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("ownerCheckOk")), Qt::LeftButton);
    auto* said = question->findChild<QLabel*>(QStringLiteral("ownerCheckError"));
    ASSERT_TRUE(test::waitUntil([&] { return said->text().contains(QStringLiteral("ne peut pas être vérifié")); }, 30000));
    r.cancel();
    EXPECT_TRUE(r.shown.empty());
    EXPECT_TRUE(r.failures.empty());

    r.press();
    r.answer(QStringLiteral("bon"));
    // Exactly one entry: the two cancelled questions before it added nothing.
    EXPECT_EQ(r.shown, std::vector<QByteArray>{secret()});
    EXPECT_TRUE(r.failures.empty());

    // Sync switched off meanwhile: no question at all.
    r.enabled = false;
    r.press();
    EXPECT_EQ(r.question(), nullptr);
    r.enabled = true;

    // A key no longer there, or stored in a form that no longer parses.
    for (const char* stored : {static_cast<const char*>(nullptr), "pas une clé"}) {
        SCOPED_TRACE(stored ? stored : "absent");
        // Removing first takes away the key saved at the start for the "absent" pass.
        r.secrets.remove(SyncKeyReveal::account);
        if (stored)
            r.secrets.save(SecretText(QString::fromUtf8(stored)), SyncKeyReveal::account);
        // Emptied so that each pass has to produce its own single message.
        r.failures.clear();
        r.press();
        // The owner is asked even though no usable key is stored; the failure is told only once
        // the answer is yes.
        r.answer(QStringLiteral("bon"));
        EXPECT_EQ(r.failures, std::vector<QString>{QStringLiteral(
                                  "La clé de synchronisation n'est plus dans le trousseau de cet ordinateur.")});
        // Still the one key from the earlier success; a text that does not parse never reaches the
        // callback.
        EXPECT_EQ(r.shown.size(), 1u);
    }
}

TEST(SyncRevealKeySheet, ShowsTheKeyAndStaysOpenAfterCopying)
{
    SyncRevealKeySheet sheet{SyncKeyMaterial(secret())};
    sheet.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.width(), 540);
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("revealMessage"))->text().startsWith(
        QStringLiteral("Gardez-la comme un mot de passe")));
    QPushButton* copy = sheet.findChild<QPushButton*>(QStringLiteral("copyKey"));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Copie la clé (effacée du presse-papiers après 2 minutes)."));
    test::saveScreenshot(&sheet, QStringLiteral("SyncRevealKeySheet"));
    QTest::mouseClick(copy, Qt::LeftButton);
    // The clipboard gets the grouped form, the same text that secret storage holds in the test
    // above.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), SyncKeyQR::groupedText(secret()));
    EXPECT_TRUE(sheet.isVisible());
    // Clears at once instead of waiting out the two minutes the tooltip announces, and leaves no
    // key on the clipboard for later tests.
    SecretClipboard::shared().clearNow();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
}

namespace {

// Ids and types are read as Latin-1 and must stay plain ASCII, while the title is read as UTF-8
// because the tests put accents and « » in it.
SyncPendingApproval held(const char* id, const char* type, const char* title, QStringList reasons)
{
    SyncPendingApproval approval;
    approval.id = QString::fromLatin1(id);
    approval.type = QString::fromLatin1(type);
    approval.title = QString::fromUtf8(title);
    approval.reasons = std::move(reasons);
    return approval;
}

} // namespace

TEST(SyncApprovalSheet, RowsNameTheKindListTheReasonsAndActOnTheirOwnId)
{
    QStringList approved;
    QStringList dismissed;
    const QList<SyncPendingApproval> items = {
        held("A", "session", "Prod « web »", {QStringLiteral("Commande au démarrage retirée."),
                                              QStringLiteral("Transfert d'agent retiré."),
                                              QStringLiteral("Ports ouverts au réseau retirés.")}),
        held("B", "macro", "Redémarrage", {QStringLiteral("Envoi automatique retiré.")}),
        held("C", "tunnel", "Base", {QStringLiteral("Écoute sur toutes les interfaces retirée.")}),
        held("D", "inconnu", "Autre", {}),
    };
    // The callbacks write to lists declared before the sheet, which therefore outlive it.
    SyncApprovalSheet sheet(items, {[&](const QStringList& ids) { approved << ids; },
                                    [&](const QStringList& ids) { dismissed << ids; }});
    sheet.open();
    QCoreApplication::processEvents();

    // "inconnu" is not a known type and is titled "Session", so an unexpected kind still gets a
    // readable row.
    const std::pair<const char*, const char*> titles[] = {
        {"A", "Session : Prod « web »"}, {"B", "Macro : Redémarrage"}, {"C", "Tunnel : Base"}, {"D", "Session : Autre"}};
    for (const auto& [id, title] : titles) {
        SCOPED_TRACE(id);
        QWidget* row = sheet.row(QString::fromLatin1(id));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("approvalTitle"))->text(), QString::fromUtf8(title));
    }
    QStringList reasons;
    for (QLabel* line : sheet.row(QStringLiteral("A"))->findChildren<QLabel*>(QStringLiteral("approvalReason")))
        reasons << line->text();
    // Comparing whole lists checks the order of the reasons as well as their text.
    EXPECT_EQ(reasons, items[0].reasons);
    EXPECT_LE(sheet.findChild<QScrollArea*>(QStringLiteral("approvalList"))->height(), 320);
    test::saveScreenshot(&sheet, QStringLiteral("SyncApprovalSheet"));

    // The button is searched inside its row because the rows use the same object names; a lookup
    // on the sheet could press another row's button.
    QTest::mouseClick(sheet.row(QStringLiteral("B"))->findChild<QPushButton*>(QStringLiteral("approve")), Qt::LeftButton);
    QTest::mouseClick(sheet.row(QStringLiteral("C"))->findChild<QPushButton*>(QStringLiteral("dismiss")), Qt::LeftButton);
    EXPECT_EQ(approved, QStringList{QStringLiteral("B")});
    EXPECT_EQ(dismissed, QStringList{QStringLiteral("C")});
    EXPECT_NE(sheet.row(QStringLiteral("B")), nullptr) << "the row stays until the controller republishes";

    // The new list replaces the old one: B is not in it and loses its row, A is in both and keeps
    // one.
    sheet.setApprovals({items[0], items[3]});
    EXPECT_EQ(sheet.row(QStringLiteral("B")), nullptr);
    EXPECT_NE(sheet.row(QStringLiteral("A")), nullptr);

    sheet.setApprovals({});
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.isVisible()) << "the last item leaving does not close the sheet";
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("approvalEmpty"))->isVisible());
    EXPECT_FALSE(sheet.findChild<QScrollArea*>(QStringLiteral("approvalList"))->isVisible());
    test::saveScreenshot(&sheet, QStringLiteral("SyncApprovalSheet-empty"));
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(SyncApprovalSheet, ManyItemsScrollWithinTheirHeight)
{
    QList<SyncPendingApproval> items;
    // The pointer from constData() lives only until the end of the statement, which is enough
    // because held() copies it into a QString.
    for (int i = 0; i < 30; ++i)
        items << held(QByteArray::number(i).constData(), "session", "Serveur", {QStringLiteral("Commande retirée.")});
    SyncApprovalSheet sheet(items, {});
    sheet.open();
    QCoreApplication::processEvents();
    auto* list = sheet.findChild<QScrollArea*>(QStringLiteral("approvalList"));
    EXPECT_EQ(list->height(), 320);
    // With the list held at exactly 320, taller content is what proves that the rows scroll
    // instead of being squeezed.
    EXPECT_GT(list->widget()->height(), 320);
    EXPECT_LT(sheet.height(), 600) << "the title and the close button stay in place";
    test::saveScreenshot(&sheet, QStringLiteral("SyncApprovalSheet-many"));
}
