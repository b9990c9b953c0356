// The questions of a web page as the user sees them: the certificate and login alerts with their
// texts and buttons, the page's alert and confirm with its text shown as it is, each answered
// through the window's presenter.
#include "ui/web/WebTabs.h"

#include "support/Screenshot.h"
#include "support/Wait.h"
#include "web/BrowserController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// A presenter that shows each dialog, lets the test look at it and pick its answer.
struct ScriptedPresenter {
    // Must be set before a dialog is presented, since calling an empty std::function throws.
    std::function<void(QMessageBox*)> answer;
    QStringList shown;
    // The returned function keeps a pointer to this presenter, which must therefore outlive the
    // asks built from it.
    WebTabs::Present present()
    {
        return [this](QDialog* dialog) {
            // open() returns at once, unlike exec(), so control goes back to the code that asked
            // the question.
            dialog->open();
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_TRUE(box);
            shown.append(box->text());
            // The answer waits for the next turn of the event loop, so the click comes after the
            // presenter has returned. With the box as context, the call is dropped if the box is
            // destroyed first.
            QTimer::singleShot(0, box, [this, box] { answer(box); });
        };
    }
};

QAbstractButton* button(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

QStringList buttonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts.append(b->text());
    // Button order varies with the platform's dialog layout, so the labels are compared sorted.
    texts.sort();
    return texts;
}

} // namespace

TEST(WebTabDialogs, LoginAlertWarnsOverHttpAndReturnsTheTypedLogin)
{
    QWidget anchor;
    anchor.show();
    // The same login is asked over clear text and then over an encrypted connection; only the
    // expected icon differs.
    for (const bool clearText : {true, false}) {
        SCOPED_TRACE(clearText);
        ScriptedPresenter presenter;
        presenter.answer = [clearText](QMessageBox* box) {
            EXPECT_EQ(box->icon(), clearText ? QMessageBox::Warning : QMessageBox::Information);
            EXPECT_EQ(buttonTexts(box), (QStringList{QStringLiteral("Annuler"), QStringLiteral("Se connecter")}));
            auto* user = box->findChild<QLineEdit*>(QStringLiteral("loginUser"));
            auto* password = box->findChild<QLineEdit*>(QStringLiteral("loginPassword"));
            ASSERT_TRUE(user && password);
            EXPECT_EQ(user->placeholderText(), QStringLiteral("Utilisateur"));
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            user->setText(QStringLiteral("ops"));
            password->setText(QStringLiteral("s3cret"));
            if (clearText)
                kol::test::saveScreenshot(box, QStringLiteral("web-login-alert"));
            // The fields are filled before this click, because it ends the dialog and their
            // contents become the answer.
            button(box, QStringLiteral("Se connecter"))->click();
        };
        const BrowserAsks asks = WebTabs::dialogAsks(&anchor, presenter.present());
        // The login comes back as the return value, so this call lasts until the scripted click
        // has been handled.
        const auto login = asks.login(BrowserController::loginQuestion(QStringLiteral("nas"), QStringLiteral("Coffre"), clearText));
        ASSERT_TRUE(login.has_value());
        EXPECT_EQ(login->first, QStringLiteral("ops"));
        EXPECT_EQ(login->second, QStringLiteral("s3cret"));
        EXPECT_EQ(presenter.shown, QStringList{QString::fromUtf8("Connexion à nas")});
    }

    ScriptedPresenter cancelling;
    cancelling.answer = [](QMessageBox* box) { button(box, QStringLiteral("Annuler"))->click(); };
    const BrowserAsks asks = WebTabs::dialogAsks(&anchor, cancelling.present());
    // Cancelling yields no value at all, which differs from a pair of empty strings.
    EXPECT_FALSE(asks.login(BrowserController::loginQuestion(QStringLiteral("nas"), {}, false)).has_value());
}

TEST(WebTabDialogs, CertificateAlertContinuesOnlyOnContinue)
{
    QWidget anchor;
    anchor.show();
    const QString print = QStringLiteral("AB:CD");
    for (const char* choice : {"Continuer", "Annuler"}) {
        ScriptedPresenter presenter;
        presenter.answer = [choice](QMessageBox* box) {
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            // The fingerprint has to close the text, on a line of its own below its label.
            EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("Empreinte SHA-256 :\nAB:CD")));
            if (QString::fromUtf8(choice) == QStringLiteral("Continuer"))
                kol::test::saveScreenshot(box, QStringLiteral("web-certificate-alert"));
            button(box, QString::fromUtf8(choice))->click();
        };
        // Empty means not answered yet, which a plain bool could not tell from a refusal.
        std::optional<bool> answer;
        // The asks object is a temporary that is gone after this statement, so an answer arriving
        // later cannot depend on it. The result comes through the callback, not as a return value.
        WebTabs::dialogAsks(&anchor, presenter.present())
            .certificate(BrowserController::certificateQuestion(QStringLiteral("127.0.0.1"), print),
                         [&answer](bool proceed) { answer = proceed; });
        // Waiting here also keeps the local that the callback writes to alive until it has been
        // called.
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, QString::fromUtf8(choice) == QStringLiteral("Continuer"));
        EXPECT_EQ(presenter.shown, QStringList{QString::fromUtf8("Le certificat de 127.0.0.1 n'est pas approuvé")});
    }
}

TEST(WebTabDialogs, PageTextIsShownAsPlainText)
{
    QWidget anchor;
    anchor.show();
    ScriptedPresenter presenter;
    presenter.answer = [](QMessageBox* box) {
        // QMessageBox has no accessor for this label, so it is found by the object name Qt gives
        // it.
        auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_TRUE(informative);
        // Under Qt's automatic format the tags would be taken as markup and the word shown in
        // bold; as plain text the page's characters appear literally.
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        EXPECT_EQ(informative->text(), QStringLiteral("<b>Supprimer</b> ?"));
        button(box, QStringLiteral("OK"))->click();
    };
    const BrowserAsks asks = WebTabs::dialogAsks(&anchor, presenter.present());
    const BrowserQuestion question = BrowserController::pageQuestion(QUrl(QStringLiteral("http://nas/x")),
                                                                     QStringLiteral("<b>Supprimer</b> ?"));
    // One scripted answer serves both questions, since each offers an OK button; for confirm, OK
    // means true.
    EXPECT_TRUE(asks.confirm(question));
    asks.alert(question);
    EXPECT_EQ(presenter.shown, (QStringList{QStringLiteral("nas"), QStringLiteral("nas")}));
}
