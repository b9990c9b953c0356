/*
 * Draws the synchronisation page from the state of a SyncController and turns its buttons into
 * calls on that controller. Rather than update rows in place, a changed() signal queues one
 * rebuild(), which replaces the whole content with either the introduction or the active sections.
 * Clicks go the other way, straight to the controller or through a window-modal dialog opened by
 * present(), and their effect shows at a later redraw. Callbacks that may arrive after the page is
 * gone hold it through a QPointer. Object names matter here, because rebuild() uses them to give
 * the focus back.
 */
#include "ui/sync/SyncSettingsView.h"

#include "platform/Clock.h"
#include "platform/ServiceConfig.h"
#include "platform/SymbolIcons.h"
#include "relay/RelayFailure.h"
#include "sync/SyncController.h"
#include "ui/brand/Brand.h"
#include "ui/brand/InfoMark.h"
#include "ui/sync/SyncApprovalSheet.h"
#include "ui/sync/SyncControllerServices.h"
#include "ui/sync/SyncInfoButtons.h"
#include "ui/sync/SyncKeyReveal.h"
#include "ui/sync/SyncKeySheets.h"
#include "ui/sync/SyncSettingsFormat.h"
#include "ui/sync/SyncSetupSheet.h"
#include "ui/sync/SyncSheetParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kol {

namespace {

using Kind = SyncController::Status::Kind;

// Multiplies the size the widget has now, so a second call scales the result of the first. The
// font has to be sized in points: pointSizeF() gives -1 for one sized in pixels, and the product
// would be no valid size.
void scaleFont(QWidget* widget, double scale, bool semibold = false)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    widget->setFont(font);
}

// Plain text is set explicitly because a QLabel otherwise guesses whether its text is rich text,
// and device names, host names and error messages shown here come from outside the page. A « < »
// in a name must appear as it is. Wrapping is the default; callers with one-line texts turn it
// off.
QLabel* label(const QString& text, QWidget* parent, const QString& name)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// The colour is applied after SyncSheetParts::callout() so that it has the last word; without one
// the label keeps what that helper gave it.
QLabel* callout(const QString& text, QWidget* parent, const QString& name, std::optional<QColor> colour = {})
{
    QLabel* l = label(text, parent, name);
    SyncSheetParts::callout(l);
    if (colour)
        SyncSheetParts::setColour(l, *colour);
    return l;
}

QLabel* caption(const QString& text, QWidget* parent, const QString& name, const QColor& colour)
{
    QLabel* l = label(text, parent, name);
    scaleFont(l, 0.85);
    SyncSheetParts::setColour(l, colour);
    return l;
}

QPushButton* button(const QString& text, QWidget* parent, const QString& name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // In a dialog a QPushButton is auto-default, and Return could then press a button the user did
    // not choose. Buttons made by this helper opt out.
    b->setAutoDefault(false);
    return b;
}

// A destructive action: its title in red, as the platform draws such buttons.
QPushButton* destructive(const QString& text, QWidget* parent, const QString& name)
{
    QPushButton* b = button(text, parent, name);
    // Starts from the button's own palette and changes the text role alone, so the other roles
    // stay as they were.
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, SyncSheetParts::red());
    b->setPalette(p);
    return b;
}

// A button drawn as a link: no frame, the link colour, a hand cursor.
QPushButton* linkButton(const QString& text, QWidget* parent, const QString& name)
{
    QPushButton* b = button(text, parent, name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    // The colour is named by its palette role and not by value, so it follows the palette in use.
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: palette(link); }"
                                    "QPushButton:hover { text-decoration: underline; }"));
    return b;
}

// An icon at the left of a text, in one colour.
QWidget* iconLabel(const QString& symbol, const QString& text, const QColor& colour, QWidget* parent, const QString& name,
                   bool semibold = false)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setPixmap(SymbolIcons::tinted(symbol, colour, 14).pixmap(14, 14));
    icon->setAlignment(Qt::AlignTop);
    // Top alignment keeps the icon beside the first line when the text wraps; the stretch given to
    // the text below hands it the remaining width. The row carries the given name and its label
    // that name followed by « Text », so the two can be found separately.
    line->addWidget(icon, 0, Qt::AlignTop);
    QLabel* words = callout(text, row, name + QStringLiteral("Text"), colour);
    if (semibold)
        scaleFont(words, 1.0, true);
    line->addWidget(words, 1);
    return row;
}

// The status mark: an empty ring, a full dot or a dotted ring, in the status colour.
QPixmap statusDot(Kind kind, const QColor& colour)
{
    const qreal ratio = 2;
    // The pixmap has 24 by 24 pixels but counts as 12 by 12 through its ratio of 2. What follows
    // is therefore drawn in 12-unit coordinates and stays sharp on a dense screen.
    QPixmap pixmap(QSize(12, 12) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1.5 leaves room for the pen: half of its 1.4 width lies outside the ring, which
    // then reaches from 0.8 to 11.2 within the 12 units.
    const QRectF ring(1.5, 1.5, 9, 9);
    if (kind == Kind::upToDate) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(ring);
    } else {
        QPen pen(colour, 1.4);
        // Dash lengths count in pen widths: 1.2 is a stroke of about 1.7 units and 1.8 a gap of
        // about 2.5. The dotted ring marks the states that wait for something, and off keeps the
        // plain ring. statusRow() draws syncing and failed by other means and does not come here
        // for them.
        if (kind == Kind::waiting || kind == Kind::pending || kind == Kind::awaitingUser)
            pen.setDashPattern({1.2, 1.8});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
    }
    return pixmap;
}

} // namespace

// Slots and lambdas of the page go on using the controller, so it has to outlive the page. The
// scroll area must be in place before the first rebuild(), which reads its scroll bar and hands it
// the content.
SyncSettingsView::SyncSettingsView(SyncController& sync, CredentialAccess& access, QWidget* parent)
    : QWidget(parent), sync_(sync), access_(access), services_(syncSheetServices(sync))
{
    setObjectName(QStringLiteral("syncSettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("syncSettingsScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    connect(&sync_, &SyncController::changed, this, &SyncSettingsView::scheduleRebuild);
    rebuild();
}

SyncSettingsView::~SyncSettingsView() = default;

void SyncSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Another device may have proposed keys, or ssh may have learnt some, since the page last showed.
    sync_.refreshSSHHostKeyProposals();
}

// Gathers a burst of changed() signals into one redraw: the first sets the flag and queues the
// call, the others return at once. The queue also lets a click handler whose call emits changed()
// finish before its button is replaced. If rebuild() ran in between, it cleared the flag and the
// queued call does nothing.
void SyncSettingsView::scheduleRebuild()
{
    if (rebuildPending_)
        return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
        if (rebuildPending_)
            rebuild();
    }, Qt::QueuedConnection);
}

// The new content is built completely before it takes the place of the old. The focus and the
// scroll position belong to the user and not to the controller, so they are read before the change
// and put back after it.
void SyncSettingsView::rebuild()
{
    rebuildPending_ = false;
    QString focused;
    // Focus outside the content, in another part of the window for instance, is not recorded and
    // so is left where it is.
    if (QWidget* focus = QApplication::focusWidget(); focus && content_ && content_->isAncestorOf(focus))
        focused = focus->objectName();
    const int scrolled = scroll_->verticalScrollBar()->value();

    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("syncSettingsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // The face follows the configuration, not the status: a configured sync whose engine has not
    // started yet shows the active sections with "Désactivée".
    introduction_ = !sync_.config().enabled;
    if (introduction_) {
        buildIntroduction(column);
    } else {
        buildSyncSection(column);
        buildDevices(column);
        if (!sync_.sshHostKeyProposals().empty())
            buildProposals(column);
        buildKinds(column);
        buildKey(column);
    }
    column->addStretch(1);

    // setWidget() deletes the widget it replaces on the spot. Taking the old content out first
    // leaves its end to deleteLater(), so a handler of one of its buttons that is still running
    // keeps its widget until control is back in the event loop.
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(content);
    content_ = content;
    if (old)
        old->deleteLater();
    // The widget that had the focus is being discarded, so its successor is looked up by name.
    // Names of repeated rows contain their index, which means the focus returns to the same
    // position in the list. If no widget of that name was drawn this time, the focus is not set.
    if (!focused.isEmpty())
        if (auto* again = content_->findChild<QWidget*>(focused))
            again->setFocus();
    QPointer<QScrollArea> scroll(scroll_);
    // The new content has no final height until its layout has run, and a scroll bar limits a
    // value to its present range, so setting it right away could end near the top. The event loop
    // gets a turn first. A page that became shorter ends at its new bottom.
    QTimer::singleShot(0, scroll_, [scroll, scrolled] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scrolled);
    });
    // The sheet opened by openApprovals() was given its own copy of the list, so it receives the
    // current one again at each redraw.
    if (approvals_) {
        const auto& pending = sync_.pendingApprovals();
        approvals_->setApprovals(QList<SyncPendingApproval>(pending.begin(), pending.end()));
    }
}

// Adds one framed block to the page, under its header when there is one, and returns the frame for
// the caller to fill. The column must already be installed on a widget, since its parentWidget()
// becomes the parent of the frame. The frame gets a QVBoxLayout, and rowsOf() relies on that type.
QWidget* SyncSettingsView::section(QVBoxLayout* column, QWidget* header, const QString& name)
{
    QWidget* parent = column->parentWidget();
    if (header) {
        header->setContentsMargins(4, 6, 0, 0);
        column->addWidget(header);
    }
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    box->setFrameShape(QFrame::StyledPanel);
    box->setFrameShadow(QFrame::Plain);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(10);
    column->addWidget(box);
    return box;
}

QWidget* SyncSettingsView::sharedHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("syncHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QLabel* title = label(tr("Synchroniser entre mes ordinateurs"), header, QStringLiteral("syncHeaderTitle"));
    title->setWordWrap(false);
    scaleFont(title, 1.0, true);
    row->addWidget(title, 0, Qt::AlignVCenter);
    auto* info = new SyncInfoButton(header);
    info->setObjectName(QStringLiteral("syncInfo"));
    row->addWidget(info, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return header;
}

namespace {

QWidget* plainHeader(const QString& text, QWidget* parent, const QString& name)
{
    QLabel* title = label(text, parent, name);
    title->setWordWrap(false);
    scaleFont(title, 1.0, true);
    return title;
}

// The cast is unchecked, so this takes only a frame made by section().
QVBoxLayout* rowsOf(QWidget* section) { return static_cast<QVBoxLayout*>(section->layout()); }

// A vertical group, leading, 6 apart, as one row of a section.
QVBoxLayout* group(QWidget* section, const QString& name)
{
    auto* holder = new QWidget(section);
    holder->setObjectName(name);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    rowsOf(section)->addWidget(holder);
    return column;
}

// The alignment keeps a button at its natural width; without it the column would stretch it across
// the section.
void addLeading(QVBoxLayout* column, QWidget* widget) { column->addWidget(widget, 0, Qt::AlignLeft); }

} // namespace

void SyncSettingsView::buildIntroduction(QVBoxLayout* column)
{
    QWidget* box = section(column, sharedHeader(column->parentWidget()), QStringLiteral("syncIntroduction"));
    if (!sync_.hasService()) {
        // Nothing to activate: the build has no relay service, and the page says so and how one is set.
        // Full width, so the wrapped text gets the height it needs.
        group(box, QStringLiteral("noServiceGroup"))
            ->addWidget(iconLabel(QStringLiteral("exclamationmark.triangle.fill"), ServiceConfig::noServiceText(),
                                  SyncSheetParts::orange(), box, QStringLiteral("noService")));
        // Neither button is built in this case, so the setup sheet cannot be opened from the
        // introduction without a service.
        return;
    }
    auto* row = new QHBoxLayout;
    QPushButton* enable = SyncSheetParts::mainButton(tr("Activer la synchronisation…"), box, QStringLiteral("enableSync"));
    // Both properties are turned off although this is the main button: Return pressed elsewhere in
    // the window must not start the setup.
    enable->setDefault(false);
    enable->setAutoDefault(false);
    connect(enable, &QPushButton::clicked, this, [this] { openSetup(SetupMode::create); });
    QPushButton* join = button(tr("J'ai déjà activé la synchro…"), box, QStringLiteral("joinSync"));
    connect(join, &QPushButton::clicked, this, [this] { openSetup(SetupMode::join); });
    row->addStretch(1);
    row->addWidget(enable);
    row->addWidget(join);
    row->addStretch(1);
    rowsOf(box)->addLayout(row);
}

// Draws the state as it is at this moment. The relative time in the text does not advance by
// itself; it is worked out again when the next rebuild() calls this.
QWidget* SyncSettingsView::statusRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("statusRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    const SyncController::Status& status = sync_.status();
    if (status.kind == Kind::syncing) {
        auto* busy = new QProgressBar(row);
        busy->setObjectName(QStringLiteral("statusProgress"));
        // A minimum and a maximum both at 0 make Qt show a busy bar that has no percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(60, 10);
        line->addWidget(busy, 0, Qt::AlignVCenter);
        line->addSpacing(6 - line->spacing());
        line->addWidget(label(tr("Synchronisation…"), row, QStringLiteral("statusText")), 0, Qt::AlignVCenter);
    } else {
        QString text;
        QColor colour = palette().color(QPalette::WindowText);
        switch (status.kind) {
        case Kind::off: text = tr("Désactivée"); break;
        case Kind::upToDate:
            // Without a last pass on record the text stops at « À jour »; one that is 3 minutes
            // old gives « À jour · il y a 3 minutes ».
            text = sync_.lastSync() ? tr("À jour · ") + SyncSettingsFormat::relative(*sync_.lastSync()) : tr("À jour");
            colour = StandardColour::green();
            break;
        case Kind::waiting:
            text = tr("En attente du serveur…");
            colour = SyncSheetParts::secondary(this);
            break;
        case Kind::pending:
            text = tr("Modifications en attente d'envoi");
            colour = SyncSheetParts::orange();
            break;
        case Kind::awaitingUser:
            text = tr("En attente de votre accord");
            colour = SyncSheetParts::orange();
            break;
        case Kind::failed:
            text = tr("Synchronisation interrompue");
            colour = SyncSheetParts::orange();
            break;
        // The branch above has already taken this kind; the case keeps it from counting as
        // unhandled.
        case Kind::syncing: break;
        }
        auto* mark = new QLabel(row);
        mark->setObjectName(QStringLiteral("statusMark"));
        if (status.kind == Kind::failed)
            mark->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle.fill"), colour, 14).pixmap(14, 14));
        else
            mark->setPixmap(statusDot(status.kind, colour));
        line->addWidget(mark, 0, Qt::AlignVCenter);
        QLabel* words = label(text, row, QStringLiteral("statusText"));
        words->setWordWrap(false);
        // For off, the words are left in the label's own text colour, while the ring was drawn in
        // the WindowText colour set before the switch.
        if (status.kind != Kind::off)
            SyncSheetParts::setColour(words, colour);
        line->addWidget(words, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    QPushButton* now = button(tr("Synchroniser maintenant"), row, QStringLiteral("syncNow"));
    // No second pass can be asked for from here while one runs; a later redraw with another status
    // enables the button again.
    now->setEnabled(status.kind != Kind::syncing);
    // A manual pass skips the spacing of passes; without an engine it does nothing.
    connect(now, &QPushButton::clicked, this, [this] { sync_.requestSync(0, false, true); });
    line->addWidget(now, 0, Qt::AlignVCenter);
    return row;
}

// Status and storage are drawn each time, the other blocks only while the controller has something
// to report. A block goes away when a redraw no longer finds its cause, not because its button was
// pressed, so the handlers below call the controller and leave the widgets alone.
void SyncSettingsView::buildSyncSection(QVBoxLayout* column)
{
    QWidget* box = section(column, sharedHeader(column->parentWidget()), QStringLiteral("syncSection"));
    QVBoxLayout* rows = rowsOf(box);
    rows->addWidget(statusRow(box));
    if (sync_.keyChangeUnderway())
        rows->addWidget(caption(tr("Un changement de clé est en cours : vos données passent dans la boîte de la nouvelle "
                                   "clé. S'il est interrompu, il reprend au prochain démarrage de Kolvenmark."),
                                box, QStringLiteral("keyChangeNote"), SyncSheetParts::secondary(this)));

    auto* storage = new QWidget(box);
    storage->setObjectName(QStringLiteral("storageRow"));
    auto* storageLine = new QHBoxLayout(storage);
    storageLine->setContentsMargins(0, 0, 0, 0);
    storageLine->addWidget(label(tr("Stockage"), storage, QStringLiteral("storageLabel")));
    storageLine->addStretch(1);
    QLabel* where = label(SyncSettingsFormat::storage(ServiceConfig::siteHost()), storage, QStringLiteral("storageValue"));
    where->setWordWrap(false);
    SyncSheetParts::setColour(where, SyncSheetParts::secondary(this));
    storageLine->addWidget(where);
    storage->setToolTip(tr("Vos fichiers y sont chiffrés par vos appareils : le serveur ne peut pas les lire, et les "
                           "efface 365 jours après leur dernière écriture."));
    rows->addWidget(storage);

    if (sync_.showsMigrationNotice()) {
        QVBoxLayout* notice = group(box, QStringLiteral("migrationNotice"));
        notice->addWidget(callout(tr("La synchronisation passe désormais par le relais de Kolvenmark. Le dossier que "
                                     "vous aviez choisi n'est plus utilisé ; ses fichiers n'ont pas été touchés."),
                                  box, QStringLiteral("migrationText")));
        QPushButton* ok = button(tr("OK"), box, QStringLiteral("migrationOK"));
        connect(ok, &QPushButton::clicked, this, [this] {
            // The configuration is read at the click and not when the page was drawn, so choices
            // made in between are not overwritten. The handler does not hide the notice; it goes
            // when a redraw finds showsMigrationNotice() false.
            SyncConfig next = sync_.config();
            next.migratedToRelay.reset();
            sync_.update(next);
        });
        addLeading(notice, ok);
    }

    const SyncController::Status& status = sync_.status();
    // The kind alone is not enough, since the failure is optional and is read just below. The flag
    // about a new key is true for that one relay action. The time of the last success is repeated
    // inside this block because the status row gives it only when the sync is up to date.
    if (status.kind == Kind::failed && status.failure) {
        const RelayFailure& failure = *status.failure;
        auto* note = new RelayFailureNote(RelayFailureText{failure.message, failure.action == RelayAction::enterNewKey},
                                          [this] { openEnterKey(); }, {}, box);
        note->setObjectName(QStringLiteral("failureNote"));
        rows->addWidget(note);
        if (sync_.hasUnsentChanges())
            rows->addWidget(caption(tr("Des modifications faites sur cet ordinateur attendent d'être envoyées ; elles "
                                       "partiront dès que le serveur les acceptera."),
                                    box, QStringLiteral("unsentNote"), SyncSheetParts::orange()));
        if (sync_.lastSync())
            rows->addWidget(caption(tr("Dernière synchronisation réussie : ") + SyncSettingsFormat::relative(*sync_.lastSync()),
                                    box, QStringLiteral("lastSuccess"), SyncSheetParts::secondary(this)));
    }

    // The size is narrowed to int for the counted text, and 0 draws no block.
    if (const int held = int(sync_.pendingApprovals().size()); held > 0) {
        QVBoxLayout* approvals = group(box, QStringLiteral("approvalsBlock"));
        approvals->addWidget(iconLabel(QStringLiteral("exclamationmark.shield.fill"),
                                       SyncSettingsFormat::approvalsWaiting(held), SyncSheetParts::orange(), box,
                                       QStringLiteral("approvalsCount"), true));
        approvals->addWidget(callout(tr("Ils ont été ajoutés sans ce qui agit sur cet ordinateur (commandes, transfert "
                                        "d'agent, ports ouverts au réseau, mot de passe envoyé à un autre serveur)."),
                                     box, QStringLiteral("approvalsExplanation"), SyncSheetParts::secondary(this)));
        QPushButton* review = button(tr("Examiner…"), box, QStringLiteral("reviewApprovals"));
        connect(review, &QPushButton::clicked, this, &SyncSettingsView::openApprovals);
        addLeading(approvals, review);
    }

    // The deletions, the backup warning, the host key mismatches and the rejected items all come
    // from the report of the last pass. The reference serves only while the page is drawn. The
    // delete button keeps its own copy of the ids, because a later pass may change the report
    // before the click.
    const SyncReport& report = sync_.lastReport();
    if (report.pendingDeletions > 0) {
        QVBoxLayout* deletions = group(box, QStringLiteral("deletionsBlock"));
        deletions->addWidget(callout(SyncSettingsFormat::deletionsWaiting(report.pendingDeletions, report.deletionsInDay), box,
                                     QStringLiteral("deletionsText")));
        if (!report.heldDeletionNames.isEmpty())
            deletions->addWidget(caption(SyncSettingsFormat::heldDeletions(report.heldDeletionNames), box,
                                         QStringLiteral("deletionsNames"), SyncSheetParts::secondary(this)));
        QPushButton* allow = destructive(tr("Supprimer ces éléments"), box, QStringLiteral("allowDeletions"));
        // The held removals shown here are applied by a pass that starts at once; no second question.
        // Deletions held after this page was drawn are not covered and will be shown in turn.
        connect(allow, &QPushButton::clicked, this,
                [this, ids = report.heldDeletionIDs] { sync_.allowDeletions(ids); });
        addLeading(deletions, allow);
    }
    if (const int kept = sync_.keptConflicts(); kept > 0) {
        QVBoxLayout* conflicts = group(box, QStringLiteral("conflictsBlock"));
        conflicts->addWidget(callout(SyncSettingsFormat::conflictsKept(kept), box, QStringLiteral("conflictsText"),
                                     SyncSheetParts::orange()));
        QPushButton* seen = button(tr("OK"), box, QStringLiteral("conflictsSeen"));
        connect(seen, &QPushButton::clicked, this, [this] { sync_.acknowledgeConflicts(); });
        addLeading(conflicts, seen);
    }
    if (report.backupFailed)
        rows->addWidget(callout(tr("La copie de sauvegarde de vos données n'a pas pu être faite : les suppressions "
                                   "venant d'un autre appareil attendent."),
                                box, QStringLiteral("backupFailed"), SyncSheetParts::orange()));
    if (!report.hostKeyMismatches.isEmpty())
        rows->addWidget(callout(SyncSettingsFormat::hostKeyMismatches(report.hostKeyMismatches), box,
                                QStringLiteral("hostKeyMismatches"), SyncSheetParts::orange()));
    // One line for each rejected item, with its index in the object name so that the names stay
    // distinct.
    for (int i = 0; i < report.rejected.size(); ++i)
        rows->addWidget(caption(SyncSettingsFormat::rejected(report.rejected[i]), box,
                                QStringLiteral("rejected%1").arg(i), SyncSheetParts::orange()));
}

// Lists the devices first, then the controller's issues, and ends with the buttons that answer two
// kinds of issue. The count in the header is that of the whole list, so this computer is part of
// it whenever it is listed.
void SyncSettingsView::buildDevices(QVBoxLayout* column)
{
    const std::vector<SyncDeviceSummary>& devices = sync_.devices();
    QWidget* box = section(column,
                           plainHeader(SyncSettingsFormat::devicesHeader(int(devices.size())), column->parentWidget(),
                                       QStringLiteral("devicesHeader")),
                           QStringLiteral("devicesSection"));
    QVBoxLayout* rows = rowsOf(box);
    // Read once, so that the rows measure « vu il y a … » from the same moment.
    const QDateTime now = Clock::shared().now();
    for (size_t i = 0; i < devices.size(); ++i) {
        const SyncDeviceSummary& device = devices[i];
        auto* row = new QWidget(box);
        row->setObjectName(QStringLiteral("device%1").arg(i));
        row->setProperty("deviceID", device.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto* icon = new QLabel(row);
        icon->setFixedWidth(22);
        // Only the exact text « windows » gets the other symbol; Linux, macOS and unknown
        // platforms share the laptop.
        const QString symbol = device.platform == QLatin1String("windows") ? QStringLiteral("pc")
                                                                            : QStringLiteral("laptopcomputer");
        icon->setPixmap(SymbolIcons::tinted(symbol, SyncSheetParts::secondary(this), 20).pixmap(20, 20));
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        names->addWidget(label(device.name, row, QStringLiteral("deviceName")));
        names->addWidget(caption(SyncSettingsFormat::detail(device.platform, device.isThisDevice, device.written, now), row,
                                 QStringLiteral("deviceDetail"), SyncSheetParts::secondary(this)));
        line->addLayout(names, 1);
        // This computer has no such button on its row: it leaves the sync through confirmStop(),
        // which calls disable() on the controller and not removeDevice().
        if (!device.isThisDevice) {
            QPushButton* retire = linkButton(tr("Retirer…"), row, QStringLiteral("removeDevice%1").arg(i));
            retire->setToolTip(tr("Retire cet appareil de la liste (voir aussi : changer la clé de synchro)."));
            // The device is captured by value. The controller may hold another list by the time of
            // the click, and a reference or an index could then lead to the wrong entry or to
            // none.
            connect(retire, &QPushButton::clicked, this, [this, device] { confirmRemoval(device); });
            line->addWidget(retire, 0, Qt::AlignVCenter);
        }
        rows->addWidget(row);
    }
    // The flags gather the kinds over the whole loop, so three issues of the same kind bring three
    // warnings but a single set of buttons. When both kinds are present, both sets are drawn,
    // which is why their object names differ.
    bool otherKey = false, boxEmptied = false;
    const std::vector<SyncIssue>& issues = sync_.issues();
    for (size_t i = 0; i < issues.size(); ++i) {
        rows->addWidget(iconLabel(QStringLiteral("exclamationmark.triangle.fill"), issues[i].message(),
                                  SyncSheetParts::orange(), box, QStringLiteral("issue%1").arg(i)));
        otherKey = otherKey || issues[i].kind == SyncIssue::Kind::otherKey;
        boxEmptied = boxEmptied || issues[i].kind == SyncIssue::Kind::boxEmptied;
    }
    if (otherKey) {
        QPushButton* enter = button(tr("Saisir la nouvelle clé…"), box, QStringLiteral("otherKeyEnter"));
        connect(enter, &QPushButton::clicked, this, &SyncSettingsView::openEnterKey);
        rows->addWidget(enter, 0, Qt::AlignLeft);
    }
    if (boxEmptied) {
        auto* line = new QHBoxLayout;
        QPushButton* enter = button(tr("Saisir la nouvelle clé…"), box, QStringLiteral("boxEmptiedEnter"));
        connect(enter, &QPushButton::clicked, this, &SyncSettingsView::openEnterKey);
        // For an emptied box the user chooses between entering another key and republishing from
        // this computer. The second acts at the click, without a confirmation from this page.
        QPushButton* republish = button(tr("Republier ici"), box, QStringLiteral("republishHere"));
        connect(republish, &QPushButton::clicked, this, [this] { sync_.republishHere(); });
        line->addWidget(enter);
        line->addWidget(republish);
        line->addStretch(1);
        rows->addLayout(line);
    }
}

// An empty list would leave a header with a count of 0 above an empty frame, so rebuild() calls
// this only when there is a proposal.
void SyncSettingsView::buildProposals(QVBoxLayout* column)
{
    const std::vector<SyncKnownHosts::Entry>& proposals = sync_.sshHostKeyProposals();
    auto* header = new QWidget(column->parentWidget());
    header->setObjectName(QStringLiteral("proposalsHeader"));
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(0, 0, 0, 0);
    headerLine->setSpacing(6);
    headerLine->addWidget(plainHeader(SyncSettingsFormat::proposalsHeader(int(proposals.size())), header,
                                      QStringLiteral("proposalsTitle")),
                          0, Qt::AlignVCenter);
    auto* info = new SSHProposalInfoButton(header);
    info->setObjectName(QStringLiteral("proposalsInfo"));
    headerLine->addWidget(info, 0, Qt::AlignVCenter);
    headerLine->addStretch(1);
    QWidget* box = section(column, header, QStringLiteral("proposalsSection"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with a size of its own, so it is set from the font of the
    // page, at the same 0.85 that caption() uses.
    mono.setPointSizeF(font().pointSizeF() * 0.85);
    for (size_t i = 0; i < proposals.size(); ++i) {
        const SyncKnownHosts::Entry& entry = proposals[i];
        auto* row = new QWidget(box);
        row->setObjectName(QStringLiteral("proposal%1").arg(i));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(label(entry.host, row, QStringLiteral("proposalHost")));
        QLabel* print = label(entry.keyType + QStringLiteral(" · ") + SyncSettingsFormat::fingerprint(entry.key), row,
                              QStringLiteral("proposalFingerprint"));
        // The fingerprint stays on one line and can be selected, so that it can be copied and
        // compared character by character with the one obtained from the server itself.
        print->setFont(mono);
        print->setWordWrap(false);
        print->setTextInteractionFlags(Qt::TextSelectableByMouse);
        SyncSheetParts::setColour(print, SyncSheetParts::secondary(this));
        texts->addWidget(print);
        line->addLayout(texts, 1);
        QPushButton* ignore = button(tr("Ignorer"), row, QStringLiteral("ignoreProposal%1").arg(i));
        // Both handlers keep their own copy of the entry. They end by calling
        // refreshSSHHostKeyProposals(), which may renew the list that the loop variable refers to.
        connect(ignore, &QPushButton::clicked, this, [this, entry] { ignoreProposal(entry); });
        QPushButton* accept = button(tr("Accepter"), row, QStringLiteral("acceptProposal%1").arg(i));
        connect(accept, &QPushButton::clicked, this, [this, entry] { acceptProposal(entry); });
        line->addWidget(ignore, 0, Qt::AlignVCenter);
        line->addWidget(accept, 0, Qt::AlignVCenter);
        rowsOf(box)->addWidget(row);
    }
}

void SyncSettingsView::ignoreProposal(const SyncKnownHosts::Entry& entry)
{
    // Without a store there is nowhere to record the refusal; the list is refreshed all the same.
    if (const std::optional<SSHHostKeyProposals> store = sync_.data().sshProposals())
        store->dismiss(entry);
    sync_.refreshSSHHostKeyProposals();
}

void SyncSettingsView::acceptProposal(const SyncKnownHosts::Entry& entry)
{
    const std::optional<QString> knownHosts = sync_.data().knownHostsFile;
    const std::optional<SSHHostKeyProposals> store = sync_.data().sshProposals();
    // Both are needed and are checked before anything is written: without the known hosts file the
    // key could not be added, and dismissing the proposal would only lose it.
    if (!knownHosts || !store)
        return;
    // A host that already has another key keeps it; the proposal goes all the same.
    SyncKnownHosts::apply({entry}, *knownHosts, true);
    // Dismissed after the key was applied, so that the proposal is still stored if the step before
    // ends with an exception.
    store->dismiss(entry);
    sync_.refreshSSHHostKeyProposals();
}

// Ties one switch to one member of SyncCategories through a pointer to member, so that the
// switches share this code. Both functions read the configuration when they are called. The setter
// copies the present categories, changes its own flag and hands back the whole, which leaves the
// choices made with the other switches as they are.
SyncSettingsView::Binding SyncSettingsView::binding(bool SyncCategories::*flag)
{
    return {[this, flag] { return sync_.config().categories.*flag; },
            [this, flag](bool on) {
                SyncCategories next = sync_.config().categories;
                next.*flag = on;
                sync_.setCategories(next);
            }};
}

void SyncSettingsView::buildKinds(QVBoxLayout* column)
{
    QWidget* box = section(column, plainHeader(tr("Ce qui est synchronisé"), column->parentWidget(), QStringLiteral("kindsHeader")),
                           QStringLiteral("kindsSection"));
    QVBoxLayout* rows = rowsOf(box);
    rows->setSpacing(6);
    struct Switch {
        const char* title;
        bool SyncCategories::*flag;
        const char* name;
    };
    // QT_TR_NOOP only marks the titles for translation; tr() in the loop does the lookup, so the
    // static table holds no translated text. The names let rebuild() return the focus to the
    // switch that was just toggled.
    static const Switch switches[] = {
        {QT_TR_NOOP("Sessions et dossiers"), &SyncCategories::sessions, "syncSessions"},
        {QT_TR_NOOP("Identifiants du gestionnaire"), &SyncCategories::credentials, "syncCredentials"},
        {QT_TR_NOOP("Mots de passe de ces identifiants"), &SyncCategories::passwords, "syncPasswords"},
        {QT_TR_NOOP("Macros"), &SyncCategories::macros, "syncMacros"},
        {QT_TR_NOOP("Tunnels SSH"), &SyncCategories::tunnels, "syncTunnels"},
        {QT_TR_NOOP("Empreintes des serveurs connus"), &SyncCategories::hostKeys, "syncHostKeys"},
        {QT_TR_NOOP("Réglages et thèmes"), &SyncCategories::settings, "syncSettings"},
    };
    const SyncCategories& categories = sync_.config().categories;
    for (const Switch& s : switches) {
        auto* check = new QCheckBox(tr(s.title), box);
        check->setObjectName(QString::fromLatin1(s.name));
        const Binding bound = binding(s.flag);
        // Set before the connection is made: setChecked() emits toggled() when the value changes,
        // and drawing the page would otherwise write the configuration and could queue another
        // redraw.
        check->setChecked(bound.get());
        connect(check, &QCheckBox::toggled, this, [bound](bool on) { bound.set(on); });
        if (s.flag == &SyncCategories::passwords) {
            // Passwords go with the credentials they belong to; their own choice is kept meanwhile.
            check->setEnabled(categories.credentials);
            auto* indented = new QHBoxLayout;
            indented->setContentsMargins(18, 0, 0, 0);
            indented->addWidget(check);
            rows->addLayout(indented);
        } else {
            rows->addWidget(check);
        }
    }
    // A statement and not a choice: the table above has no category for private keys, so this row
    // gets no check box.
    auto* keys = new QHBoxLayout;
    keys->addWidget(label(tr("Clés SSH privées"), box, QStringLiteral("privateKeysLabel")));
    keys->addStretch(1);
    QLabel* never = label(tr("jamais synchronisées"), box, QStringLiteral("privateKeysValue"));
    never->setWordWrap(false);
    SyncSheetParts::setColour(never, SyncSheetParts::secondary(this));
    keys->addWidget(never);
    rows->addLayout(keys);
}

// None of the four buttons changes the sync at the click: two open a sheet, one starts reveal(),
// which opens its sheet later, and the stop button asks for a confirmation.
void SyncSettingsView::buildKey(QVBoxLayout* column)
{
    QWidget* box = section(column, plainHeader(tr("Clé de synchronisation"), column->parentWidget(), QStringLiteral("keyHeader")),
                           QStringLiteral("keySection"));
    QVBoxLayout* rows = rowsOf(box);
    auto* line = new QHBoxLayout;
    QPushButton* change = button(tr("Changer la clé de synchro…"), box, QStringLiteral("changeKey"));
    connect(change, &QPushButton::clicked, this, &SyncSettingsView::openChangeKey);
    QPushButton* enter = button(tr("Saisir une nouvelle clé…"), box, QStringLiteral("enterKey"));
    connect(enter, &QPushButton::clicked, this, &SyncSettingsView::openEnterKey);
    QPushButton* show = button(tr("Afficher la clé…"), box, QStringLiteral("revealKey"));
    show->setToolTip(SyncKeyReveal::buttonHelp());
    connect(show, &QPushButton::clicked, this, &SyncSettingsView::reveal);
    line->addWidget(change);
    line->addWidget(enter);
    line->addWidget(show);
    line->addStretch(1);
    rows->addLayout(line);
    // Four buttons do not fit one line of the page's width: the stop button gets its own, at the end.
    auto* stopLine = new QHBoxLayout;
    stopLine->addStretch(1);
    QPushButton* stop = destructive(tr("Arrêter la synchronisation sur cet ordinateur…"), box, QStringLiteral("stopSync"));
    connect(stop, &QPushButton::clicked, this, &SyncSettingsView::confirmStop);
    stopLine->addWidget(stop);
    rows->addLayout(stopLine);
    // Set by reveal() when the key could not be shown, and cleared at the start of the next
    // attempt. It is a member because the label itself does not survive a redraw.
    if (revealError_)
        rows->addWidget(callout(*revealError_, box, QStringLiteral("revealError"), SyncSheetParts::red()));
}

// Common last step for the sheets and message boxes of the page. open() returns at once, so the
// answer arrives through a signal, after the calling method has ended: handlers must capture its
// local variables by value. The dialog has to be on the heap, because it deletes itself when it
// closes. sheet_ points to the dialog presented last.
void SyncSettingsView::present(QDialog* dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    sheet_ = dialog;
    dialog->open();
}

// Translates the page's own mode into that of the sheet; a mode other than create opens it for
// joining.
void SyncSettingsView::openSetup(SetupMode mode)
{
    present(new SyncSetupSheet(mode == SetupMode::create ? SyncSetupSheet::Mode::create : SyncSetupSheet::Mode::join,
                               services_, this));
}

// This sheet and the next work through services_, prepared once in the constructor, and are not
// given the controller itself.
void SyncSettingsView::openEnterKey() { present(new SyncEnterKeySheet(services_, this)); }

void SyncSettingsView::openChangeKey() { present(new SyncChangeKeySheet(services_, this)); }

void SyncSettingsView::openApprovals()
{
    const auto& pending = sync_.pendingApprovals();
    SyncApprovalSheet::Actions actions;
    // The sheet is not given the controller: the ids chosen in it come back through these two
    // functions. They capture the page directly, which holds because the page is the parent of the
    // sheet and deletes it with itself.
    actions.approve = [this](const QStringList& ids) { sync_.approve(ids); };
    actions.dismiss = [this](const QStringList& ids) { sync_.dismiss(ids); };
    auto* sheet = new SyncApprovalSheet(QList<SyncPendingApproval>(pending.begin(), pending.end()), actions, this);
    // Noted before the sheet opens, so that a rebuild() while it is on screen can pass it the
    // newer list.
    approvals_ = sheet;
    present(sheet);
}

void SyncSettingsView::reveal()
{
    // A new attempt removes the message of the last one straight away, and the page is redrawn for
    // it only if there was a message to remove.
    const bool hadError = revealError_.has_value();
    revealError_.reset();
    if (hadError)
        scheduleRebuild();
    // The owner has to prove who they are first, and the page may be closed meanwhile, so each of
    // the three functions tests the pointer before using it. The first answers no when the page is
    // gone or the sync has been switched off, the second shows the key in a sheet, the third keeps
    // the error text for buildKey() to draw.
    QPointer<SyncSettingsView> self(this);
    SyncKeyReveal::reveal(access_, sync_.secrets(), window(),
                          {[self] { return self && self->sync_.config().enabled; },
                           [self](const SyncKeyMaterial& key) {
                               if (self)
                                   self->present(new SyncRevealKeySheet(key, self));
                           },
                           [self](const QString& text) {
                               if (!self)
                                   return;
                               self->revealError_ = text;
                               self->scheduleRebuild();
                           }});
}

void SyncSettingsView::confirmRemoval(const SyncDeviceSummary& device)
{
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Retirer cet appareil"));
    box->setObjectName(QStringLiteral("removalConfirmation"));
    // The question contains the name of the device as the list holds it, so it is shown literally
    // and not read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(tr("Retirer « ") + device.name + tr(" » ?"));
    box->setInformativeText(tr("Son fichier est supprimé de la synchronisation. Mais s'il possède déjà la clé, il peut "
                               "encore lire les données déjà synchronisées, et en recevoir de nouvelles tant que la clé "
                               "ne change pas. Pour l'exclure vraiment, changez la clé de synchro."));
    QPushButton* remove = box->addButton(tr("Retirer cet appareil"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmRemove"));
    QPushButton* change = box->addButton(tr("Changer la clé de synchro…"), QMessageBox::ActionRole);
    change->setObjectName(QStringLiteral("removeChangesKey"));
    QPushButton* cancel = box->addButton(tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelRemove"));
    // Cancel answers both Return and Escape, so that a removal takes a deliberate choice of its
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The lambda owns a copy of the device, since this method has returned long before the answer.
    // Inside it, remove is the captured button, hence this->remove for the method. Any other
    // button, Cancel included, matches neither test and changes nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove, change, device](QAbstractButton* clicked) {
        if (clicked == remove)
            this->remove(device);
        else if (clicked == change)
            QTimer::singleShot(0, this, &SyncSettingsView::openChangeKey); // once the confirmation is gone
    });
    present(box);
}

void SyncSettingsView::remove(const SyncDeviceSummary& device)
{
    QPointer<SyncSettingsView> self(this);
    // A null error means success. The callback has to run on the GUI thread because it creates a
    // message box, and it tests self first since the request may outlast the page.
    sync_.removeDevice(device.id, [self](std::exception_ptr error) {
        if (!self || !error)
            return; // the controller's list changes by itself
        QString message;
        // An exception_ptr gives access to its exception only by throwing it again.
        // RelayFailure::make() turns a std::exception into the text to show; anything else carries
        // no message and ends without an alert.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            message = RelayFailure::make(e, RelayContext::sync).message;
        } catch (...) {
            return;
        }
        auto* alert = new QMessageBox(QMessageBox::Warning, tr("Impossible de retirer cet appareil"), QString(),
                                      QMessageBox::Ok, self);
        alert->setObjectName(QStringLiteral("removalError"));
        // The constructor got an empty text so that the plain format is in force before any words
        // are set. The title is repeated as the text because macOS shows no title on a message
        // box.
        alert->setTextFormat(Qt::PlainText);
        alert->setText(tr("Impossible de retirer cet appareil"));
        alert->setInformativeText(message);
        self->present(alert);
    });
}

void SyncSettingsView::confirmStop()
{
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Arrêter la synchronisation"));
    box->setObjectName(QStringLiteral("stopConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setText(tr("Arrêter la synchronisation sur cet ordinateur ?"));
    box->setInformativeText(tr("Cet ordinateur n'enverra et ne recevra plus rien. Vos sessions restent ici. Son fichier "
                               "est retiré du relais ; vos autres appareils gardent ce qu'ils ont déjà reçu."));
    QPushButton* stop = box->addButton(tr("Arrêter la synchronisation"), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("confirmStop"));
    QPushButton* cancel = box->addButton(tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelStop"));
    // As in confirmRemoval(), both Return and Escape lead to Cancel, so the sync goes on unless
    // the stop button is chosen.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Nothing is redrawn here. After disable() the page returns to its introduction when a
    // rebuild() finds the configuration no longer enabled.
    connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* clicked) {
        if (clicked == stop)
            sync_.disable();
    });
    present(box);
}

} // namespace kol
