/*
 * Warns that a server's host key has changed, comparing the recorded and the new fingerprint, and
 * makes not connecting the default answer. The constructor builds the whole sheet from the
 * request, including the accept button when canAccept() allows it. Accepting leads through
 * confirm(), which asks a second time, to removeAndReconnect(), which runs the request's removal
 * on a worker thread. A failure is shown in the sheet, which stays open; a success closes it and
 * then calls the request's reconnect function. working_ and confirmation_ prevent a second
 * question or removal from starting while one is under way.
 */
#include "ui/credentials/HostKeyChangeSheet.h"

#include "credentials/HostKeyChangeText.h"
#include "platform/Continuation.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/RoundedPanel.h"

#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace kol {

namespace {

const QColor orange(0xF0, 0x8C, 0x00);
const QColor red(0xD7, 0x26, 0x26);

// A font sized in pixels reports -1 as its point size, which cannot be scaled, so 9 is used
// instead. A 10 pt font gives 9.2.
qreal calloutSize(const QFont& base) { return base.pointSizeF() > 0 ? base.pointSizeF() * 0.92 : 9; }

// Changing WindowText is enough here, since these labels keep the default foreground role.
void setColour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// Derived from the widget's own text colour at 62 % opacity, so it suits both light and dark
// palettes.
QColor secondary(const QWidget* widget)
{
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(0.62);
    return c;
}

QLabel* textLabel(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // session names and paths come from the user's data
    label->setWordWrap(true);
    // Set once from the initial text: code that changes the text later has to update the
    // accessible name too, as removeAndReconnect() does for the error.
    label->setAccessibleName(text);
    return label;
}

QLabel* callout(const QString& text, QWidget* parent, const QString& name)
{
    QLabel* label = textLabel(text, parent, name);
    QFont f = label->font();
    f.setPointSizeF(calloutSize(f));
    label->setFont(f);
    return label;
}

} // namespace

HostKeyChangeSheet::HostKeyChangeSheet(HostKeyChangeRequest request, QWidget* parent)
    : QDialog(parent), request_(std::move(request))
{
    using namespace HostKeyChangeText;
    // Refers to the member, because the parameter of the same origin has already been moved from.
    const HostKeyChange& change = request_.change;
    setObjectName(QStringLiteral("hostKeyChangeSheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title(change));
    setAccessibleName(title(change));
    setFixedWidth(560);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    // Header
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("warningIcon"));
    icon->setAccessibleName(tr("Avertissement"));
    icon->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle.fill"), orange, 30).pixmap(30, 30));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* headerText = new QVBoxLayout;
    headerText->setSpacing(6);
    QLabel* titleLabel = textLabel(title(change), this, QStringLiteral("title"));
    QFont titleFont = titleLabel->font();
    // Same guard against pixel-sized fonts as in calloutSize(): 10 pt becomes 13.5, and 13 is the
    // fallback.
    titleFont.setPointSizeF(titleFont.pointSizeF() > 0 ? titleFont.pointSizeF() * 1.35 : 13);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    headerText->addWidget(titleLabel);
    headerText->addWidget(textLabel(explanation(change), this, QStringLiteral("explanation")));
    header->addLayout(headerText, 1);
    column->addLayout(header);

    // Fingerprints
    // The fingerprints sit on a faint rounded panel.
    auto* box = new RoundedPanel(6, 0.07, this);
    box->setObjectName(QStringLiteral("fingerprints"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(6);
    // Builds one fingerprint row. The object names derive from one base, so "oldFingerprint" names
    // the value and "oldFingerprintLabel" its caption.
    auto addRow = [&](const QString& label, const std::optional<QString>& print, const QString& name) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel* caption = textLabel(label, box, name + QStringLiteral("Label"));
        // No wrapping and a fixed width, so that both values start at the same column and can be
        // compared one above the other.
        caption->setWordWrap(false);
        caption->setFixedWidth(90);
        caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
        setColour(caption, secondary(this));
        row->addWidget(caption, 0, Qt::AlignTop);
        const std::optional<QString> text = fingerprint(print, change.keyType);
        QLabel* value = textLabel(text.value_or(tr("non disponible")), box, name);
        // Joins caption and value so that a screen reader announces them together, for example
        // "Enregistrée : non disponible" when there is no fingerprint.
        value->setAccessibleName(label + QStringLiteral(" : ") + value->text());
        // A real fingerprint is monospaced and selectable, for comparing or copying; the
        // replacement text is merely dimmed.
        if (text) {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPointSizeF(calloutSize(font()));
            value->setFont(mono);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        } else {
            setColour(value, secondary(this));
        }
        row->addWidget(value, 1);
        rows->addLayout(row);
    };
    addRow(tr("Enregistrée"), change.oldFingerprint, QStringLiteral("oldFingerprint"));
    addRow(HostKeyChangeText::nowLabel(), change.newFingerprint, QStringLiteral("newFingerprint"));
    column->addWidget(box);

    QLabel* checked = callout(tr("Kolvenmark a refait la vérification lui-même avec ssh, sans envoyer "
                                 "d'identifiants : ce changement ne repose pas seulement sur le texte affiché dans "
                                 "le terminal."),
                              this, QStringLiteral("checkedNote"));
    setColour(checked, secondary(this));
    column->addWidget(checked);
    QLabel* advice = callout(HostKeyChangeText::advice(), this, QStringLiteral("adviceNote"));
    setColour(advice, secondary(this));
    column->addWidget(advice);

    // File notes
    const QList<Note> notes = fileNotes(change, QDir::homePath());
    if (!notes.isEmpty()) {
        auto* noteColumn = new QVBoxLayout;
        noteColumn->setSpacing(4);
        int index = 0;
        for (const Note& note : notes) {
            // Numbered from zero in list order: fileNote0, fileNote1 and so on.
            QLabel* label = callout(note.text, this, QStringLiteral("fileNote%1").arg(index++));
            switch (note.style) {
            case Note::Style::plain:
                label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                break;
            case Note::Style::secondary:
                setColour(label, secondary(this));
                break;
            case Note::Style::warning:
                setColour(label, orange);
                break;
            }
            noteColumn->addWidget(label);
        }
        column->addLayout(noteColumn);
    }

    // Hidden while empty so that it takes no height; fitHeight() has to run again whenever it is
    // shown or hidden.
    error_ = callout(QString(), this, QStringLiteral("error"));
    setColour(error_, red);
    error_->hide();
    column->addWidget(error_);

    // Buttons
    auto* buttons = new QHBoxLayout;
    // When the change cannot be accepted the button is not created and accept_ stays null, which
    // is why removeAndReconnect() tests it.
    if (canAccept(change)) {
        accept_ = new QPushButton(tr("J'ai réinstallé ce serveur : accepter la nouvelle clé…"), this);
        accept_->setObjectName(QStringLiteral("acceptNewKey"));
        accept_->setAccessibleName(accept_->text());
        // Stops Enter from triggering the acceptance when this button has the focus through
        // auto-default.
        accept_->setAutoDefault(false);
        connect(accept_, &QPushButton::clicked, this, &HostKeyChangeSheet::confirm);
        buttons->addWidget(accept_);
    }
    buttons->addStretch(1);
    auto* stay = new QPushButton(tr("Ne pas se connecter"), this);
    stay->setObjectName(QStringLiteral("dontConnect"));
    stay->setAccessibleName(stay->text());
    // Enter lands on the refusal, and Escape rejects the dialog as well, so a hasty key press does
    // not accept the new key.
    stay->setDefault(true);
    stay->setFocus();
    connect(stay, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(stay);
    column->addLayout(buttons);
    // Last, because the height depends on every widget added above.
    fitHeight();
}

// The width is fixed; the height is what the wrapped texts need at that width, no more.
void HostKeyChangeSheet::fitHeight()
{
    // Recomputes the layout first, as a label just shown, hidden or reworded changes the height.
    // The 560 must match the width set in the constructor.
    layout()->activate();
    setFixedSize(560, layout()->totalHeightForWidth(560));
}

HostKeyChangeSheet::~HostKeyChangeSheet() = default;

void HostKeyChangeSheet::confirm()
{
    // Ignores a click while the question is already open or a removal is running.
    if (working_ || confirmation_)
        return;
    confirmation_ = new QMessageBox(QMessageBox::Warning, HostKeyChangeText::confirmationTitle(),
                                    HostKeyChangeText::confirmationTitle(), QMessageBox::NoButton, this);
    confirmation_->setObjectName(QStringLiteral("confirmRemoval"));
    confirmation_->setWindowModality(Qt::WindowModal);
    confirmation_->setTextFormat(Qt::PlainText);
    confirmation_->setInformativeText(HostKeyChangeText::confirmationMessage(request_.change));
    QPushButton* remove =
        confirmation_->addButton(tr("Retirer l'ancienne clé et se reconnecter"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("removeAndReconnect"));
    QPushButton* cancel = confirmation_->addButton(tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelRemoval"));
    // Both Enter and Escape cancel, so removing the old key takes a deliberate click or moving the
    // focus to that button.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    connect(confirmation_, &QMessageBox::finished, this, [this, remove] {
        const bool chosen = confirmation_->clickedButton() == remove;
        // Deletion is deferred because the box is still emitting its own signal. The pointer is
        // cleared before going on, so that confirm() can ask again after a failed removal.
        confirmation_->deleteLater();
        confirmation_ = nullptr;
        if (chosen)
            removeAndReconnect();
    });
    // Shows the box without a nested event loop and returns at once; the answer arrives in the
    // handler above.
    confirmation_->open();
}

void HostKeyChangeSheet::removeAndReconnect()
{
    if (working_)
        return;
    working_ = true;
    // Removes the message of an earlier attempt and shrinks the sheet back before trying again.
    error_->clear();
    error_->hide();
    fitHeight();
    if (accept_)
        accept_->setEnabled(false);
    // The task gets its own copy of the function, so the worker thread does not touch the sheet,
    // which may be closed meanwhile.
    auto remove = request_.removeOldKey;
    QFuture<std::optional<QString>> removal = QtConcurrent::run([remove]() -> std::optional<QString> {
        // An empty result means success and a text is the failure to show. A missing function is
        // reported as a failure too, since calling an empty std::function would throw.
        return remove ? remove() : std::optional<QString>(QStringLiteral("Kolvenmark ne sait pas quel serveur retirer."));
    });
    // Widgets may be changed only on the GUI thread, so the outcome is handled in this
    // continuation and not inside the task.
    continueOn(this, removal, [this](std::optional<QString> failure) {
        working_ = false;
        if (accept_)
            accept_->setEnabled(true);
        // The accept button is enabled again by now, so the user can retry from the same sheet.
        if (failure) {
            error_->setText(*failure);
            error_->setAccessibleName(*failure);
            error_->show();
            fitHeight();
            return;
        }
        // Copied before accept(), after which the sheet and its request may no longer exist.
        // Reconnecting comes after closing, so that the modal sheet is out of the way.
        const std::function<void()> reconnect = request_.reconnect;
        accept();
        if (reconnect)
            reconnect();
    });
}

} // namespace kol
