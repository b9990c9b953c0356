// The line prompt and the member choice.
#include "ui/sessions/Prompt.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;

namespace {

// Runs `act` on the modal dialog once it is up and active (it has the keyboard then). Checked
// again and again rather than after a pause: a busy machine may take longer than any pause. A
// dialog that never gets there fails the test and is closed, so the prompt returns.
void whenShown(std::function<void(QDialog*)> act)
{
    // The prompt blocks in its own event loop, so this must be called before it opens; the timer
    // then ticks inside that loop. The timer and the clock live on the heap because this function
    // returns long before the first tick.
    auto* poll = new QTimer;
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, act, waited] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        const bool ready = dialog && dialog->isVisible() && QApplication::activeWindow() == dialog;
        if (!ready && waited->elapsed() < 30000)
            return;
        // Stopped before `act`, which may run events itself: another tick would run it twice on
        // the same dialog. Deletion is deferred because this code runs inside the timer's own
        // signal.
        poll->stop();
        poll->deleteLater();
        if (!ready) {
            ADD_FAILURE() << "the prompt never became the active window";
            if (dialog)
                dialog->reject();
            // `act` never gets a null dialog or one without the keyboard.
            return;
        }
        act(dialog);
    });
    poll->start();
}

} // namespace

TEST(Prompt, TrimsOnlyHorizontalSpace)
{
    struct Case {
        const char* text;
        const char* answer; // nullptr: none
    };
    // A no-break space and an em space are trimmed like a plain one, while line breaks at the ends
    // and double spaces inside stay. A line with nothing left gives no answer rather than an empty
    // string.
    const Case cases[] = {
        {"  Prod  ", "Prod"}, {"\tweb 01\t", "web 01"}, {"   ", nullptr}, {"", nullptr},
        {"\u00A0nom\u2003", "nom"}, {"\nnom\n", "\nnom\n"}, {"a  b", "a  b"},
    };
    for (const Case& c : cases) {
        const std::optional<QString> answer = Prompt::trimmedAnswer(QString::fromUtf8(c.text));
        if (!c.answer)
            EXPECT_FALSE(answer.has_value()) << c.text;
        else
            EXPECT_EQ(answer, std::optional<QString>(QString::fromUtf8(c.answer))) << c.text;
    }
}

TEST(Prompt, TextReturnsTheTrimmedLineOnOKOnly)
{
    whenShown([](QDialog* dialog) {
        auto* field = dialog->findChild<QLineEdit*>("promptField");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "Macro 5");
        EXPECT_EQ(field->size(), QSize(260, 24));
        EXPECT_TRUE(field->hasFocus());
        field->setText("  Sauvegarde\t");
        test::saveScreenshot(dialog, "prompt-text");
        dialog->findChild<QPushButton*>("promptOK")->click();
    });
    EXPECT_EQ(Prompt::text(nullptr, "Enregistrer la macro", "Nom de la macro (3 étapes) :", "Macro 5"),
              std::optional<QString>("Sauvegarde"));

    // The field starts with "plein", so the missing answer comes from the cancel and not from an
    // empty line.
    whenShown([](QDialog* dialog) { dialog->findChild<QPushButton*>("promptCancel")->click(); });
    EXPECT_FALSE(Prompt::text(nullptr, "t", "m", "plein").has_value());

    // Return on a blank line ends the prompt too, but with no answer.
    whenShown([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>("promptField")->setText("   ");
        QTest::keyClick(dialog->findChild<QLineEdit*>("promptField"), Qt::Key_Return);
    });
    EXPECT_FALSE(Prompt::text(nullptr, "t", "m", "x").has_value());
}

TEST(Prompt, ChooseHeirFollowsTheChoice)
{
    // Each pair is an id, which is returned, then the name shown.
    const QList<std::pair<QString, QString>> members{{"a", "Alice"}, {"b", "Bruno"}};
    auto explain = [](const QString& name) { return name + " reprendra le dossier."; };
    // With no members the call must return without a dialog: nothing is waiting here to close one.
    EXPECT_FALSE(Prompt::chooseHeir(nullptr, "t", explain, {}, "a", "Partir").has_value());
    // An unknown id falls back to the first row.
    EXPECT_EQ(Prompt::heirRow(members, "inconnu"), 0);
    EXPECT_EQ(Prompt::heirRow(members, "b"), 1);

    whenShown([](QDialog* dialog) {
        auto* message = dialog->findChild<QLabel*>("promptMessage");
        auto* popup = dialog->findChild<QComboBox*>("promptChoice");
        EXPECT_EQ(message->text(), "Alice reprendra le dossier.");
        popup->setCurrentIndex(1);
        EXPECT_EQ(message->text(), "Bruno reprendra le dossier.");
        dialog->findChild<QPushButton*>("promptConfirm")->click();
    });
    // "zz" matches nobody, so the dialog opens on row 0, Alice. Moving to row 1 rewrites the
    // message for Bruno, and confirming returns his id "b", not his name.
    EXPECT_EQ(Prompt::chooseHeir(nullptr, "Quitter le dossier", explain, members, "zz", "Partir"),
              std::optional<QString>("b"));
}
