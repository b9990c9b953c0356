/*
 * Builds the whole step in its constructor and then leaves it to one function, refresh(), to
 * decide what is open. Typing in the field and setBusy() both end there: the normalized input is
 * compared with the group at index_, and the buttons and the progress bar are set from that result
 * and busy_. The widget does no sync work itself. Its two callbacks carry the user's choice to the
 * owner, which answers through setBusy() and setError().
 */
#include "ui/sync/SyncKeyConfirmStep.h"

#include "crypto/SodiumLibrary.h"
#include "crypto/SyncKeyCode.h"
#include "ui/sync/SyncKeyCard.h"
#include "ui/sync/SyncKeyPrinter.h"
#include "ui/sync/SyncSheetParts.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

// The group asked is fixed here and stays the same for the life of the step. refresh() reads
// typed_, finish_, cancel_ and progress_, so it is first called at the very end, when all four
// exist; nothing before that may change the text of the field.
SyncKeyConfirmStep::SyncKeyConfirmStep(SyncKeyMaterial key, Texts texts, std::function<void()> onCancel,
                                       std::function<void()> onFinish, QWidget* parent, std::optional<int> index)
    : QWidget(parent), key_(std::move(key)), index_(index.value_or(drawIndex()))
{
    setObjectName(QStringLiteral("syncKeyConfirmStep"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(SyncSheetParts::title(texts.title, this));
    column->addWidget(SyncSheetParts::text(texts.message, this, QStringLiteral("confirmMessage"), true));
    card_ = new SyncKeyCard(key_.secret(), this);
    column->addWidget(card_);

    auto* actions = new QHBoxLayout;
    SyncKeyPrinter::addButtons(actions, key_.secret(), this);
    actions->addStretch(1);
    column->addLayout(actions);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);

    // The user counts groups from 1 and the code from 0: index_ 0 asks for group 1, index_ 12 for
    // group 13.
    auto* ask = SyncSheetParts::text(
        tr("Pour confirmer que vous l'avez notée, retapez le groupe n° %1 :").arg(index_ + 1), this,
        QStringLiteral("confirmAsk"));
    QFont bold = ask->font();
    bold.setBold(true);
    ask->setFont(bold);
    column->addWidget(ask);

    typed_ = new QLineEdit(this);
    typed_->setObjectName(QStringLiteral("typedGroup"));
    typed_->setPlaceholderText(tr("4 caractères"));
    typed_->setAccessibleName(tr("Groupe n° %1").arg(index_ + 1));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pointSizeF() is negative for a font sized in pixels; 10 then takes its place, which gives 10
    // × 1.15 = 11.5 points.
    mono.setPointSizeF((font().pointSizeF() > 0 ? font().pointSizeF() : 10) * 1.15);
    typed_->setFont(mono);
    typed_->setFixedWidth(140);
    connect(typed_, &QLineEdit::textChanged, this, &SyncKeyConfirmStep::refresh);
    column->addWidget(typed_);

    error_ = SyncSheetParts::errorLine(this, QStringLiteral("confirmError"));
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("confirmBusy"));
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage. The casts are
    // needed because progress_ is kept as a plain QWidget.
    static_cast<QProgressBar*>(progress_)->setRange(0, 0);
    static_cast<QProgressBar*>(progress_)->setTextVisible(false);
    progress_->setFixedSize(48, 10);
    progress_->hide();
    buttons->addWidget(progress_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    cancel_ = SyncSheetParts::cancelButton(this);
    connect(cancel_, &QPushButton::clicked, this, [onCancel] {
        if (onCancel)
            onCancel();
    });
    buttons->addWidget(cancel_);
    finish_ = SyncSheetParts::mainButton(texts.finishTitle, this, QStringLiteral("finish"));
    connect(finish_, &QPushButton::clicked, this, [this, onFinish] {
        // Return reaches the default button even while it is disabled in some styles.
        if (finish_->isEnabled() && onFinish)
            onFinish();
    });
    buttons->addWidget(finish_);
    column->addLayout(buttons);
    refresh();
}

// Upper-casing comes first so that o, i and l are caught by the same three replacements: "ol-i 7"
// becomes "OL-I 7", then "OLI7", then "0117". The length is not checked; an incomplete group
// simply fails the comparison in refresh().
QString SyncKeyConfirmStep::normalize(const QString& text)
{
    QString out;
    const QString upper = text.toUpper();
    out.reserve(upper.size());
    for (const QChar c : upper) {
        if (c.isSpace() || c == QLatin1Char('-'))
            continue;
        out += c;
    }
    out.replace(QLatin1Char('O'), QLatin1Char('0'));
    out.replace(QLatin1Char('I'), QLatin1Char('1'));
    out.replace(QLatin1Char('L'), QLatin1Char('1'));
    return out;
}

int SyncKeyConfirmStep::drawIndex()
{
    // Without libsodium the first word is asked: the check still holds, only its draw is lost.
    const SodiumFunctions* sodium = sodiumLibrary();
    // The bound is exclusive, so the draw gives 0 to 12, each equally likely.
    return sodium ? int(sodium->randombytes_uniform(13)) : 0;
}

// Going through refresh() means that the end of a busy spell opens the finish button only if the
// typed group matches at that moment.
void SyncKeyConfirmStep::setBusy(bool busy)
{
    busy_ = busy;
    refresh();
}

void SyncKeyConfirmStep::setError(const std::optional<QString>& error) { SyncSheetParts::showError(error_, error); }

void SyncKeyConfirmStep::refresh()
{
    const QStringList groups = SyncKeyCode::groups(key_.secret());
    const bool matches = index_ >= 0 && index_ < groups.size() && normalize(typed_->text()) == groups[index_];
    finish_->setEnabled(!busy_ && matches);
    // "Annuler" is never held: a relay that does not answer must not keep the sheet, nor the
    // program, from closing.
    cancel_->setEnabled(true);
    progress_->setVisible(busy_);
}

} // namespace kol
