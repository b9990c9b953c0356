// The team alert: whatever the error, one title and one "OK", and never a detail the user is not
// meant to see.
#include "relay/RelayError.h"
#include "team/TeamError.h"
#include "ui/team/TeamAlert.h"

#include "support/Screenshot.h"
#include "support/Wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace kol;

namespace {

// One error to show and the informative text expected for it; the title and the button are the
// same for every case, so they are not stored here.
struct Case {
    const char* name;
    // Hands the error to a callback by base reference instead of returning it, so a TeamError and
    // a bare TeamInviteCodeError fit one table without being sliced to std::exception. The error
    // is a temporary that lives only for that call.
    std::function<void(std::function<void(const std::exception&)>)> raise;
    QString text;
};

} // namespace

TEST(TeamAlert, TitleTextAndSingleButtonForEveryKindOfError)
{
    const QList<Case> cases = {
        {"invalidItemHidesItsDetail",
         [](auto f) { f(TeamError::invalidItem(QStringLiteral("détail secret"))); },
         QStringLiteral("Cet élément n'est pas valable.")},
        {"codeErrorInsideTeamError",
         [](auto f) { f(TeamError::invitationCode(TeamInviteCodeError::Kind::wrongLength)); },
         QStringLiteral("Ce code doit avoir 8 caractères. Copiez-le en entier, ou collez le lien.")},
        {"bareCodeError",
         [](auto f) { f(TeamInviteCodeError(TeamInviteCodeError::Kind::invalidCharacter)); },
         QStringLiteral("Ce code contient un caractère qui n'existe pas. Vérifiez-le.")},
        {"readOnly", [](auto f) { f(TeamError(TeamError::Kind::readOnly)); },
         QStringLiteral("Votre rôle ne permet pas de modifier ce dossier.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.raise([&](const std::exception& error) {
            QMessageBox* box = TeamAlert::make(error);
            EXPECT_EQ(box->text(), QStringLiteral("Coffre d'équipe"));
            EXPECT_EQ(box->informativeText(), c.text);
            // Bites on the first case, whose error carries "détail secret"; the other cases hold
            // no such word.
            EXPECT_FALSE(box->informativeText().contains(QStringLiteral("secret")));
            // Inside the lambda a failed ASSERT leaves only this callback: first() is never
            // reached on an empty list, and the loop goes on to the next case.
            ASSERT_EQ(box->buttons().size(), 1);
            EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("OK"));
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            delete box;
        });
    }
}

TEST(TeamAlert, ShowReturnsOnceTheUserClosesIt)
{
    // Becomes null by itself when the box is destroyed, which is how the end of the test sees the
    // deletion.
    QPointer<QMessageBox> seen;
    bool closedByUser = false;
    // Queued before show() because show() holds this thread until the box closes; the callback
    // runs from the event loop that turns meanwhile.
    QTimer::singleShot(0, [&] {
        test::waitUntil([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                        10000);
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!seen)
            return;
        test::saveScreenshot(seen, QStringLiteral("team-alert"));
        // Set before the click, since the click is what lets show() return.
        closedByUser = true;
        seen->buttons().first()->click();
    });
    TeamAlert::show(TeamError(TeamError::Kind::conflict));
    EXPECT_TRUE(closedByUser);
    // Closed and gone: nothing is left behind on screen.
    EXPECT_TRUE(test::waitUntil([&] { return seen.isNull(); }, 10000));
}
