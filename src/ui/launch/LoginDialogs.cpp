/*
 * Builds the masked secret question and the certificate warning, and turns the way each one ended
 * into an answer. The two ask functions build a dialog, run it and read it in one blocking call;
 * WindowLoginDialogs instead hands out a dialog not yet shown and reads it later, once it has
 * finished. Both ways share the same construction and reading code. Only the confirming button
 * gives a secret or true; every other ending gives nullopt or false.
 */
#include "ui/launch/LoginDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

namespace kol {

namespace {

QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // With plain text, a name such as "<b>x</b>" appears as typed instead of turning bold.
    label->setTextFormat(Qt::PlainText); // host and user names come from the session
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(text);
    return label;
}

// Window modality blocks only the parent's window, so with no parent there would be nothing to
// block and the whole application is blocked instead. It has to be set before the dialog is shown,
// since Qt does not apply a change to a visible window.
void makeModalOver(QDialog* dialog, QWidget* parent)
{
    dialog->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
}

} // namespace

SecretDialog::SecretDialog(const SecretQuestion& question, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("secretDialog"));
    setWindowTitle(question.message);
    setAccessibleName(question.message);
    makeModalOver(this, parent);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("secretIcon"));
    icon->setAccessibleName(tr("Mot de passe"));
    QIcon symbol = QIcon::fromTheme(QStringLiteral("dialog-password"));
    // A platform without an icon theme gives a null icon, whose pixmap would leave the label
    // empty.
    if (symbol.isNull())
        symbol = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    icon->setPixmap(symbol.pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);

    QLabel* message = plainLabel(question.message, QStringLiteral("secretMessage"), this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    QLabel* informative = plainLabel(question.informative, QStringLiteral("secretInformative"), this);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("secretField"));
    // Only ftpPassword is announced as a password; any other kind is announced as a secret key.
    field_->setAccessibleName(question.kind == SecretQuestion::Kind::ftpPassword ? tr("Mot de passe")
                                                                                 : tr("Clé secrète"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setFixedSize(question.fieldWidth, question.fieldHeight);
    // Asks the input method neither to predict the text nor to keep it in its dictionary.
    field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("secretButtons"));
    QPushButton* confirm = buttons->addButton(SecretQuestion::confirmButton(), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("secretConfirm"));
    confirm->setAccessibleName(SecretQuestion::confirmButton());
    confirm->setDefault(true);
    QPushButton* cancel = buttons->addButton(SecretQuestion::cancelButton(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("secretCancel"));
    cancel->setAccessibleName(SecretQuestion::cancelButton());
    // These connections set the dialog's result, which ask and secretAnswer test. Escape and the
    // window's close button also end in Rejected.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* text = new QVBoxLayout;
    text->addWidget(message);
    text->addWidget(informative);
    text->addSpacing(4);
    text->addWidget(field_);
    text->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // Keeps the dialog at the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The field has the focus so the user types at once; Return confirms.
    field_->setFocus();
}

// The field is a child widget that the base class deletes after this body, so it can still be used
// here. This empties it for dialogs that end without takeSecret, such as a cancelled one.
SecretDialog::~SecretDialog()
{
    field_->clear();
}

// The answer can be taken once: the field is emptied, so a second call gives an empty text.
SecretText SecretDialog::takeSecret()
{
    QString typed = field_->text();
    SecretText secret(typed);
    wipeString(typed);
    field_->clear();
    return secret;
}

std::optional<SecretText> SecretDialog::ask(const SecretQuestion& question, QWidget* parent)
{
    SecretDialog dialog(question, parent);
    // Confirming an empty field still counts as an answer: the caller gets an empty text, whereas
    // nullopt means that the user gave up.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.takeSecret();
}

SecretAsker secretAsker(QWidget* parent)
{
    // The asker can outlive the window. The pointer then becomes null and the dialog opens without
    // a parent, modal for the application.
    QPointer<QWidget> window(parent);
    return [window](const SecretQuestion& question) -> std::optional<SecretText> {
        std::optional<SecretText> answer;
        // Capturing by reference works because both branches below return only after show has run,
        // while answer still exists. The window pointer is also read inside show, hence on the GUI
        // thread.
        auto show = [&] { answer = SecretDialog::ask(question, window.data()); };
        // A blocking queued call to the current thread would deadlock, so the GUI thread calls
        // show directly. A worker sleeps until the user has answered; the GUI thread must not be
        // waiting for that worker meanwhile.
        if (QThread::currentThread() == qApp->thread())
            show();
        else
            QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
        return answer;
    };
}

namespace S3CertificateDialog {

// The box belongs to the parent if there is one; otherwise the caller has to delete it.
QDialog* make(const S3CertificateRequest& request, QWidget* parent)
{
    const S3CertificatePrompt::Texts texts = S3CertificatePrompt::texts(request);
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("certificateDialog"));
    box->setAccessibleName(texts.message);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(texts.message);
    // The message box creates the label for this text on demand, so the loop below has to come
    // after this call or it would miss that label.
    box->setInformativeText(texts.informative);
    // The reason and the host come from the server and the session: never read as markup.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    box->setWindowTitle(texts.message);
    makeModalOver(box, parent);
    QPushButton* refuse = box->addButton(texts.refuseButton, QMessageBox::RejectRole);
    refuse->setObjectName(QStringLiteral("certificateRefuse"));
    refuse->setAccessibleName(texts.refuseButton);
    QPushButton* trust = box->addButton(texts.trustButton, QMessageBox::AcceptRole);
    // trusted() recognises the answer by this object name. If it changed here alone, every answer
    // would read as a refusal.
    trust->setObjectName(QStringLiteral("certificateTrust"));
    trust->setAccessibleName(texts.trustButton);
    // Return and Escape both refuse, and so does closing the window; trusting takes a choice of
    // the other button.
    box->setDefaultButton(refuse);
    box->setEscapeButton(refuse);
    return box;
}

// Reads the clicked button rather than result(), because a message box with custom buttons does
// not report Accepted or Rejected by role. A dialog of another type, or one that ended with no
// button clicked, gives false.
bool trusted(QDialog& finished)
{
    auto* box = qobject_cast<QMessageBox*>(&finished);
    return box && box->clickedButton() && box->clickedButton()->objectName() == QLatin1String("certificateTrust");
}

bool ask(const S3CertificateRequest& request, QWidget* parent)
{
    // The box has to stay alive until trusted() has read its clicked button.
    std::unique_ptr<QDialog> box(make(request, parent));
    box->exec();
    return trusted(*box);
}

} // namespace S3CertificateDialog

QDialog* WindowLoginDialogs::secretDialog(const SecretQuestion& question)
{
    return new SecretDialog(question, window_.data());
}

// Needs the dialog still alive after it finished, so it must not be deleted before this call.
// Calling it twice gives an empty text the second time, as takeSecret empties the field.
std::optional<SecretText> WindowLoginDialogs::secretAnswer(QDialog& finished)
{
    auto* dialog = qobject_cast<SecretDialog*>(&finished);
    if (!dialog || dialog->result() != QDialog::Accepted)
        return std::nullopt;
    return dialog->takeSecret();
}

QDialog* WindowLoginDialogs::certificateDialog(const S3CertificateRequest& request)
{
    return S3CertificateDialog::make(request, window_.data());
}

bool WindowLoginDialogs::trusted(QDialog& finished)
{
    return S3CertificateDialog::trusted(finished);
}

} // namespace kol
