/*
 * Binds the dialog's widgets to a KeyGenerationForm, which holds the state: input handlers write
 * into the form, and refresh() reads it back to choose the rows, texts, error and button state.
 * create() asks the form for a plan and follows its road. The terminal road closes the sheet first
 * and then hands the command to the host. The background road leaves the sheet open until the
 * store answers, then closes it on success or shows the error. Anything needed after the sheet
 * closes is copied beforehand, since the sheet may be gone by then.
 */
#include "ui/credentials/GenerateKeySheet.h"

#include "ui/credentials/KeyManagerHost.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// Small print: the font is scaled to 85 %, so 10 pt becomes 8.5 pt. The colour comes from a
// palette role rather than a fixed value, so it follows the theme.
QLabel* caption(const QString& text, QWidget* parent, const char* objectName = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    return label;
}

// Sets the role as well as the colour, because a label made by caption() draws with
// PlaceholderText and would ignore a new WindowText colour.
void colour(QLabel* label, const QColor& c)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
    label->setForegroundRole(QPalette::WindowText);
}

} // namespace

// Fills the widgets first, connects their signals next and calls refresh() last, so that no
// handler runs on a half-built sheet.
GenerateKeySheet::GenerateKeySheet(SSHKeyStore& store, KeyManagerHost& host, QObject* context,
                                   std::function<void(std::optional<QString>)> onFinish, QWidget* parent)
    : QDialog(parent), store_(store), host_(host), context_(context), onFinish_(std::move(onFinish)),
      form_(store, host.securityKeyModule())
{
    setObjectName(QStringLiteral("generateKeySheet"));
    setWindowTitle(tr("Générer une clé SSH"));
    setAccessibleName(tr("Générer une clé SSH"));
    // With a parent, the sheet blocks that window and its ancestors; without one there is no
    // window to attach to, so it blocks the whole application.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setFixedWidth(520);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    auto* title = new QLabel(tr("Générer une clé SSH"), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);

    // Kept in a member because refresh() hides whole rows, label included, through the form
    // layout.
    auto* form = formLayout_ = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("keyType"));
    type_->setAccessibleName(tr("Type"));
    // Each item shows a readable label and carries the toString() form as data. The change handler
    // parses the data, so the labels can be reworded without affecting the choice.
    for (KeyGenerationType t : form_.offered())
        type_->addItem(KeyGeneration::label(t), toString(t));
    form->addRow(tr("Type"), type_);
    fileName_ = new QLineEdit(this);
    fileName_->setObjectName(QStringLiteral("keyFileName"));
    fileName_->setAccessibleName(tr("Nom du fichier"));
    fileName_->setPlaceholderText(QStringLiteral("id_ed25519_serveur"));
    form->addRow(tr("Nom du fichier"), fileName_);
    comment_ = new QLineEdit(form_.comment, this);
    comment_->setObjectName(QStringLiteral("keyComment"));
    comment_->setAccessibleName(tr("Commentaire"));
    form->addRow(tr("Commentaire"), comment_);

    // One container for both check boxes and their caption, so that a single setRowVisible() call
    // shows or hides them together.
    securityOptions_ = new QWidget(this);
    auto* security = new QVBoxLayout(securityOptions_);
    security->setContentsMargins(0, 0, 0, 0);
    resident_ = new QCheckBox(tr("Clé résidente (enregistrée aussi dans la clé de sécurité)"), securityOptions_);
    resident_->setObjectName(QStringLiteral("keyResident"));
    requirePIN_ = new QCheckBox(tr("Exiger le code PIN de la clé à chaque utilisation"), securityOptions_);
    requirePIN_->setObjectName(QStringLiteral("keyRequirePIN"));
    security->addWidget(resident_);
    security->addWidget(requirePIN_);
    security->addWidget(caption(tr("La clé de sécurité doit avoir un code PIN configuré ; sinon, la création échoue."), securityOptions_));
    form->addRow(QString(), securityOptions_);

    protection_ = new QWidget(this);
    auto* radios = new QVBoxLayout(protection_);
    radios->setContentsMargins(0, 0, 0, 0);
    withPassphrase_ = new QRadioButton(tr("Avec une phrase secrète (recommandé)"), protection_);
    withPassphrase_->setObjectName(QStringLiteral("withPassphrase"));
    withoutPassphrase_ = new QRadioButton(tr("Sans phrase secrète"), protection_);
    withoutPassphrase_->setObjectName(QStringLiteral("withoutPassphrase"));
    auto* group = new QButtonGroup(protection_);
    group->addButton(withPassphrase_);
    group->addButton(withoutPassphrase_);
    // Checked before its handler is connected, so this does not write to the form: the form's
    // initial protectedByPassphrase has to agree with it.
    withPassphrase_->setChecked(true);
    radios->addWidget(withPassphrase_);
    radios->addWidget(withoutPassphrase_);
    form->addRow(tr("Protection"), protection_);
    layout->addLayout(form);

    securityHelp_ = new QWidget(this);
    auto* help = new QVBoxLayout(securityHelp_);
    help->setContentsMargins(0, 0, 0, 0);
    help->setSpacing(6);
    help->addWidget(caption(tr("Branchez votre clé de sécurité (YubiKey ou autre clé FIDO2) avant de cliquer sur « Créer ». Un terminal "
                               "s'ouvre : touchez la clé quand elle clignote, et saisissez son code PIN si elle en a un."),
                            securityHelp_));
    help->addWidget(caption(tr("Le fichier créé ne sert à rien sans la clé : elle doit être branchée et touchée à chaque connexion. "
                               "Cette option est facultative, vos autres clés ne changent pas."),
                            securityHelp_));
    help->addWidget(caption(tr("Une clé « résidente » est aussi enregistrée dans la clé de sécurité, ce qui permet de la retrouver sur "
                               "un autre ordinateur. À ne cocher que si la clé est protégée par un code PIN : sinon, quiconque la "
                               "trouve pourrait s'en servir."),
                            securityHelp_));
    layout->addWidget(securityHelp_);
    explanation_ = caption({}, this, "keyExplanation");
    layout->addWidget(explanation_);
    layout->addWidget(caption(form_.locationText(), this, "keyLocation"));
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("keyError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    colour(error_, QColor(0xFF, 0x3B, 0x30));
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Annuler"), this);
    cancel->setObjectName(QStringLiteral("keyCancel"));
    // Keeps Enter on "Créer": an auto-default button would take over as the default when it gets
    // the focus.
    cancel->setAutoDefault(false);
    create_ = new QPushButton(tr("Créer"), this);
    create_->setObjectName(QStringLiteral("keyCreate"));
    create_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(create_);
    layout->addLayout(buttons);

    // The form picks the name and the field copies it, before textChanged is connected.
    form_.suggestFreeName();
    fileName_->setText(form_.fileName);

    // Changing the type may also change the form's file name. Copying it into the field fires the
    // textChanged handler, which finds the form already holding that name and so leaves
    // form_.error as setType() left it. The refresh() at the end covers the case where the name
    // stayed the same.
    connect(type_, &QComboBox::currentIndexChanged, this, [this] {
        if (const auto t = fromString<KeyGenerationType>(type_->currentData().toString())) {
            form_.setType(*t);
            if (fileName_->text() != form_.fileName)
                fileName_->setText(form_.fileName);
        }
        refresh();
    });
    connect(fileName_, &QLineEdit::textChanged, this, [this](const QString& t) {
        // A refusal was about the name as it was: another name has not been judged yet.
        if (form_.fileName != t)
            form_.error.reset();
        // Stored after the comparison above, which needs the previous name.
        form_.fileName = t;
        refresh();
    });
    // This handler and the next two skip refresh(), as no row or text depends on these values.
    connect(comment_, &QLineEdit::textChanged, this, [this](const QString& t) { form_.comment = t; });
    connect(resident_, &QCheckBox::toggled, this, [this](bool on) { form_.resident = on; });
    connect(requirePIN_, &QCheckBox::toggled, this, [this](bool on) { form_.requirePIN = on; });
    // The button group makes the two radio buttons exclusive, so this one handler covers both:
    // choosing "Sans phrase secrète" unchecks this button and arrives here with false.
    connect(withPassphrase_, &QRadioButton::toggled, this, [this](bool on) {
        form_.protectedByPassphrase = on;
        refresh();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(create_, &QPushButton::clicked, this, &GenerateKeySheet::create);
    refresh();
}

// Can be called after any change to the form: it writes to no input widget, so it cannot set off
// the handlers again. For a security key it shows the options and help and hides the protection
// choice with its explanation; for other types it does the reverse.
void GenerateKeySheet::refresh()
{
    const bool security = KeyGeneration::isSecurityKey(form_.type());
    formLayout_->setRowVisible(securityOptions_, security);
    formLayout_->setRowVisible(protection_, !security);
    securityHelp_->setVisible(security);
    explanation_->setVisible(!security);
    if (form_.protectedByPassphrase) {
        explanation_->setText(tr("ssh-keygen s'ouvre dans un terminal pour que vous saisissiez la phrase secrète : elle ne passe "
                                 "jamais par Kolvenmark."));
        // Restoring the role is enough: the orange that colour() put into WindowText stays in the
        // palette but is no longer used.
        explanation_->setForegroundRole(QPalette::PlaceholderText);
    } else {
        explanation_->setText(tr("Une clé sans phrase secrète donne accès à vos serveurs à quiconque copie le fichier."));
        colour(explanation_, QColor(0xFF, 0x95, 0x00));
    }
    error_->setVisible(form_.error.has_value());
    error_->setText(form_.error.value_or(QString()));
    create_->setEnabled(form_.canCreate());
    // Hidden rows and changed texts alter the height needed; the width stays at the fixed 520.
    adjustSize();
}

// Checks canCreate() again because the method is public and can be called without going through
// the button.
void GenerateKeySheet::create()
{
    if (!form_.canCreate())
        return;
    const KeyGenerationForm::Plan plan = form_.plan();
    switch (plan.road) {
    // No road to follow: the sheet stays open, and refresh() shows the form's error if there is
    // one.
    case KeyGenerationForm::Road::none:
        refresh();
        return;
    case KeyGenerationForm::Road::terminal: {
        // Copies the callbacks and takes the host reference before accept(), because closing may
        // lead to the sheet's destruction and its members must not be read afterwards. The plan is
        // a local value for the same reason.
        auto onFinish = onFinish_;
        auto beforeTerminal = beforeTerminal_;
        KeyManagerHost& host = host_;
        accept();
        if (beforeTerminal)
            beforeTerminal();
        host.runInTerminal(plan.title, plan.command);
        // The command has merely been handed over at this point, so there is no key path to
        // report.
        if (onFinish)
            onFinish(std::nullopt);
        return;
    }
    case KeyGenerationForm::Road::background:
        break;
    }
    form_.working = true;
    refresh();
    // The answer can arrive after the sheet was destroyed; the guarded pointer is then null and
    // the widget work is skipped, while the copied onFinish can still be called.
    QPointer<GenerateKeySheet> self(this);
    auto onFinish = onFinish_;
    // Not stopped by "Annuler": a key being made is still reported once it exists.
    store_.generateUnprotectedInBackground(form_.type(), plan.fileName, plan.comment, context_ ? context_ : this,
                                           [self, onFinish](std::optional<SSHKeyInfo> key, QString error) {
                                               // A non-empty error means failure: the sheet stays
                                               // open with the message so that the user can change
                                               // something and try again, and onFinish is not
                                               // called.
                                               if (!error.isEmpty()) {
                                                   if (self) {
                                                       self->form_.working = false;
                                                       self->form_.error = error;
                                                       self->refresh();
                                                   }
                                                   return;
                                               }
                                               if (self) {
                                                   self->form_.working = false;
                                                   self->accept();
                                               }
                                               // Runs whether or not the sheet still exists, and
                                               // after accept() if it does. A success without key
                                               // information is passed on as an empty optional.
                                               if (onFinish)
                                                   onFinish(key ? std::optional<QString>(key->path) : std::nullopt);
                                           });
}

} // namespace kol
