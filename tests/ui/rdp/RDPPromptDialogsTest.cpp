// The credential and certificate questions of a remote desktop connection: their texts, the
// field that has the focus, what each way of closing answers, and a question asked from the
// connection thread that is withdrawn when the tab closes.
#include "ui/rdp/RDPPromptDialogs.h"

#include "support/Screenshot.h"
#include "support/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace kol;
using kol::test::waitUntil;

namespace {

// A missing label gives a null string, so a wrong object name shows up as a failed text comparison
// instead of a crash.
QString labelText(QDialog& dialog, const char* name)
{
    auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// Finds a dialog that the test did not create itself, by looking for a visible one among the
// top-level widgets. It takes the first match, so it identifies the right dialog only while a
// single one is open. Null means that none is visible, which the last test uses to see the dialog
// go. Widgets belong to the GUI thread, so call it from there.
QDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

TEST(RDPPromptDialogs, CredentialTextsFollowGatewayAndRetry)
{
    struct Case {
        bool gateway, retry;
        const char *message, *informative;
    };
    // The four rows are every combination of gateway and retry. The texts are UTF-8 bytes, hence
    // fromUtf8 in the comparisons below; fromLatin1 would garble the accents.
    const Case cases[] = {
        {false, false, "Connexion à srv", "Saisissez vos identifiants Windows pour ouvrir la session."},
        {false, true, "Identifiants refusés par srv", "Saisissez de nouveau vos identifiants Windows."},
        {true, false, "Passerelle RD srv",
         "Saisissez les identifiants demandés par la passerelle pour ouvrir la connexion."},
        {true, true, "Identifiants refusés par la passerelle srv",
         "Saisissez de nouveau vos identifiants pour la passerelle."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The question's initializer takes host, user, domain, retry, gateway. Retry comes before
        // gateway there, the reverse of their order in Case, and swapping two bools would still
        // compile.
        std::unique_ptr<QDialog> d(
            RDPPromptDialogs::makeCredentials({QStringLiteral("srv"), {}, {}, c.retry, c.gateway}, nullptr));
        EXPECT_EQ(labelText(*d, "rdpCredentialsMessage"), QString::fromUtf8(c.message));
        EXPECT_EQ(labelText(*d, "rdpCredentialsInformative"), QString::fromUtf8(c.informative));
    }
}

TEST(RDPPromptDialogs, FocusStartsInThePasswordOnlyWhenTheUserIsKnown)
{
    // With a user ("alice") only the password is left to type, so it gets the focus; with a null
    // user name the user field gets it. The domain is prefilled in both rounds and must not
    // influence the choice.
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known);
        std::unique_ptr<QDialog> d(RDPPromptDialogs::makeCredentials(
            {QStringLiteral("srv"), known ? QStringLiteral("alice") : QString(), QStringLiteral("CORP"), false, false},
            nullptr));
        d->show();
        d->activateWindow();
        // The wait also guards the next line, which dereferences focusWidget(): while no field has
        // been given the focus it is null.
        ASSERT_TRUE(waitUntil([&] { return d->focusWidget() != nullptr; }, 5000));
        EXPECT_EQ(d->focusWidget()->objectName(), known ? QStringLiteral("rdpPassword") : QStringLiteral("rdpUser"));
        EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("rdpDomain"))->text(), QStringLiteral("CORP"));
        EXPECT_FALSE(d->findChild<QCheckBox*>(QStringLiteral("rdpRemember"))->isChecked());
        if (known)
            test::saveScreenshot(d.get(), QStringLiteral("rdp-credentials"));
    }
}

TEST(RDPPromptDialogs, ConnectGivesTheFieldsAsTypedAndCancelGivesNothing)
{
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        std::unique_ptr<QDialog> d(
            RDPPromptDialogs::makeCredentials({QStringLiteral("srv"), QStringLiteral("alice"), {}, false, false}, nullptr));
        // The surrounding spaces are deliberate: the answer must carry " bob " untrimmed. This
        // also replaces the prefilled "alice", so the answer has to come from the field and not
        // from the question.
        d->findChild<QLineEdit*>(QStringLiteral("rdpUser"))->setText(QStringLiteral(" bob "));
        d->findChild<QLineEdit*>(QStringLiteral("rdpDomain"))->setText(QStringLiteral("CORP"));
        d->findChild<QLineEdit*>(QStringLiteral("rdpPassword"))->setText(QString::fromUtf8("mot dé passe"));
        d->findChild<QCheckBox*>(QStringLiteral("rdpRemember"))->setChecked(true);
        // The fields are filled identically in both rounds, so only the button decides whether
        // there is an answer. click() works on a dialog that was never shown.
        d->findChild<QPushButton*>(confirm ? QStringLiteral("rdpCredentialsConnect") : QStringLiteral("rdpCredentialsCancel"))
            ->click();
        std::optional<RDPCredentials> answer = RDPPromptDialogs::credentialsAnswer(*d);
        // Must stay an ASSERT: the checks below dereference the optional, which is empty after a
        // cancel.
        ASSERT_EQ(answer.has_value(), confirm);
        if (!confirm)
            continue;
        EXPECT_EQ(answer->username, QStringLiteral(" bob "));
        EXPECT_EQ(answer->domain, QStringLiteral("CORP"));
        EXPECT_EQ(answer->password.toString(), QString::fromUtf8("mot dé passe"));
        EXPECT_TRUE(answer->remember);
    }
}

TEST(RDPPromptDialogs, CertificateChangedAndUnknownDifferInStyleTextsAndFirstButton)
{
    // The last member is the fingerprint known from before. Left as nullopt it makes the server an
    // unknown one; setting it further down turns the same question into a changed certificate.
    RDPCertificateQuestion q{QStringLiteral("srv"), 3389, QStringLiteral("CN=srv"), QStringLiteral("CN=ca"),
                             QStringLiteral("aa:bb"), std::nullopt};
    std::unique_ptr<QDialog> unknown(RDPPromptDialogs::makeCertificate(q, nullptr));
    // box only borrows the dialog owned by the unique_ptr. It is pointed at the second dialog
    // later, while the first one is still alive.
    auto* box = qobject_cast<QMessageBox*>(unknown.get());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), QStringLiteral("Certificat de srv inconnu"));
    EXPECT_EQ(box->informativeText(),
              QString::fromUtf8("Ce serveur n'a jamais été vu. Vérifiez l'empreinte si vous le pouvez.\n\n"
                                "Sujet : CN=srv\nÉmetteur : CN=ca\nEmpreinte : aa:bb"));
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("Faire confiance et mémoriser"));
    unknown->show();
    test::saveScreenshot(unknown.get(), QStringLiteral("rdp-certificate-unknown"));

    q.previousFingerprint = QStringLiteral("cc:dd");
    std::unique_ptr<QDialog> changed(RDPPromptDialogs::makeCertificate(q, nullptr));
    box = qobject_cast<QMessageBox*>(changed.get());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), QString::fromUtf8("Le certificat de srv a changé"));
    // Only the beginning and the end are compared here; the subject, issuer and fingerprint lines
    // between them are compared in full for the unknown certificate above.
    EXPECT_TRUE(box->informativeText().startsWith(QString::fromUtf8(
        "Le serveur présente un autre certificat que lors de la dernière connexion. C'est normal après une "
        "réinstallation ou un renouvellement, mais cela peut aussi être une interception.\n\nSujet : ")));
    EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("\nEmpreinte connue : cc:dd")));
    EXPECT_EQ(box->findChild<QPushButton*>(QStringLiteral("rdpCertificateRemember"))->text(),
              QStringLiteral("Faire confiance au nouveau certificat"));
    changed->show();
    test::saveScreenshot(changed.get(), QStringLiteral("rdp-certificate-changed"));
}

TEST(RDPPromptDialogs, CertificateAnswerOfEachWayOfClosing)
{
    struct Case {
        const char* button;  // none: closed with Escape
        RDPCertificateAnswer answer;
    };
    // Escape has to give the same answer as the cancel button: closing the question without
    // choosing must never accept a certificate.
    const Case cases[] = {{"rdpCertificateRemember", RDPCertificateAnswer::acceptAndRemember},
                          {"rdpCertificateOnce", RDPCertificateAnswer::acceptOnce},
                          {"rdpCertificateCancel", RDPCertificateAnswer::reject},
                          {nullptr, RDPCertificateAnswer::reject}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button ? c.button : "escape");
        std::unique_ptr<QDialog> d(RDPPromptDialogs::makeCertificate(
            {QStringLiteral("srv"), 3389, QStringLiteral("s"), QStringLiteral("i"), QStringLiteral("f"), std::nullopt},
            nullptr));
        d->show();
        if (c.button)
            d->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        else
            QTest::keyClick(d.get(), Qt::Key_Escape);
        EXPECT_EQ(RDPPromptDialogs::certificateAnswer(*d), c.answer);
    }
}

TEST(RDPPromptDialogs, QuestionFromTheConnectionThreadIsAnsweredOrWithdrawn)
{
    // The prompts, the question and the stop sources are declared before the futures that use them
    // by reference. A future from std::async waits for its task when destroyed, and locals are
    // destroyed in reverse order, so the worker cannot outlive what it refers to.
    WindowRDPPrompts prompts(nullptr);
    const RDPCredentialQuestion question{QStringLiteral("srv"), QStringLiteral("alice"), {}, false, false};

    // Answered: the worker gets the fields.
    std::stop_source keep;
    // launch::async is required: a deferred task would start only in get(), on this thread, and
    // wait_for would report deferred and never ready.
    auto answered = std::async(std::launch::async, [&] { return prompts.credentials(keep.get_token(), question); });
    ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }, 10000));
    openDialog()->findChild<QLineEdit*>(QStringLiteral("rdpPassword"))->setText(QStringLiteral("pw"));
    openDialog()->findChild<QPushButton*>(QStringLiteral("rdpCredentialsConnect"))->click();
    // Polls with a zero timeout rather than calling get() at once: get() would block the GUI
    // thread, which the dialog needs in order to finish.
    ASSERT_TRUE(waitUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    std::optional<RDPCredentials> got = answered.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->password.toString(), QStringLiteral("pw"));

    // Withdrawn: the tab closes while the dialog is open; the worker gets "no" and the dialog goes.
    std::stop_source closing;
    auto withdrawn = std::async(std::launch::async, [&] {
        return prompts.certificate(closing.get_token(), {QStringLiteral("srv"), 3389, {}, {}, {}, std::nullopt});
    });
    ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }, 10000));
    // No button is pressed in this half. The stop request alone has to release the worker, and the
    // answer it gets must be a refusal.
    closing.request_stop();
    ASSERT_TRUE(waitUntil([&] { return withdrawn.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    EXPECT_EQ(withdrawn.get(), RDPCertificateAnswer::reject);
    // Waited for separately from the answer, since the worker may get its answer before the GUI
    // thread has removed the dialog.
    EXPECT_TRUE(waitUntil([] { return openDialog() == nullptr; }, 10000));
}
