// The masked secret dialog and the certificate question, driven as a user would, with screenshots.
#include "files/SFTPError.h"
#include "support/Screenshot.h"
#include "ui/launch/LoginDialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace kol;

namespace {

// Runs `act` on the dialog once it is shown, from inside its own event loop: a timer looks for
// it without running a loop of its own, so it never sits under the dialog's loop.
void whenShown(const QString& name, std::function<void(QDialog*)> act)
{
    // Both objects live on the heap because this function returns long before the dialog opens.
    // The lambda copies the two pointers and frees what they point to on the tick that ends the
    // search.
    auto* timer = new QTimer;
    auto* deadline = new QDeadlineTimer(30000);
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, name, act] {
        QDialog* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == name && widget->isVisible())
                found = qobject_cast<QDialog*>(widget);
        // A tick that finds nothing simply waits for the next one. Once the 30 seconds are over it
        // falls through with a null pointer, so a dialog that did not show becomes a failed
        // assertion instead of an endless poll.
        if (found == nullptr && !deadline->hasExpired())
            return;
        // The timer has to stop before the action runs: the action may process events, and another
        // tick would then act on the same dialog twice. The timer is inside its own signal here,
        // hence deleteLater rather than delete.
        timer->stop();
        timer->deleteLater();
        delete deadline;
        // The assertion returns from the lambda alone, which is enough to keep a null dialog from
        // reaching the action.
        ASSERT_NE(found, nullptr) << name.toStdString();
        act(found);
    });
    timer->start(10);
}

// A visible owner for the dialogs. Tests declare it before the login objects that are handed its
// address, so it is destroyed after them.
struct Window {
    QWidget widget;
    Window()
    {
        widget.setObjectName(QStringLiteral("owner"));
        widget.resize(640, 400);
        widget.show();
    }
};

} // namespace

TEST(LoginDialogsTest, FTPPasswordTypedAndConfirmedWithReturn)
{
    Window window;
    // The host name contains markup. A label that interpreted rich text would swallow the tags, so
    // the checks below demand plain text and the literal string.
    FTPLogin login(QStringLiteral("ftp.<b>lan</b>"), 21, QStringLiteral("alice"), std::nullopt, false,
                   secretAsker(&window.widget));
    // This must be armed before credentials() is called, since that call does not return until the
    // dialog has been answered. The action therefore runs while the line further down is still
    // waiting.
    whenShown(QStringLiteral("secretDialog"), [&](QDialog* dialog) {
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("secretField"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field->size(), QSize(260, 24));
        // The field already has the focus, so a user can type without clicking first.
        EXPECT_EQ(dialog->focusWidget(), field);
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("secretMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        EXPECT_EQ(message->text(), QStringLiteral("Connexion FTP à ftp.<b>lan</b>"));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("secretInformative"))->text(),
                  QStringLiteral("Mot de passe de alice"));
        // The spaces at both ends belong to the password: trimming anywhere on the way would make
        // the comparison after the dialog fail.
        QTest::keyClicks(field, QStringLiteral(" mot de passe "));
        test::saveScreenshot(dialog, QStringLiteral("login-ftp-password"));
        // Return is sent to the field itself, so the keyboard alone has to accept the answer.
        QTest::keyClick(field, Qt::Key_Return);
    });
    EXPECT_EQ(login.credentials().password.toString(), QStringLiteral(" mot de passe "));
    // Asked once: the second connection reuses it without a dialog.
    EXPECT_EQ(login.credentials().password.toString(), QStringLiteral(" mot de passe "));
}

TEST(LoginDialogsTest, CancelledS3SecretFailsTheConnection)
{
    Window window;
    S3Login login(QStringLiteral("minio.lan"), QStringLiteral("AKIAEXAMPLE"), std::nullopt, secretAsker(&window.widget));
    whenShown(QStringLiteral("secretDialog"), [&](QDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("secretField"));
        EXPECT_EQ(field->size(), QSize(300, 24));
        // Text is typed before cancelling so that the test can tell a discarded answer from one
        // that was never given.
        QTest::keyClicks(field, QStringLiteral("abc"));
        test::saveScreenshot(dialog, QStringLiteral("login-s3-secret"));
        dialog->findChild<QPushButton*>(QStringLiteral("secretCancel"))->click();
    });
    // Cancelling reaches the caller as an exception, not as an empty secret, and the "abc" already
    // typed must not count as a secret held by the login.
    EXPECT_THROW(login.credentials(), SFTPError);
    EXPECT_FALSE(login.hasSecret());
}

// A connector working on another thread still gets the dialog, shown by the GUI thread.
TEST(LoginDialogsTest, AskedFromWorkerThread)
{
    Window window;
    FTPLogin login(QStringLiteral("ftp.lan"), 21, QStringLiteral("bob"), std::nullopt, true, secretAsker(&window.widget));
    QString received;
    std::atomic<bool> done{false};
    // The worker stores the text first and raises the flag second, so a raised flag means the
    // answer is complete.
    std::thread worker([&] {
        received = login.credentials().password.toString();
        done = true;
    });
    // The dialog runs its own loop inside this one: answer it from there.
    whenShown(QStringLiteral("secretDialog"), [](QDialog* dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("secretField")), QStringLiteral("w0rker"));
        dialog->findChild<QPushButton*>(QStringLiteral("secretConfirm"))->click();
    });
    QDeadlineTimer deadline(30000);
    // This thread has to keep handling events while the worker waits. Joining straight away would
    // leave the dialog unshown and both threads waiting for each other.
    while (!done && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The string is not atomic, so it is read after the join, when the worker can no longer write
    // it.
    worker.join();
    EXPECT_EQ(received, QStringLiteral("w0rker"));
}

TEST(LoginDialogsTest, CertificateTrustedOnlyByItsButton)
{
    Window window;
    S3CertificateRequest untrusted{QStringLiteral("nas.lan"), 9000,
                                   QStringLiteral("3F:A1:09:7C:52:E8:4B:D0:11:9E:6A:C3:F2:08:77:5D:"
                                                  "B4:2C:9A:E1:60:3D:8F:45:C7:1B:02:D9:6E:A8:34:F0"),
                                   std::nullopt, QStringLiteral("<i>certificat auto-signé</i>")};
    // The presented fingerprint stays the same; the presence of a previous one is what turns the
    // unknown certificate into a changed one.
    S3CertificateRequest changed = untrusted;
    changed.previous = QStringLiteral("0B:7E:C4:21:98:5A:F3:6D:E0:12:47:BC:89:3F:D5:A6:"
                                      "71:0C:E2:58:9B:34:CF:80:16:4D:A9:E7:25:6B:D3:08");
    struct Case {
        S3CertificateRequest request;
        QString screenshot;
        QString press; // a button's object name, or empty for Return
        bool trusted;
    };
    // Return on an unknown certificate must give false, and so must the refuse button on a changed
    // one. The trust button gives true in both situations.
    const std::vector<Case> cases = {
        {untrusted, QStringLiteral("login-s3-certificate-unknown"), QString(), false},
        {untrusted, QString(), QStringLiteral("certificateTrust"), true},
        {changed, QStringLiteral("login-s3-certificate-changed"), QStringLiteral("certificateRefuse"), false},
        {changed, QString(), QStringLiteral("certificateTrust"), true},
    };
    for (const Case& c : cases) {
        whenShown(QStringLiteral("certificateDialog"), [&](QDialog* dialog) {
            // The expected wording comes from the prompt's own function, so rewording it does not
            // break this test. What is checked is that some label shows it, with the markup in the
            // error left as plain text.
            const auto texts = S3CertificatePrompt::texts(c.request);
            bool informativeShown = false;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->text() == texts.informative) {
                    informativeShown = true;
                    EXPECT_EQ(label->textFormat(), Qt::PlainText);
                }
            }
            EXPECT_TRUE(informativeShown);
            if (!c.screenshot.isEmpty())
                test::saveScreenshot(dialog, c.screenshot);
            // Return goes to the dialog as a whole, which exercises its default answer rather than
            // a chosen button.
            if (c.press.isEmpty())
                QTest::keyClick(dialog, Qt::Key_Return);
            else
                dialog->findChild<QPushButton*>(c.press)->click();
        });
        // The call blocks until the dialog closes, so the action's references to this iteration's
        // case stay valid while it runs.
        EXPECT_EQ(S3CertificateDialog::ask(c.request, &window.widget), c.trusted) << c.press.toStdString();
    }
}

TEST(LoginDialogsTest, WindowDialogsOpenWithoutWaitingAndReadTheirAnswerOnceFinished)
{
    Window window;
    WindowLoginDialogs dialogs(&window.widget);
    struct Case {
        const char* press; // the button's object name
        std::optional<QString> secret;
    };
    for (const Case& c : {Case{"secretConfirm", QStringLiteral("mot de passe")}, Case{"secretCancel", std::nullopt}}) {
        SCOPED_TRACE(c.press);
        // The dialog has a parent, yet the test owns it. Deleting it at the end of the iteration
        // also detaches it from the window, so the window does not delete it again.
        std::unique_ptr<QDialog> dialog(dialogs.secretDialog(SecretQuestion::ftpPassword("ftp.lan", "alice")));
        EXPECT_EQ(dialog->parentWidget(), &window.widget);
        dialog->open(); // returns at once
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("secretField")), QStringLiteral("mot de passe"));
        dialog->findChild<QPushButton*>(QString::fromUtf8(c.press))->click();
        // Answering hides the dialog but leaves the object alive, which is what lets the answer be
        // read from it afterwards.
        EXPECT_FALSE(dialog->isVisible());
        const std::optional<SecretText> answer = dialogs.secretAnswer(*dialog);
        // The same text is typed in both cases, so a cancelled dialog has to yield no value at
        // all, even though its field was filled.
        EXPECT_EQ(answer ? std::optional<QString>(answer->copy().toString()) : std::nullopt, c.secret);
    }
    S3CertificateRequest request{QStringLiteral("minio.lan"), 9000, QStringLiteral("AB:CD"), std::nullopt,
                                 QStringLiteral("auto-signé")};
    for (const char* press : {"certificateTrust", "certificateRefuse"}) {
        SCOPED_TRACE(press);
        std::unique_ptr<QDialog> dialog(dialogs.certificateDialog(request));
        dialog->open();
        ASSERT_TRUE(dialog->isVisible());
        dialog->findChild<QPushButton*>(QString::fromUtf8(press))->click();
        // The expected value is computed from the button's name: true for certificateTrust, false
        // for certificateRefuse.
        EXPECT_EQ(dialogs.trusted(*dialog), QString::fromUtf8(press) == "certificateTrust");
    }
}
