/*
 * Runs the two blocking questions, a line of text and a choice in a list, on dialogs that live on
 * the stack for the length of the call. text() borrows TextPrompt and passes its field through
 * trimmedAnswer(), so a blank answer counts as a cancellation. chooseHeir() builds its own Frame,
 * adds the list and buttons, and returns the id of the chosen row. In both, any result but
 * Accepted gives an empty optional.
 */
#include "ui/sessions/Prompt.h"

#include "model/Text.h"
#include "ui/sessions/TextPrompt.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol::Prompt {

namespace {

// The frame of the member choice: title in bold, explanation, the list, then the buttons.
struct Frame {
    // The dialog is held by value and is the parent of the widgets below, so the raw pointers are
    // valid as long as the Frame and are not deleted by hand.
    QDialog dialog;
    QLabel* message = nullptr;
    QVBoxLayout* layout = nullptr;
    QDialogButtonBox* buttons = nullptr;

    Frame(QWidget* parent, const QString& title, const QString& text) : dialog(parent)
    {
        dialog.setWindowTitle(title);
        // Window modality blocks a parent window; without a parent the whole application is
        // blocked instead.
        dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        layout = new QVBoxLayout(&dialog);
        auto* heading = new QLabel(title, &dialog);
        heading->setTextFormat(Qt::PlainText);
        heading->setObjectName(QStringLiteral("promptTitle"));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        heading->setWordWrap(true);
        layout->addWidget(heading);
        message = new QLabel(text, &dialog);
        message->setObjectName(QStringLiteral("promptMessage"));
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        layout->addWidget(message);
        buttons = new QDialogButtonBox(&dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    }
    // Called once the caller has added its own widgets, so that the buttons come last in the
    // layout.
    void finish()
    {
        layout->addWidget(buttons);
    }
};

} // namespace

std::optional<QString> trimmedAnswer(const QString& text)
{
    const QString trimmed = Text::trimmedWhitespace(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> text(QWidget* parent, const QString& title, const QString& message,
                            const QString& defaultValue)
{
    // The sessions sidebar's line prompt, run here until answered.
    TextPrompt prompt(title, message, defaultValue, parent);
    prompt.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // With the default selected, typing replaces it at once.
    prompt.field()->selectAll();
    if (prompt.exec() != QDialog::Accepted)
        return std::nullopt;
    return trimmedAnswer(prompt.field()->text());
}

// An id that is not in the list gives row 0, and so does an empty list; chooseHeir() has already
// returned in that second case.
int heirRow(const QList<std::pair<QString, QString>>& members, const QString& defaultID)
{
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (members[i].first == defaultID)
            return int(i);
    }
    return 0;
}

std::optional<QString> chooseHeir(QWidget* parent, const QString& title,
                                  const std::function<QString(const QString& name)>& message,
                                  const QList<std::pair<QString, QString>>& members, const QString& defaultID,
                                  const QString& action)
{
    if (members.isEmpty())
        return std::nullopt;
    Frame frame(parent, title, QString());
    auto* popup = new QComboBox(&frame.dialog);
    popup->setObjectName(QStringLiteral("promptChoice"));
    popup->setAccessibleName(title);
    popup->setFixedSize(260, 26);
    for (const auto& member : members)
        popup->addItem(member.second);
    // Capturing locals by reference works because exec() below blocks until the dialog is done.
    // The clamp turns a current index of -1 into row 0, and needs at least one member, which the
    // test at the top ensures.
    auto explain = [&frame, popup, &members, &message] {
        const int row = std::clamp(popup->currentIndex(), 0, int(members.size()) - 1);
        frame.message->setText(message(members[row].second));
    };
    popup->setCurrentIndex(heirRow(members, defaultID));
    // Called by hand because the connection does not exist yet, and because picking row 0, already
    // current after the first addItem(), signals no change.
    explain();
    QObject::connect(popup, &QComboBox::currentIndexChanged, &frame.dialog, explain);
    frame.layout->addWidget(popup);
    QPushButton* confirm = frame.buttons->addButton(action, QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("promptConfirm"));
    // The confirming action is destructive: drawn in the error colour.
    QPalette red = confirm->palette();
    red.setColor(QPalette::ButtonText, QColor(0xC0, 0x39, 0x2B));
    confirm->setPalette(red);
    frame.buttons->addButton(QObject::tr("Annuler"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("promptCancel"));
    frame.finish();
    if (frame.dialog.exec() != QDialog::Accepted || popup->currentIndex() < 0)
        return std::nullopt;
    return members[popup->currentIndex()].first;
}

} // namespace kol::Prompt
