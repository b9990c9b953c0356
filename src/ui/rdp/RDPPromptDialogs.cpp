/*
 * Builds the two questions of a connection as dialogs and turns the ended dialogs back into
 * values. Each question has a function that makes its dialog and one that reads it, and the two
 * halves meet only through object names, so a widget renamed in one must be renamed in the other.
 * WindowRDPPrompts passes both halves to onGuiThread together with the caller's stop token. A
 * missing dialog, a cancelled wait and a dismissed dialog all lead to the refusing answer: no
 * credentials, or a rejected certificate.
 */
#include "ui/rdp/RDPPromptDialogs.h"

#include "app/GuiThreadStep.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kol {

namespace {

// The text doubles as the accessible name, and it can be selected so that a host name can be
// copied from the dialog.
QLabel* plainLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // host names and certificate texts come from outside
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(text);
    return label;
}

// The fields have no label beside them, so the placeholder also has to serve as the accessible
// name. The fixed width matches the container that makeCredentials puts them in.
QLineEdit* field(const QString& name, const QString& placeholder, const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(placeholder);
    edit->setFixedWidth(300);
    return edit;
}

// With a parent only its window is blocked and other windows stay usable; without one there is no
// window to block, so the whole application is. Call it before the dialog is shown, as Qt does not
// apply a change of modality to a visible window.
void modalOver(QDialog* dialog, QWidget* parent)
{
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
}

} // namespace

namespace RDPPromptDialogs {

// The two flags of the question choose among four texts. For example gateway true, retry false and
// host "gw1" give the title "Passerelle RD gw1".
QDialog* makeCredentials(const RDPCredentialQuestion& q, QWidget* parent)
{
    QString message, informative;
    // The case with both flags has to come first: the two branches after it would each match as
    // well and tell only half of what happened.
    if (q.gateway && q.retry) {
        message = QObject::tr("Identifiants refusés par la passerelle ") + q.host;
        informative = QObject::tr("Saisissez de nouveau vos identifiants pour la passerelle.");
    } else if (q.gateway) {
        message = QObject::tr("Passerelle RD ") + q.host;
        informative = QObject::tr("Saisissez les identifiants demandés par la passerelle pour ouvrir la connexion.");
    } else if (q.retry) {
        message = QObject::tr("Identifiants refusés par ") + q.host;
        informative = QObject::tr("Saisissez de nouveau vos identifiants Windows.");
    } else {
        message = QObject::tr("Connexion à ") + q.host;
        informative = QObject::tr("Saisissez vos identifiants Windows pour ouvrir la session.");
    }

    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("rdpCredentialsDialog"));
    dialog->setWindowTitle(message);
    dialog->setAccessibleName(message);
    modalOver(dialog, parent);

    auto* icon = new QLabel(dialog);
    icon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    QLabel* title = plainLabel(message, QStringLiteral("rdpCredentialsMessage"), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    QLabel* detail = plainLabel(informative, QStringLiteral("rdpCredentialsInformative"), dialog);

    QLineEdit* user = field(QStringLiteral("rdpUser"), QObject::tr("Utilisateur"), q.username, dialog);
    QLineEdit* domain = field(QStringLiteral("rdpDomain"), QObject::tr("Domaine (facultatif)"), q.domain, dialog);
    // The user and domain are filled in from the question, but the password starts empty, on a
    // retry too.
    QLineEdit* password = field(QStringLiteral("rdpPassword"), QObject::tr("Mot de passe"), QString(), dialog);
    password->setEchoMode(QLineEdit::Password);
    // Asks input methods not to show, store or predict what is typed here.
    password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    auto* remember = new QCheckBox(QObject::tr("Mémoriser le mot de passe dans le trousseau"), dialog);
    remember->setObjectName(QStringLiteral("rdpRemember"));

    auto* fields = new QWidget(dialog);
    // Four rows with three gaps of 8 share the 120 pixels: 120 - 24 leaves 24 for each row.
    // Another field needs a greater height.
    fields->setFixedSize(300, 120);
    auto* stack = new QVBoxLayout(fields);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->setAlignment(Qt::AlignLeft);
    // The casts give the list a single element type, without which the loop over different widget
    // classes would not compile.
    for (QWidget* w : {static_cast<QWidget*>(user), static_cast<QWidget*>(domain), static_cast<QWidget*>(password),
                       static_cast<QWidget*>(remember)})
        stack->addWidget(w);

    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* connect = buttons->addButton(QObject::tr("Se connecter"), QDialogButtonBox::AcceptRole);
    connect->setObjectName(QStringLiteral("rdpCredentialsConnect"));
    connect->setDefault(true);
    QPushButton* cancel = buttons->addButton(QObject::tr("Annuler"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("rdpCredentialsCancel"));
    // These two connections set the dialog's result, which credentialsAnswer checks before it
    // reads a field.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    auto* text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(detail);
    text->addSpacing(4);
    text->addWidget(fields);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The dialog keeps to the size its layout asks for and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // With the user known only the password is left to type.
    (q.username.isEmpty() ? user : password)->setFocus();
    return dialog;
}

// Gives an answer only for an accepted dialog. Empty fields are passed on as empty strings.
std::optional<RDPCredentials> credentialsAnswer(QDialog& finished)
{
    if (finished.result() != QDialog::Accepted)
        return std::nullopt;
    auto* user = finished.findChild<QLineEdit*>(QStringLiteral("rdpUser"));
    auto* domain = finished.findChild<QLineEdit*>(QStringLiteral("rdpDomain"));
    auto* password = finished.findChild<QLineEdit*>(QStringLiteral("rdpPassword"));
    auto* remember = finished.findChild<QCheckBox*>(QStringLiteral("rdpRemember"));
    // A dialog lacking one of the named widgets counts as unanswered, so a partly filled answer is
    // not returned.
    if (!user || !domain || !password || !remember)
        return std::nullopt;
    RDPCredentials answer;
    answer.username = user->text();
    QString typed = password->text();
    // The secret has to be built before wipeString runs on the same string. Clearing the field
    // afterwards empties what the ended dialog still displays.
    answer.password = SecretText(typed);
    wipeString(typed);
    password->clear();
    answer.domain = domain->text();
    answer.remember = remember->isChecked();
    return answer;
}

// A previous fingerprint is what tells a changed certificate from an unknown one; it decides the
// texts, the icon and the label of the remembering button.
QDialog* makeCertificate(const RDPCertificateQuestion& q, QWidget* parent)
{
    const bool changed = q.previousFingerprint.has_value();
    QString details = QObject::tr("Sujet : ") + q.subject + u'\n' + QObject::tr("Émetteur : ") + q.issuer + u'\n'
                      + QObject::tr("Empreinte : ") + q.fingerprint;
    QString message, informative, trust;
    if (changed) {
        // Puts the known fingerprint right below the new one for comparison: a changed certificate
        // shows four lines of details, an unknown one three. The optional may be dereferenced only
        // in this branch.
        details += u'\n' + QObject::tr("Empreinte connue : ") + *q.previousFingerprint;
        message = QObject::tr("Le certificat de ") + q.host + QObject::tr(" a changé");
        informative = QObject::tr("Le serveur présente un autre certificat que lors de la dernière connexion. ")
                      + QObject::tr("C'est normal après une réinstallation ou un renouvellement, mais cela peut "
                                    "aussi être une interception.");
        trust = QObject::tr("Faire confiance au nouveau certificat");
    } else {
        message = QObject::tr("Certificat de ") + q.host + QObject::tr(" inconnu");
        informative = QObject::tr("Ce serveur n'a jamais été vu. Vérifiez l'empreinte si vous le pouvez.");
        trust = QObject::tr("Faire confiance et mémoriser");
    }
    informative += QStringLiteral("\n\n") + details;

    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("rdpCertificateDialog"));
    box->setIcon(changed ? QMessageBox::Critical : QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(message);
    box->setAccessibleName(message);
    box->setText(message);
    box->setInformativeText(informative);
    // Has to run after the informative text is set, because the message box makes the label for it
    // only then. A label missed here could render markup in a certificate's subject as rich text.
    for (QLabel* label : box->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    modalOver(box, parent);
    // This button and the next share the accept role, so neither the role nor the dialog's result
    // tells them apart; certificateAnswer goes by their object names.
    QPushButton* remember = box->addButton(trust, QMessageBox::AcceptRole);
    remember->setObjectName(QStringLiteral("rdpCertificateRemember"));
    QPushButton* once = box->addButton(QObject::tr("Cette fois seulement"), QMessageBox::AcceptRole);
    once->setObjectName(QStringLiteral("rdpCertificateOnce"));
    QPushButton* cancel = box->addButton(QObject::tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("rdpCertificateCancel"));
    box->setDefaultButton(remember);
    // Escape and closing the window then count as a click on this button, which certificateAnswer
    // reads as a rejection.
    box->setEscapeButton(cancel);
    return box;
}

RDPCertificateAnswer certificateAnswer(QDialog& finished)
{
    auto* box = qobject_cast<QMessageBox*>(&finished);
    const QAbstractButton* clicked = box ? box->clickedButton() : nullptr;
    // Null when the dialog is not a message box, or when it ended without a click on a button.
    if (!clicked)
        return RDPCertificateAnswer::reject;
    if (clicked->objectName() == QLatin1String("rdpCertificateRemember"))
        return RDPCertificateAnswer::acceptAndRemember;
    if (clicked->objectName() == QLatin1String("rdpCertificateOnce"))
        return RDPCertificateAnswer::acceptOnce;
    // Reached with the cancel button, and with a button of any other name: only the two names
    // above accept.
    return RDPCertificateAnswer::reject;
}

} // namespace RDPPromptDialogs

std::optional<RDPCredentials> WindowRDPPrompts::credentials(std::stop_token stop, const RDPCredentialQuestion& question)
{
    // The window may be destroyed before the dialog is made. The pointer then reads null, and the
    // dialog is made without a parent and blocks the whole application.
    QPointer<QWidget> window = window_;
    try {
        return onGuiThread<std::optional<RDPCredentials>>(
            stop, [window, question] { return RDPPromptDialogs::makeCredentials(question, window.data()); },
            [](QDialog* finished) -> std::optional<RDPCredentials> {
                return finished ? RDPPromptDialogs::credentialsAnswer(*finished) : std::nullopt;
            });
    } catch (const Cancelled&) {
        // For the caller a cancelled wait looks the same as a dialog the user dismissed.
        return std::nullopt;
    }
}

// Works as credentials() does, but the refusing value is a rejection, so no certificate is
// accepted without an answer from the user.
RDPCertificateAnswer WindowRDPPrompts::certificate(std::stop_token stop, const RDPCertificateQuestion& question)
{
    QPointer<QWidget> window = window_;
    try {
        return onGuiThread<RDPCertificateAnswer>(
            stop, [window, question] { return RDPPromptDialogs::makeCertificate(question, window.data()); },
            [](QDialog* finished) {
                return finished ? RDPPromptDialogs::certificateAnswer(*finished) : RDPCertificateAnswer::reject;
            });
    } catch (const Cancelled&) {
        return RDPCertificateAnswer::reject;
    }
}

} // namespace kol
