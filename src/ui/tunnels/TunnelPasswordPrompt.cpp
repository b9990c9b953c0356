#include "ui/tunnels/TunnelPasswordPrompt.h"

#include "tunnels/TunnelCredentials.h"
#include "tunnels/TunnelEditorState.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

TunnelPasswordPrompt::TunnelPasswordPrompt(TunnelCredentials& credentials, TunnelManager& tunnels,
                                           std::function<void(QDialog*)> present, QObject* parent)
    : QObject(parent), credentials_(credentials), tunnels_(tunnels), present_(std::move(present))
{
}

QString TunnelPasswordPrompt::helperURL()
{
    const QString program = QCoreApplication::applicationFilePath();
    const QString folder = program.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(program).absolutePath();
    return folder + QStringLiteral("/kolvenmark-askpass");
}

TunnelLogins TunnelPasswordPrompt::logins(const QString& helper)
{
    TunnelLogins logins;
    logins.helper = helper;
    QPointer<TunnelPasswordPrompt> self(this);
    logins.credential = [self](const Tunnel& tunnel) -> std::optional<TunnelCredentialInfo> {
        if (!self)
            return std::nullopt;
        const auto credential = self->credentials_.credential(tunnel.credentialID);
        if (!credential)
            return std::nullopt;
        TunnelCredentialInfo info;
        info.user = credential->username;
        info.password = self->credentials_.password(credential->id);
        return info;
    };
    logins.ask = [self](const Tunnel& tunnel, const QString& user, std::function<void(std::optional<SecretText>)> answer) {
        if (self)
            self->ask(tunnel, user, std::move(answer));
        else
            answer(std::nullopt);
    };
    logins.cancelAsk = [self](const QUuid& id) {
        if (self)
            self->cancel(id);
    };
    return logins;
}

void TunnelPasswordPrompt::ask(const Tunnel& tunnel, const QString& user,
                               std::function<void(std::optional<SecretText>)> answer)
{
    const QString title = tunnel.name.isEmpty() ? tunnel.summary() : tunnel.name;
    // Shown over the window the user works in, when there is one.
    auto* dialog = new QDialog(QApplication::activeWindow());
    dialog->setObjectName(QStringLiteral("tunnelPasswordPrompt"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Mot de passe du tunnel"));
    auto* layout = new QVBoxLayout(dialog);
    auto* message = new QLabel(tr("Tunnel « %1 »").arg(title), dialog);
    message->setObjectName(QStringLiteral("promptMessage"));
    message->setTextFormat(Qt::PlainText);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto* informative = new QLabel(tr("Aucun mot de passe n'est enregistré pour ce tunnel. Entrez celui de %1 pour le démarrer.")
                                       .arg(user + QLatin1Char('@') + tunnel.sshHost),
                                   dialog);
    informative->setObjectName(QStringLiteral("promptInformative"));
    informative->setTextFormat(Qt::PlainText);
    informative->setWordWrap(true);
    auto* keep = new QCheckBox(tr("Enregistrer dans le coffre (Outils › Mots de passe)"), dialog);
    keep->setObjectName(QStringLiteral("promptKeep"));
    keep->setFixedSize(320, 22);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("promptPassword"));
    field->setEchoMode(QLineEdit::Password);
    field->setAccessibleName(tr("Mot de passe"));
    field->setFixedSize(320, 24);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* start = buttons->addButton(tr("Démarrer"), QDialogButtonBox::AcceptRole);
    start->setObjectName(QStringLiteral("promptStart"));
    start->setDefault(true);
    buttons->addButton(tr("Annuler"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("promptCancel"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(message);
    layout->addWidget(informative);
    layout->addWidget(keep);
    layout->addWidget(field);
    layout->addWidget(buttons);
    field->setFocus();

    // A newer question for the same tunnel takes over; the older one is withdrawn.
    cancel(tunnel.id);
    open_.insert(tunnel.id, dialog);
    const QUuid id = tunnel.id;
    QPointer<TunnelPasswordPrompt> self(this);
    connect(dialog, &QDialog::finished, dialog, [self, dialog, field, keep, tunnel, user, id, answer](int result) {
        const bool withdrawn = !self || self->open_.value(id) != dialog;
        if (self && !withdrawn)
            self->open_.remove(id);
        QString typed = field->text();
        field->clear();
        if (withdrawn || result != QDialog::Accepted || typed.isEmpty()) {
            wipeString(typed);
            answer(std::nullopt);
            return;
        }
        SecretText password(typed);
        wipeString(typed);
        if (keep->isChecked() && self)
            self->remember(password, tunnel, user);
        answer(std::move(password));
    });
    if (present_)
        present_(dialog);
    else
        dialog->open();
}

void TunnelPasswordPrompt::cancel(const QUuid& id)
{
    const QPointer<QDialog> dialog = open_.take(id);
    if (dialog)
        dialog->reject();
}

void TunnelPasswordPrompt::remember(const SecretText& password, const Tunnel& tunnel, const QString& user)
{
    const TunnelCredential credential{QUuid::createUuid(), TunnelEditorState::credentialName(tunnel), user};
    if (!credentials_.add(credential, password)) {
        tunnels_.setLastError(tr("Enregistrement du mot de passe impossible : %1").arg(tr("Trousseau indisponible")));
        return;
    }
    if (auto stored = tunnels_.tunnel(tunnel.id)) {
        stored->credentialID = credential.id;
        tunnels_.upsert(*stored);
    }
}

} // namespace kol
