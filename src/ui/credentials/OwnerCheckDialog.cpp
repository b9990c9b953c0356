#include "ui/credentials/OwnerCheckDialog.h"

#include "platform/Continuation.h"
#include "platform/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace kol {

namespace {

// PAM may pause a few seconds after a wrong password: the checks wait on a pool of their own.
QThreadPool& checkPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

OwnerCheckDialog::OwnerCheckDialog(const QString& reason, std::shared_ptr<OwnerPasswordCheck> check, QWidget* parent)
    : QDialog(parent), check_(std::move(check))
{
    setObjectName(QStringLiteral("ownerCheck"));
    setWindowTitle(tr("Authentification"));
    setAccessibleName(tr("Authentification"));
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolIcons::icon(QStringLiteral("lock.shield.fill")).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(headline(reason), this);
    title->setObjectName(QStringLiteral("ownerCheckReason"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* info = new QLabel(tr("Saisissez le mot de passe de votre session (%1) pour continuer.").arg(check_->userName()), this);
    info->setTextFormat(Qt::PlainText);
    info->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(info);
    top->addWidget(icon);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("ownerPassword"));
    field_->setAccessibleName(tr("Mot de passe"));
    field_->setPlaceholderText(tr("Mot de passe"));
    field_->setEchoMode(QLineEdit::Password);
    layout->addWidget(field_);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("ownerCheckError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xFF, 0x3B, 0x30));
    error_->setPalette(red);
    error_->hide();
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Annuler"), this);
    cancel_->setObjectName(QStringLiteral("ownerCheckCancel"));
    cancel_->setAccessibleName(tr("Annuler"));
    cancel_->setAutoDefault(false);
    ok_ = new QPushButton(tr("Autoriser"), this);
    ok_->setObjectName(QStringLiteral("ownerCheckOk"));
    ok_->setAccessibleName(tr("Autoriser"));
    ok_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    layout->addLayout(buttons);

    // Wrapped texts need their height for the width the dialog has.
    setFixedWidth(440);
    fit();

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, &OwnerCheckDialog::submit);
    connect(this, &QDialog::finished, this, [this](int code) { answer(code == QDialog::Accepted); });
    field_->setFocus();
}

OwnerCheckDialog::~OwnerCheckDialog()
{
    field_->clear();
    answer(false);
}

QString OwnerCheckDialog::headline(const QString& reason) { return tr("Kolvenmark veut %1.").arg(reason); }

void OwnerCheckDialog::showError(const QString& text)
{
    error_->setText(text);
    error_->show();
    fit();
}

void OwnerCheckDialog::fit()
{
    const int height = layout()->totalHeightForWidth(width());
    setMinimumHeight(height);
    resize(width(), height);
}

void OwnerCheckDialog::submit()
{
    if (checking_)
        return;
    QString typed = field_->text();
    field_->clear();
    if (typed.isEmpty())
        return;
    auto secret = std::make_shared<SecretText>(typed);
    wipeString(typed);
    checking_ = true;
    ok_->setEnabled(false);
    field_->setEnabled(false);
    showError(tr("Vérification…"));
    std::shared_ptr<OwnerPasswordCheck> check = check_;
    continueOn(this, QtConcurrent::run(&checkPool(), [check, secret] { return check->check(*secret); }),
               [this](OwnerPasswordCheck::Result result) { checked(result); });
}

void OwnerCheckDialog::checked(OwnerPasswordCheck::Result result)
{
    checking_ = false;
    switch (result) {
    case OwnerPasswordCheck::Result::accepted:
        accept();
        return;
    case OwnerPasswordCheck::Result::refused:
        showError(tr("Mot de passe incorrect."));
        ok_->setEnabled(true);
        field_->setEnabled(true);
        field_->setFocus();
        return;
    case OwnerPasswordCheck::Result::unavailable:
        // Retrying would not help: only "Annuler" is left.
        showError(tr("Le mot de passe de la session ne peut pas être vérifié sur ce système ; l'accès est refusé."));
        cancel_->setDefault(true);
        cancel_->setFocus();
        return;
    }
}

void OwnerCheckDialog::answer(bool yes)
{
    if (answered_)
        return;
    answered_ = true;
    Q_EMIT answered(yes);
}

DialogCredentialAccess::DialogCredentialAccess(std::shared_ptr<OwnerPasswordCheck> check) : check_(std::move(check)) {}

void DialogCredentialAccess::authorize(const QString& reason, QWidget* parent, std::function<void(bool)> done)
{
    auto* dialog = new OwnerCheckDialog(reason, check_, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &OwnerCheckDialog::answered, dialog, [done = std::move(done)](bool yes) {
        if (done)
            done(yes);
    });
    dialog->open();
}

} // namespace kol
