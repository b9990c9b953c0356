/*
 * Builds a small modal-style question and hands its text to a callback. ask creates the dialog,
 * connects its end to answer(), then gives it to the host to show; the result arrives later
 * through `done`, not as a return value.
 */
#include "ui/sessions/TextPrompt.h"

#include "model/Text.h"
#include "ui/sessions/SessionsHost.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

TextPrompt::TextPrompt(const QString& title, const QString& message, const QString& defaultValue, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("textPrompt"));
    setWindowTitle(title);
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("promptTitle"));
    // Plain text keeps markup characters in a title or message from being read as formatting.
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("promptMessage"));
    text->setTextFormat(Qt::PlainText);
    field_ = new QLineEdit(defaultValue, this);
    field_->setObjectName(QStringLiteral("promptField"));
    field_->setAccessibleName(message);
    field_->setFixedSize(260, 24);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("promptOK"));
    buttons->addButton(tr("Annuler"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("promptCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addWidget(field_);
    layout->addWidget(buttons);
    field_->setFocus();
}

std::optional<QString> TextPrompt::answer() const
{
    // Closing the window counts as a rejection in QDialog, so it ends here like "Annuler".
    if (result() != QDialog::Accepted)
        return std::nullopt;
    const QString trimmed = Text::trimmedWhitespaceAndNewlines(field_->text());
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The prompt lives on the heap and deletes itself once closed, so the caller holds no pointer to
// it. Whatever `done` captures must still be valid when the user answers.
void TextPrompt::ask(SessionsHost& host, QWidget* parent, const QString& title, const QString& message,
                     const QString& defaultValue, std::function<void(const QString&)> done)
{
    auto* prompt = new TextPrompt(title, message, defaultValue, parent);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    // QDialog sets its result before it emits finished, so answer() sees the right one. Connecting
    // before present means that an early close is not missed either.
    QObject::connect(prompt, &QDialog::finished, prompt, [prompt, done = std::move(done)] {
        if (const auto a = prompt->answer())
            done(*a);
    });
    host.present(prompt);
}

} // namespace kol
