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
#include <utility>

namespace kol {

TunnelPasswordPrompt::TunnelPasswordPrompt(TunnelCredentials& credentials, TunnelManager& tunnels, QWidget* mainWindow,
                                           std::function<void(QDialog*)> present, QObject* parent)
    : QObject(parent), credentials_(credentials), tunnels_(tunnels), mainWindow_(mainWindow), present_(std::move(present))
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
        TunnelCredentials::PasswordRead read = self->credentials_.readPassword(credential->id);
        info.password = std::move(read.password);
        // The question that follows a password the keyring did not give says why.
        if (read.keyringLocked)
            self->withheld_.insert(tunnel.id, Withheld::locked);
        else if (read.keyringUnreadable)
            self->withheld_.insert(tunnel.id, Withheld::unreadable);
        else
            self->withheld_.remove(tunnel.id);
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
    // Shown over the window the user works in, else over the main window. A modal window on show
    // (the tunnels window) comes first: a question under it could not be answered.
    QWidget* host = QApplication::activeModalWidget();
    if (!host)
        host = QApplication::activeWindow();
    if (!host)
        host = mainWindow_;
    const bool overMainWindow = !host || host == mainWindow_;
    auto* dialog = new QDialog(overMainWindow ? nullptr : host);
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
    const QString login = user + QLatin1Char('@') + tunnel.sshHost;
    QString why = tr("Aucun mot de passe n'est enregistré pour ce tunnel. Entrez celui de %1 pour le démarrer.");
    if (const auto withheld = withheld_.constFind(tunnel.id); withheld != withheld_.cend())
        why = *withheld == Withheld::locked
            ? tr("Le trousseau est verrouillé : le mot de passe enregistré pour ce tunnel ne peut pas être lu. "
                 "Déverrouillez le trousseau, ou entrez celui de %1 pour le démarrer.")
            : tr("Le trousseau n'a pas pu être lu : le mot de passe enregistré pour ce tunnel n'est pas disponible. "
                 "Entrez celui de %1 pour le démarrer.");
    auto* informative = new QLabel(why.arg(login), dialog);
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
    // The question is the password: the choice to keep it comes after it.
    layout->addWidget(field);
    layout->addWidget(keep);
    layout->addWidget(buttons);
    field->setFocus();

    // A newer question for the same tunnel takes over; the older one is withdrawn.
    cancel(tunnel.id);
    open_.insert(tunnel.id, dialog);
    const QUuid id = tunnel.id;
    QPointer<TunnelPasswordPrompt> self(this);
    // Answered once: by the dialog's end, or with nothing when it goes without one.
    auto pending = std::make_shared<std::function<void(std::optional<SecretText>)>>(std::move(answer));
    auto reply = [pending](std::optional<SecretText> value) {
        if (!*pending)
            return;
        const auto once = std::exchange(*pending, nullptr);
        once(std::move(value));
    };
    connect(dialog, &QDialog::finished, dialog, [self, dialog, field, keep, tunnel, user, id, reply](int result) {
        const bool withdrawn = !self || self->open_.value(id) != dialog;
        if (self && !withdrawn)
            self->open_.remove(id);
        QString typed = field->text();
        field->clear();
        if (withdrawn || result != QDialog::Accepted || typed.isEmpty()) {
            wipeString(typed);
            reply(std::nullopt);
            return;
        }
        SecretText password(typed);
        wipeString(typed);
        if (keep->isChecked() && self)
            self->remember(password, tunnel, user);
        reply(std::move(password));
    });
    connect(dialog, &QObject::destroyed, [self, dialog, id, reply] {
        if (self && self->open_.value(id) == dialog)
            self->open_.remove(id);
        reply(std::nullopt);
    });
    if (!overMainWindow) {
        // Over another window (the tunnels window): shown at once, since the main window's
        // presenter shows one dialog at a time and that window is the one on show. The question
        // ends with its window.
        if (auto* window = qobject_cast<QDialog*>(host))
            connect(window, &QDialog::finished, dialog, [self, id] {
                if (self)
                    self->cancel(id);
            });
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
    } else if (present_) {
        present_(dialog);
    } else {
        dialog->open();
    }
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
