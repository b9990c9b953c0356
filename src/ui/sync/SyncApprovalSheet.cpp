/*
 * Shows one panel per received item awaiting a decision, with its reasons, the values concerned
 * and two buttons. A press only calls the matching action with the item's id; the sheet does not
 * change its own list. The owner is expected to call setApprovals with the new list, which
 * rebuilds every row and switches between the scrolling list and the empty message. Rows are found
 * again by an object name made from the item's id.
 */
#include "ui/sync/SyncApprovalSheet.h"

#include "platform/SymbolIcons.h"
#include "ui/brand/RoundedPanel.h"
#include "ui/sync/SyncSettingsFormat.h"
#include "ui/sync/SyncSheetParts.h"

#include <QHBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kol {

// Lays out the fixed parts once, with the list and the empty message both in the column, then lets
// setApprovals fill the list and choose which of the two is visible.
SyncApprovalSheet::SyncApprovalSheet(QList<SyncPendingApproval> approvals, Actions actions, QWidget* parent)
    : QDialog(parent), actions_(std::move(actions))
{
    setObjectName(QStringLiteral("syncApprovalSheet"));
    setWindowTitle(tr("Éléments reçus qui demandent votre accord"));
    QVBoxLayout* column = SyncSheetParts::frame(this, 540, 20, 12);
    QLabel* headline = SyncSheetParts::text(tr("Éléments reçus qui demandent votre accord"), this,
                                            QStringLiteral("sheetTitle"));
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    column->addWidget(headline);
    QLabel* explanation = SyncSheetParts::text(
        tr("Un autre de vos appareils a envoyé ces éléments. Ils fonctionnent déjà ici, mais sans les options "
           "ci-dessous, qui agiraient sur cet ordinateur ou chez le serveur sans autre question. Ne les réactivez que "
           "si c'est bien vous qui les avez réglées."),
        this, QStringLiteral("approvalExplanation"), true);
    SyncSheetParts::callout(explanation);
    column->addWidget(explanation);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("approvalList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_ = new QWidget(scroll_);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(10);
    // This stretch stays the last item of the layout for the sheet's whole life: rows go in before
    // it, and it pushes them to the top. setApprovals counts on it being there.
    rows_->addStretch(1);
    scroll_->setWidget(list_);
    column->addWidget(scroll_);

    empty_ = SyncSheetParts::text(tr("Plus rien n'attend votre accord."), this, QStringLiteral("approvalEmpty"), true);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setMinimumHeight(80);
    column->addWidget(empty_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(tr("Fermer"), this);
    close->setObjectName(QStringLiteral("close"));
    // Enter closes the sheet, and the row buttons give up autoDefault so that they cannot take
    // this role when focused.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &SyncApprovalSheet::accept);
    buttons->addWidget(close);
    column->addLayout(buttons);

    // Must come last, as it uses the scroll area, the row layout and the empty label.
    setApprovals(approvals);
}

// Builds the panel for one item: title, one line per reason, one per detail, then the buttons. The
// caller puts it in the layout; list_ is its parent and owns it.
QWidget* SyncApprovalSheet::makeRow(const SyncPendingApproval& approval)
{
    auto* row = new RoundedPanel(8, 0.05, list_);
    // row() looks for this exact name, so the prefix must be the same in both places.
    row->setObjectName(QStringLiteral("approval:") + approval.id);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    QLabel* title = SyncSheetParts::text(SyncSettingsFormat::kind(approval.type) + QStringLiteral(" : ") + approval.title,
                                         row, QStringLiteral("approvalTitle"));
    SyncSheetParts::callout(title);
    QFont semibold = title->font();
    semibold.setWeight(QFont::DemiBold);
    title->setFont(semibold);
    column->addWidget(title);
    for (const QString& reason : approval.reasons) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* sign = new QLabel(row);
        sign->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle"), SyncSheetParts::orange(), 14)
                            .pixmap(14, 14));
        line->addWidget(sign, 0, Qt::AlignTop);
        // The text takes the stretch and the sign stays at the top, so a reason on several lines
        // keeps its sign beside the first.
        QLabel* text = SyncSheetParts::text(reason, row, QStringLiteral("approvalReason"));
        SyncSheetParts::callout(text);
        SyncSheetParts::setColour(text, SyncSheetParts::orange());
        line->addWidget(text, 1);
        column->addLayout(line);
    }
    // The values themselves: "options ssh avancées" alone does not say what would run.
    for (const QString& detail : SyncSettingsFormat::approvalDetails(approval)) {
        QLabel* text = SyncSheetParts::text(detail, row, QStringLiteral("approvalDetail"));
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
    }
    auto* buttons = new QHBoxLayout;
    auto* approve = new QPushButton(tr("Réactiver"), row);
    approve->setObjectName(QStringLiteral("approve"));
    approve->setAutoDefault(false);
    // The handlers outlive this call, and the approval is only a reference, so they capture a copy
    // of the id.
    const QString id = approval.id;
    // Each press acts on its own id; the row leaves when the controller republishes the list.
    connect(approve, &QPushButton::clicked, this, [this, id] {
        // An action may be left empty, in which case the press does nothing. The id is passed as a
        // list of one.
        if (actions_.approve)
            actions_.approve({id});
    });
    buttons->addWidget(approve);
    auto* dismiss = new QPushButton(tr("Laisser désactivé"), row);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    dismiss->setAutoDefault(false);
    connect(dismiss, &QPushButton::clicked, this, [this, id] {
        if (actions_.dismiss)
            actions_.dismiss({id});
    });
    buttons->addWidget(dismiss);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return row;
}

// Replaces all the rows instead of comparing old and new, so the order shown is the order given
// and an empty list is valid.
void SyncApprovalSheet::setApprovals(const QList<SyncPendingApproval>& approvals)
{
    // Stops at one item, the trailing stretch. takeAt hands over the layout item, which is deleted
    // here, but not the widget it held.
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        // deleteLater and not delete: this call can come from within a click on one of these rows,
        // whose button must survive until its signal has returned.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (const SyncPendingApproval& approval : approvals)
        rows_->insertWidget(rows_->count() - 1, makeRow(approval));
    scroll_->setVisible(!approvals.isEmpty());
    empty_->setVisible(approvals.isEmpty());
    // The list grows with its rows up to 320, then scrolls.
    list_->adjustSize();
    // The height is set anew for each list: a content height of 210 gives 210, one of 500 gives
    // 320 and a scroll bar.
    scroll_->setFixedHeight(std::min(320, list_->sizeHint().height()));
}

// Searches the layout and not the children of list_, so rows already taken out but not yet deleted
// are not found. The stretch has no widget and is skipped.
QWidget* SyncApprovalSheet::row(const QString& id) const
{
    for (int i = 0; i < rows_->count(); ++i)
        if (QWidget* widget = rows_->itemAt(i)->widget())
            if (widget->objectName() == QStringLiteral("approval:") + id)
                return widget;
    return nullptr;
}

} // namespace kol
