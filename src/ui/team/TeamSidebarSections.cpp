/*
 * Builds the team part of the sessions sidebar and answers clicks, drops and menus on it. A change
 * in the controller leads to refresh(), which makes the whole row tree anew and hands it to the
 * panel; the panel's rowsChanged then leads to placeWidgets(), which lays live widgets over some
 * of those rows. Text tags tie the steps together: a row carries one, a widget remembers it, and
 * selection, dropping and menus parse it back to a team, folder or session. Rows can outlive what
 * they show, so handlers look the object up again before acting. Open folders are remembered in
 * the settings, not here.
 */
#include "ui/team/TeamSidebarSections.h"
#include "ui/brand/PlainText.h"

#include "app/AppState.h"
#include "model/AppSettings.h"
#include "model/Json.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/ServiceConfig.h"
#include "team/TeamController.h"
#include "team/TeamError.h"
#include "team/TeamFolderActionRules.h"
#include "team/TeamSharedTreeRows.h"
#include "team/TeamSidebarRouting.h"
#include "team/TeamSidebarSectionRules.h"
#include "team/TeamVault.h"
#include "ui/brand/InfoMark.h"
#include "ui/sessions/MenuText.h"
#include "ui/sessions/SessionRow.h"
#include "ui/sessions/SessionsPanel.h"
#include "ui/sessions/SidebarMenuEntry.h"
#include "ui/team/TeamConnect.h"
#include "ui/team/TeamFolderActions.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QTreeView>

namespace kol {

namespace {

using Row = SessionsTreeModel::TeamRow;
using Kind = SessionsTreeModel::Kind;

// Yellow marks confirmed shared folders and all subfolders, orange the shield of an unconfirmed
// shared folder, and red a failed join request.
const QColor kFolderColour = QColor::fromRgbF(0.95f, 0.75f, 0.3f, 1.0f);
const QColor kOrange = QColor(255, 149, 0);
const QColor kRed = QColor(220, 50, 47);

// These prefixes are followed by an id, as in team:r: plus a folder id. rows() writes the tags,
// placeWidgets() builds the same text to find the row again, and fillMenu() cuts the prefix off to
// get the id back, so a change in how a tag is formed must reach all three.
const QLatin1String kHeaderPrefix("team:h:");
const QLatin1String kEmptyPrefix("team:e:");
const QLatin1String kNoticePrefix("team:n:");
const QLatin1String kJoinPrefix("team:j:");
const QLatin1String kRevokedPrefix("team:r:");
// Tags without an id, for rows that occur at most once in the list.
const QString kCreateTag = QStringLiteral("team:x:create");
const QString kJoinTag = QStringLiteral("team:x:join");
const QString kNoServiceTag = QStringLiteral("team:x:noservice");
// The property naming the row a widget was made for.
const char* const kWidgetTag = "teamTag";

Row section(const QString& tag, const QString& title)
{
    Row row;
    row.kind = Kind::section;
    row.tag = tag;
    row.title = title;
    return row;
}

Row note(const QString& tag, const QString& title, const QString& help = {}, const QIcon& icon = {})
{
    Row row;
    row.kind = Kind::note;
    row.tag = tag;
    row.title = title;
    row.toolTip = help;
    row.icon = icon;
    return row;
}

// A shared folder's icon: the yellow folder when it can be trusted as shown, else the shield.
QIcon sharedFolderIcon(bool confirmed)
{
    return confirmed ? SessionRow::icon(QStringLiteral("folder.fill"), kFolderColour)
                     : SessionRow::icon(QStringLiteral("exclamationmark.shield.fill"), kOrange);
}

// Appends one row per node and calls itself for the children. `folder` remains the id of the
// shared folder at every depth, so a session S in a subfolder of F gets the tag team:s:F:S and the
// dragged text kolteam:F:S, just as it would at the top. The subfolder's path appears in the
// subfolder's own tag, not in those of its sessions.
void addNodes(std::vector<Row>& into, const std::vector<SessionNode>& nodes, const QString& folder, bool canDrag)
{
    // A session node's id is already its UUID text: the tag and the dragged text are made from it
    // rather than from the id again (twice per session, in folders of thousands).
    // (The tests hold both to TeamSidebarRouting::sessionTag and TeamSharedTreeRows::dragPayload.)
    const QString tagPrefix = QStringLiteral("team:s:") + folder + QLatin1Char(':');
    const QString dragPrefix = QStringLiteral("kolteam:") + folder + QLatin1Char(':');
    into.reserve(into.size() + nodes.size());
    for (const SessionNode& node : nodes) {
        Row row;
        row.title = node.name;
        if (const Session* s = node.session()) {
            row.kind = Kind::session;
            row.tag = tagPrefix + node.id;
            row.title = node.name;
            row.toolTip = SessionRow::helpText(*s);
            row.icon = SessionRow::icon(*s);
            // Without the right to drag, dragText keeps its default value; the row is otherwise
            // the same.
            if (canDrag)
                row.dragText = dragPrefix + node.id;
        } else if (node.children) {
            // std::get throws when the node's kind is not Folder, so a node that is no session may
            // have children set only if it is a folder.
            const auto& path = std::get<SessionNode::Folder>(node.kind).path;
            row.kind = Kind::folder;
            row.tag = TeamSidebarRouting::subfolderTag(folder, path);
            row.count = node.sessionCount();
            row.icon = SessionRow::icon(QStringLiteral("folder.fill"), kFolderColour);
            // Set even when canDrag is false: whether a drop is accepted is decided later, in
            // TeamSidebarSections::drop() and the folder actions it calls.
            row.dropTarget = true;
            addNodes(row.children, *node.children, folder, canDrag);
        }
        // Moved because a folder's row holds its whole subtree by now, which a copy would
        // duplicate at every level on the way up.
        into.push_back(std::move(row));
    }
}

// The caller passes the time in, so that all the join rows of one rebuild are judged at the same
// instant.
Row joinRow(const TeamPendingJoin& join, const QDateTime& now)
{
    const TeamSidebarSectionRules::JoinRow shown = TeamSidebarSectionRules::joinRow(join, now);
    return note(kJoinPrefix + json::uuidText(join.id), shown.text, shown.help);
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Left to itself QLabel guesses whether a text is rich text; plain text makes markup in a
    // notice show as the characters it is made of.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    // Scales whatever size the label starts with: 10 pt becomes 8.5 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

// A borderless close button: the cross is a character, there being no cross among the symbols.
QToolButton* closeButton(const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setText(QStringLiteral("✕"));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

QToolButton* symbolButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SessionRow::icon(symbol, parent->palette().color(QPalette::PlaceholderText)));
    button->setIconSize(QSize(12, 12));
    button->setToolTip(help);
    // The button has no text, so the accessible name is what a screen reader can announce.
    button->setAccessibleName(help);
    return button;
}

// A widget laid over a row hides what the list draws beneath it.
QWidget* rowWidget()
{
    // Made without a parent. place() settles the ownership: either the view takes the widget
    // through setIndexWidget, or it is deleted because its tag has no row. The filled background
    // is needed since a plain child widget is transparent and would let the row's own text show
    // through.
    auto* widget = new QWidget;
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::Base);
    return widget;
}

} // namespace

// Both signals are connected before the first refresh() at the end, so that a rowsChanged caused
// by that first fill already finds placeWidgets() listening.
TeamSidebarSections::TeamSidebarSections(AppState& state, SessionsPanel& panel, TeamAsks asks, QObject* parent)
    : QObject(parent), state_(state), panel_(&panel), asks_(std::move(asks))
{
    connect(&team(), &TeamController::changed, this, &TeamSidebarSections::refresh);
    connect(&panel, &SessionsPanel::rowsChanged, this, &TeamSidebarSections::placeWidgets);
    // Join requests turn from waiting to expired with time alone.
    joinRedraw_.setInterval(TeamSidebarSectionRules::joinRowRedrawMs);
    // The timer runs all the time, but the list is rebuilt only while a join request is pending;
    // without one, nothing here depends on the clock.
    connect(&joinRedraw_, &QTimer::timeout, this, [this] {
        if (!team().pendingJoins().isEmpty())
            refresh();
    });
    joinRedraw_.start();
    refresh();
}

TeamSidebarSections::~TeamSidebarSections() = default;

TeamController& TeamSidebarSections::team() const { return state_.team(); }

// Makes the complete list from the controller's present state and changes nothing. The order is:
// the section offered when there is no team, the notices, one section per team, then the pending
// joins. Tags must be unique across the result, since widgets and menus find their row by tag
// alone.
std::vector<SessionsTreeModel::TeamRow> TeamSidebarSections::rows() const
{
    const TeamController& team = this->team();
    const QDateTime now = state_.clock().now();
    std::vector<Row> rows;
    if (team.teams().isEmpty()) {
        Row none = section(QStringLiteral("team:x:none"), QStringLiteral("Équipe"));
        // Without a service the create and join rows are left out altogether, and placeWidgets()
        // relies on this: the widgets it makes for them find no row and are discarded.
        if (team.hasService()) {
            none.children.push_back(note(kCreateTag, QStringLiteral("Créer une équipe…")));
            none.children.push_back(note(kJoinTag, QStringLiteral("Rejoindre une équipe…")));
        } else {
            // No relay in this build: nothing is offered that could not work, and the row says why.
            none.children.push_back(note(kNoServiceTag, QStringLiteral("Pas de service d'équipe dans cette version"),
                                         ServiceConfig::noServiceText()));
        }
        // With no team, the pending joins belong to this section, even in a build without a
        // service.
        for (const TeamPendingJoin& join : team.pendingJoins())
            none.children.push_back(joinRow(join, now));
        rows.push_back(std::move(none));
    }
    if (!team.notices().isEmpty()) {
        Row notices = section(QStringLiteral("team:x:notices"), QString());
        for (const TeamNotice& notice : team.notices())
            notices.children.push_back(note(kNoticePrefix + json::uuidText(notice.id), notice.text));
        rows.push_back(std::move(notices));
    }
    for (const TeamConfig& config : team.teams()) {
        // Taken once per team, so that the folder rows, the revoked rows and the choice of the
        // empty text all agree with one another.
        const TeamSnapshot snapshot = team.snapshot(config.id);
        Row header =
            section(kHeaderPrefix + json::uuidText(config.id), TeamSidebarSectionRules::headerTitle(config.alias, config.name));
        for (const TeamFolderState& folder : snapshot.folders)
            header.children.push_back(folderRow(folder));
        for (const TeamSnapshot::Revoked& revoked : snapshot.revoked)
            header.children.push_back(note(kRevokedPrefix + revoked.id, TeamSidebarSectionRules::revokedText(revoked.name),
                                           TeamSidebarSectionRules::revokedHelp(),
                                           SessionRow::icon(QStringLiteral("lock.slash"), Qt::gray)));
        // The rule weighs whether there are folders, revoked folders, an error, a finished refresh
        // and a retry under way. It returns nothing when no explanation is due, and then no row is
        // added.
        if (const auto empty = TeamSidebarSectionRules::emptyTeamText(!snapshot.folders.isEmpty(),
                                                                      !snapshot.revoked.isEmpty(),
                                                                      snapshot.error.has_value(),
                                                                      snapshot.refreshed.has_value(), snapshot.retrying))
            header.children.push_back(note(kEmptyPrefix + json::uuidText(config.id), *empty));
        rows.push_back(std::move(header));
    }
    // The test for teams matters: with no team the same joins were already listed in the first
    // section, and a second listing would give two rows the same tag.
    if (!team.teams().isEmpty() && !team.pendingJoins().isEmpty()) {
        Row pending = section(QStringLiteral("team:x:pending"), QString());
        for (const TeamPendingJoin& join : team.pendingJoins())
            pending.children.push_back(joinRow(join, now));
        rows.push_back(std::move(pending));
    }
    return rows;
}

// Makes the row of a shared folder together with everything below it. The tag holds the folder's
// id but not its team's, which is why selectionFor() has to search for the team later.
SessionsTreeModel::TeamRow TeamSidebarSections::folderRow(const TeamFolderState& folder)
{
    const TeamSidebarSectionRules::FolderIcon icon = TeamSidebarSectionRules::folderIcon(folder);
    Row row;
    row.kind = Kind::folder;
    row.tag = TeamSidebarRouting::folderTag(folder.id());
    row.title = folder.meta.name;
    row.toolTip = icon.help;
    row.icon = sharedFolderIcon(icon.confirmed);
    // folder.sessions is a flat list whose items carry their own path, so sessions inside
    // subfolders are counted here too.
    row.count = static_cast<int>(folder.sessions.size());
    row.dropTarget = true;
    addNodes(row.children, TeamSharedTreeRows::nodes(folder), folder.id(), TeamSharedTreeRows::canDrag(folder.me));
    return row;
}

// Hands over a full new list rather than a difference. Widgets are not placed here; that follows
// when the panel announces rowsChanged.
void TeamSidebarSections::refresh()
{
    if (panel_)
        panel_->setTeamRows(rows());
}

// --- Widgets on rows ----------------------------------------------------------------------------------

void TeamSidebarSections::placeWidgets()
{
    if (!panel_)
        return;
    QTreeView* view = panel_->view();
    SessionsTreeModel* model = panel_->model();
    // A widget of ours that the view no longer holds on its row (the row went, the list was made
    // again, or the widget was replaced) leaves the list at once. Qt only hides the widgets it lets
    // go of and deletes them when control is back in the event loop; a sidebar made before the loop
    // runs (the team part of a team that exists at start) kept them among the list's widgets, over
    // the rows beneath. They cannot be deleted here: the click that changed the rows may still be
    // running in one of their buttons, and one whose row went under a row that went too is still
    // listed by the view (which lets it go, and deletes it, at its next layout).
    const auto dropStale = [&] {
        // Only direct children are looked at, so the labels and buttons inside our widgets are not
        // judged on their own, and children without the tag property are not ours and stay.
        // findChildren returns a separate list, which allows the loop to change parents as it
        // goes.
        for (QWidget* child : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QVariant tag = child->property(kWidgetTag);
            if (!tag.isValid())
                continue;
            // Three outcomes. The row exists and holds this very widget: it stays. The row exists
            // but holds another one, as after a header was remade: this one is hidden and deleted
            // later. The row is gone, as after a notice was closed: it is hidden and moved away,
            // and its deletion is left to the view.
            const QModelIndex index = model->indexOfTag(tag.toString());
            if (index.isValid() && view->indexWidget(index) == child)
                continue;
            child->hide();
            // Moving it out of the viewport also means that the next call of dropStale does not
            // come across it again.
            child->setParent(panel_);
            if (index.isValid())
                child->deleteLater();  // let go of by the view: nobody else deletes it
        }
    };
    dropStale();
    // Takes ownership of the widget. Deleting it at once is possible in this place because it was
    // only just built and no click can be running in it.
    auto place = [&](const QString& tag, QWidget* widget) {
        const QModelIndex index = model->indexOfTag(tag);
        if (!index.isValid()) {
            delete widget;
            return;
        }
        // The tag marks the widget as ours for dropStale, which ignores children that lack it.
        widget->setProperty(kWidgetTag, tag);
        view->setIndexWidget(index, widget);
    };
    const TeamController& team = this->team();
    // The row that says there is no service gets no widget; the list draws it itself, with its
    // tooltip.
    if (team.teams().isEmpty()) {
        place(kCreateTag, actionWidget(QStringLiteral("Créer une équipe…"), QStringLiteral("person.2"),
                                       [this] { this->team().setSetupMode(TeamSetupMode::create); }));
        place(kJoinTag, actionWidget(QStringLiteral("Rejoindre une équipe…"), QStringLiteral("person.badge.key.fill"),
                                     [this] { this->team().setSetupMode(TeamSetupMode::join); }));
    }
    for (const TeamNotice& notice : team.notices())
        place(kNoticePrefix + json::uuidText(notice.id), noticeWidget(notice));
    // Runs only while there is a notice, so a shown folder that is missing without one keeps its
    // selection.
    if (!team.notices().isEmpty())
        closeVanishedFolder();
    for (const TeamConfig& config : team.teams())
        place(kHeaderPrefix + json::uuidText(config.id), headerWidget(config, team.snapshot(config.id)));
    for (const TeamPendingJoin& join : team.pendingJoins())
        place(kJoinPrefix + json::uuidText(join.id), joinWidget(join));
    // Placing a widget on a row that already had one leaves the old one behind as a child of the
    // viewport until the event loop deletes it. This second pass takes it off the screen now.
    dropStale(); // the widgets just replaced
}

QWidget* TeamSidebarSections::actionWidget(const QString& title, const QString& symbol, std::function<void()> action)
{
    QWidget* widget = rowWidget();
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(4, 1, 4, 1);
    auto* button = new QToolButton(widget);
    // The name follows from the symbol: person.2 gives teamCreateButton, and whatever else is
    // passed gives teamJoinButton. A third kind of action row would need a branch of its own here.
    button->setObjectName(symbol == QLatin1String("person.2") ? QStringLiteral("teamCreateButton")
                                                                         : QStringLiteral("teamJoinButton"));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(SessionRow::icon(symbol, widget->palette().color(QPalette::Highlight)));
    button->setText(title);
    connect(button, &QToolButton::clicked, this, std::move(action));
    layout->addWidget(button);
    layout->addStretch(1);
    return widget;
}

// Builds the bar that covers a team's section row: the title, a relay warning if there is one, a
// button for a new shared folder and the team menu. It is built again at each placeWidgets(), so
// it shows the snapshot it was given and never updates itself.
QWidget* TeamSidebarSections::headerWidget(const TeamConfig& config, const TeamSnapshot& snapshot)
{
    QWidget* widget = rowWidget();
    widget->setObjectName(QStringLiteral("teamHeader"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(4, 2, 6, 2);
    layout->setSpacing(6);
    auto* title = new QLabel(TeamSidebarSectionRules::headerTitle(config.alias, config.name), widget);
    title->setObjectName(QStringLiteral("teamHeaderTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    font.setCapitalization(QFont::AllUppercase);
    title->setFont(font);
    QPalette palette = title->palette();
    // The colour comes from the list's palette, because this widget has no parent yet and so has
    // not inherited anything from the list.
    palette.setColor(QPalette::WindowText, panel_->view()->palette().color(QPalette::PlaceholderText));
    title->setPalette(palette);
    layout->addWidget(title);
    // The rule also hears whether the team has folders and whether a retry is under way; it may
    // return no text despite an error, and then there is no badge.
    if (const std::optional<QString> warning = TeamSidebarSectionRules::relayBadgeText(
            snapshot.error, snapshot.retrying, !snapshot.folders.isEmpty())) {
        auto* badge = new RelayWarningBadge(RelayFailureText{*warning, false}, widget);
        badge->setObjectName(QStringLiteral("teamRelayBadge"));
        layout->addWidget(badge);
    }
    layout->addStretch(1);
    // Copied for the click handlers below, which run long after the config reference passed in may
    // have ceased to be valid.
    const QUuid id = config.id;
    QToolButton* add = symbolButton(QStringLiteral("plus"), QStringLiteral("Nouveau dossier partagé"), widget);
    add->setObjectName(QStringLiteral("teamNewFolderButton"));
    connect(add, &QToolButton::clicked, this, [this, id] { team().setFolderSheet(TeamFolderSheet::newFolder(id)); });
    layout->addWidget(add);
    const int memberCount = static_cast<int>(TeamSidebarSectionRules::members(snapshot.folders).size());
    QToolButton* more = symbolButton(QStringLiteral("ellipsis.circle"), QStringLiteral("Options de l'équipe"), widget);
    more->setObjectName(QStringLiteral("teamMenuButton"));
    // Replaces the tooltip symbolButton() set with one made from the member count; the accessible
    // name set there remains.
    more->setToolTip(TeamSidebarSectionRules::menuHelp(memberCount));
    more->setPopupMode(QToolButton::InstantPopup);
    // A tool button with a menu draws a small arrow beside its icon; this removes it and the width
    // it takes.
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* menu = new QMenu(more);
    // Filled each time it opens, from the team's id rather than from the snapshot above, so the
    // entries match the state at that moment. Without clear() a second opening would add every
    // entry again.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, id] {
        menu->clear();
        fillTeamMenu(*menu, id);
    });
    more->setMenu(menu);
    layout->addWidget(more);
    return widget;
}

QWidget* TeamSidebarSections::noticeWidget(const TeamNotice& notice)
{
    QWidget* widget = rowWidget();
    widget->setObjectName(QStringLiteral("teamNotice"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(6, 3, 4, 3);
    layout->setSpacing(6);
    auto* icon = new QLabel(widget);
    icon->setPixmap(SessionRow::icon(QStringLiteral("info.circle"), widget->palette().color(QPalette::PlaceholderText))
                        .pixmap(14, 14));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(captionLabel(notice.text, widget), 1);
    QToolButton* close = closeButton(QStringLiteral("Fermer"), widget);
    close->setObjectName(QStringLiteral("teamNoticeClose"));
    // The notice is captured by value, since dismissing it changes the controller's list while
    // this handler is still running.
    connect(close, &QToolButton::clicked, this, [this, notice] { team().dismiss(notice); });
    layout->addWidget(close, 0, Qt::AlignTop);
    return widget;
}

// Shows a request in one of two forms. A failed one has a red mark and a cross; a waiting one has
// a moving bar and a cancel button. Both buttons do the same thing, dismiss(), so only the look
// depends on the state.
QWidget* TeamSidebarSections::joinWidget(const TeamPendingJoin& join)
{
    const TeamSidebarSectionRules::JoinRow shown = TeamSidebarSectionRules::joinRow(join, state_.clock().now());
    QWidget* widget = rowWidget();
    widget->setObjectName(shown.failed ? QStringLiteral("teamJoinFailed") : QStringLiteral("teamJoinWaiting"));
    widget->setToolTip(PlainText::toolTip(shown.help));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(6, 3, 4, 3);
    layout->setSpacing(6);
    if (shown.failed) {
        auto* mark = new QLabel(widget);
        mark->setPixmap(SessionRow::icon(QStringLiteral("exclamationmark.circle.fill"), kRed).pixmap(14, 14));
        layout->addWidget(mark, 0, Qt::AlignTop);
    } else {
        auto* spinner = new QProgressBar(widget);
        // A range from 0 to 0 puts QProgressBar into its busy mode, which shows activity without a
        // percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(14, 6);
        layout->addWidget(spinner, 0, Qt::AlignVCenter);
    }
    QLabel* text = captionLabel(shown.text, widget);
    text->setToolTip(PlainText::toolTip(shown.help));
    layout->addWidget(text, 1);
    QToolButton* button;
    if (shown.failed) {
        button = closeButton(QStringLiteral("Fermer"), widget);
    } else {
        button = new QToolButton(widget);
        button->setAutoRaise(true);
        button->setText(QStringLiteral("Annuler"));
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        button->setFont(font);
    }
    button->setObjectName(QStringLiteral("teamJoinDismiss"));
    // Forgets the request here only; nothing is sent to the administrator.
    connect(button, &QToolButton::clicked, this, [this, join] { team().dismiss(join); });
    layout->addWidget(button, 0, Qt::AlignTop);
    return widget;
}

// Clears the selection when the folder on show is no longer in its team's snapshot, or when the
// team has no snapshot at all. As long as the folder is found, nothing is touched.
void TeamSidebarSections::closeVanishedFolder()
{
    const std::optional<TeamSelection>& shown = state_.teamSelection();
    if (!shown)
        return;
    const auto snapshot = team().snapshots().find(shown->team);
    if (snapshot != team().snapshots().end()) {
        for (const TeamFolderState& folder : snapshot->folders)
            if (folder.id() == shown->folder)
                return;
    }
    // Has to come last: `shown` refers to the state's own selection, which this call replaces.
    state_.setTeamSelection(std::nullopt);
}

// --- Selection, activation, open rows, drops -----------------------------------------------------

std::optional<TeamSelection> TeamSidebarSections::selectionFor(const QString& folder) const
{
    // A tag names a folder without its team, so the teams' current snapshots are searched for the
    // one that holds it. The result is empty when the folder has gone since the row was drawn, and
    // the callers then do nothing.
    QList<TeamSidebarRouting::TeamFolders> teams;
    for (const TeamConfig& config : team().teams()) {
        TeamSidebarRouting::TeamFolders entry{config.id, {}};
        for (const TeamFolderState& state : team().snapshot(config.id).folders)
            entry.folders.append(state.id());
        teams.append(entry);
    }
    if (const auto holder = TeamSidebarRouting::teamHolding(folder, teams))
        return TeamSelection{*holder, folder};
    return std::nullopt;
}

// A tag that stands for nothing selectable is ignored. Every other choice first asks for a
// refresh, and only refreshAndOpen goes on to open the folder, provided a team still holds it.
void TeamSidebarSections::select(const QString& tag)
{
    const TeamSidebarRouting::SelectChoice choice = TeamSidebarRouting::select(tag);
    if (choice.kind == TeamSidebarRouting::SelectChoice::Kind::nothing)
        return;
    team().refreshOnSelection();
    if (choice.kind == TeamSidebarRouting::SelectChoice::Kind::refreshAndOpen) {
        if (const auto selection = selectionFor(choice.folder))
            state_.openTeamFolder(*selection);
    }
}

// Connects when the tag is that of a shared session. Team, folder and session are looked up afresh
// in turn, because the row may be older than the controller's state; if one of them is missing,
// the activation ends quietly.
void TeamSidebarSections::activate(const QString& tag)
{
    const auto shared = TeamSidebarRouting::activate(tag);
    if (!shared)
        return;
    const auto selection = selectionFor(shared->folder);
    if (!selection)
        return;
    const auto folder = team().folder(*selection);
    if (!folder)
        return;
    for (const TeamSessionItem& item : folder->sessions)
        if (item.session.id == shared->id) {
            TeamConnect::connect(team(), item, *selection, state_);
            return;
        }
}

QString TeamSidebarSections::expandedRaw() const
{
    // One string holds the open rows of all teams together. Changes are therefore made by reading
    // it, altering one id through withExpanded() and writing the whole back.
    return state_.settings().defaults().stringValue(TeamSidebarRouting::expandedKey);
}

// The opening id of a team row: the folder id for a shared folder, "teamsub:…" for a subfolder.
static std::optional<QString> openingIDOf(const QString& tag)
{
    // An empty path stands for the shared folder itself. Tags of other kinds have no opening id,
    // so isExpanded() answers false for them and setExpanded() stores nothing.
    const auto kind = TeamTag::parse(tag);
    if (!kind)
        return std::nullopt;
    if (const auto* folder = std::get_if<TeamTag::Folder>(&*kind))
        return TeamFolderActionRules::openingID(folder->folder, QString());
    if (const auto* sub = std::get_if<TeamTag::Subfolder>(&*kind))
        return TeamFolderActionRules::openingID(sub->folder, sub->path);
    return std::nullopt;
}

bool TeamSidebarSections::isExpanded(const QString& tag) const
{
    const auto id = openingIDOf(tag);
    return id && TeamSidebarRouting::isExpanded(expandedRaw(), *id);
}

void TeamSidebarSections::setExpanded(const QString& tag, bool open)
{
    if (const auto id = openingIDOf(tag))
        state_.settings().defaults().setValue(TeamSidebarRouting::expandedKey,
                                              TeamSidebarRouting::withExpanded(expandedRaw(), *id, open));
}

// For rows opened by the program rather than by the user: unlike setExpanded(), it also rebuilds
// the list so that the stored change becomes visible.
void TeamSidebarSections::markOpen(const QString& openingID)
{
    state_.settings().defaults().setValue(TeamSidebarRouting::expandedKey,
                                          TeamSidebarRouting::withExpanded(expandedRaw(), openingID, true));
    refresh();
}

// Only shared folders and their subfolders accept a drop. On the shared folder's own row the path
// stays empty, meaning its top level; on a subfolder it is that subfolder's path. False tells the
// caller that nothing was taken.
bool TeamSidebarSections::drop(const QStringList& texts, const QString& tag)
{
    const auto kind = TeamTag::parse(tag);
    if (!kind)
        return false;
    QString path;
    if (const auto* sub = std::get_if<TeamTag::Subfolder>(&*kind))
        path = sub->path;
    else if (!std::holds_alternative<TeamTag::Folder>(*kind))
        return false;
    const auto selection = selectionFor(TeamSidebarRouting::folderOf(*kind));
    if (!selection)
        return false;
    return actions(*selection).drop(texts, path);
}

TeamFolderActions TeamSidebarSections::actions(const TeamSelection& selection)
{
    // The callback may be called after the sidebar has been destroyed, so it holds a QPointer,
    // which turns null by then, instead of a plain this.
    QPointer<TeamSidebarSections> self = this;
    return TeamFolderActions(state_, selection, asks_, [self](const QString& id) {
        if (self)
            self->markOpen(id);
    });
}

// --- Menus -------------------------------------------------------------------------------------------

void TeamSidebarSections::fillTeamMenu(QMenu& menu, const QUuid& id)
{
    const std::optional<TeamConfig> config = team().team(id);
    if (!config)
        return;
    const TeamSnapshot snapshot = team().snapshot(id);
    const QList<TeamMember> members = TeamSidebarSectionRules::members(snapshot.folders);
    if (!members.isEmpty()) {
        QMenu* list = menu.addMenu(TeamSidebarSectionRules::memberCount(static_cast<int>(members.size())));
        // first() needs at least one folder. The test above provides for that, as the members are
        // gathered from those same folders.
        const QString me = snapshot.folders.first().me.id;
        // Disabled entries: the list is for reading, and choosing a name does nothing.
        for (const TeamMember& member : members)
            list->addAction(menuText(TeamSidebarSectionRules::memberEntry(member, me)))->setEnabled(false);
    }
    QList<TeamFolderState> invitable;
    for (const TeamFolderState& folder : snapshot.folders)
        if (TeamSidebarSectionRules::canInvite(folder))
            invitable.append(folder);
    auto invite = [this, id](const QString& folder) {
        team().setFolderSheet(TeamFolderSheet::invite(TeamSelection{id, folder}));
    };
    // One folder open to invitations gives a direct entry, several give a submenu to choose from,
    // and none gives no entry. With three folders of which one allows inviting, the entry
    // therefore goes straight to that one.
    if (invitable.size() == 1) {
        menu.addAction(QStringLiteral("Ajouter un membre…"), this, [invite, f = invitable.first().id()] { invite(f); });
    } else if (invitable.size() > 1) {
        QMenu* to = menu.addMenu(QStringLiteral("Ajouter un membre à…"));
        for (const TeamFolderState& folder : invitable)
            to->addAction(menuText(folder.meta.name), this, [invite, f = folder.id()] { invite(f); });
    }
    menu.addAction(QStringLiteral("Nouveau dossier partagé…"), this,
                   [this, id] { team().setFolderSheet(TeamFolderSheet::newFolder(id)); });
    menu.addSeparator();
    // The team is read again when the entry is chosen, since it may have been renamed or left
    // while the menu was open. No answer to the question leaves the name as it is.
    menu.addAction(QStringLiteral("Renommer l'équipe…"), this, [this, id] {
        const std::optional<TeamConfig> current = team().team(id);
        if (!current)
            return;
        const std::optional<QString> name =
            asks_.text(QStringLiteral("Renommer l'équipe"),
                       QStringLiteral("Nouveau nom (affiché sur cet ordinateur seulement) :"),
                       TeamSidebarSectionRules::displayName(current->alias, current->name));
        if (name)
            team().renameTeam(id, *name);
    });
    menu.addAction(QStringLiteral("Rejoindre une autre équipe…"), this,
                   [this] { team().setSetupMode(TeamSetupMode::join); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Ne plus suivre l'équipe"), this, [this, c = *config] { leaveTeam(c); });
}

void TeamSidebarSections::leaveTeam(const TeamConfig& config)
{
    const QString name = TeamSidebarSectionRules::displayName(config.alias, config.name);
    if (!asks_.confirm(QStringLiteral("Ne plus suivre « ") + name + QStringLiteral(" » ?"),
                       QStringLiteral("Les fichiers chiffrés restent sur le serveur jusqu'à leur effacement (365 "
                                      "jours) ; il faudra un nouveau code pour la rejoindre de nouveau."),
                       QStringLiteral("Ne plus suivre")))
        return;
    // The callback captures a copy of the alert function and not this, so the outcome can still be
    // reported once the sidebar is gone. A null error means success.
    team().leaveTeam(config.id, [alert = asks_.alert](std::exception_ptr error) {
        if (!error || !alert)
            return;
        try {
            // An exception_ptr can only be examined by throwing it again. Exceptions not derived
            // from std::exception have no text to show and end in the last handler.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            alert(e);
        } catch (...) {
        }
    });
}

// The name serves the question alone: if the folder is no longer listed as revoked, a question
// without a name is asked instead, and a yes is carried out all the same.
void TeamSidebarSections::forgetRevoked(const TeamSelection& selection)
{
    std::optional<QString> name;
    for (const TeamSnapshot::Revoked& revoked : team().snapshot(selection.team).revoked)
        if (revoked.id == selection.folder)
            name = revoked.name;
    if (!asks_.confirm(name ? QStringLiteral("Retirer « ") + *name + QStringLiteral(" » de cet ordinateur ?")
                            : QStringLiteral("Retirer ce dossier de cet ordinateur ?"),
                       QStringLiteral("Seule cette ligne disparaît : les autres dossiers de l'équipe ne changent "
                                      "pas et rien n'est écrit sur le serveur. Un nouveau code d'invitation vous "
                                      "rendra l'accès."),
                       QStringLiteral("Retirer")))
        return;
    team().forgetRevoked(selection);
}

// Adds the entries for the row with this tag. Header, revoked and empty rows are recognised by
// their prefix and each returns early; the remaining tags go through TeamTag::parse. For a header,
// cutting the 7 characters of team:h: leaves the team's UUID, and a text that does not parse as
// one leaves the menu empty.
void TeamSidebarSections::fillMenu(const QString& tag, QMenu& menu)
{
    if (tag.startsWith(kHeaderPrefix)) {
        if (const auto id = json::parseUuid(tag.mid(kHeaderPrefix.size())))
            fillTeamMenu(menu, *id);
        return;
    }
    if (tag.startsWith(kRevokedPrefix)) {
        const QString folderID = tag.mid(kRevokedPrefix.size());
        // selectionFor() would not do here, because it searches the folders of the snapshots while
        // revoked ones are kept in a separate list. The team's config is asked instead.
        for (const TeamConfig& config : team().teams())
            if (config.folders.contains(folderID))
                menu.addAction(QStringLiteral("Retirer de cet ordinateur…"), this,
                               [this, s = TeamSelection{config.id, folderID}] { forgetRevoked(s); });
        return;
    }
    if (tag.startsWith(kEmptyPrefix)) {
        if (const auto id = json::parseUuid(tag.mid(kEmptyPrefix.size())))
            menu.addAction(QStringLiteral("Nouveau dossier partagé…"), this,
                           [this, id = *id] { team().setFolderSheet(TeamFolderSheet::newFolder(id)); });
        return;
    }
    const auto kind = TeamTag::parse(tag);
    if (!kind)
        return;
    const auto selection = selectionFor(TeamSidebarRouting::folderOf(*kind));
    const std::optional<TeamFolderState> folder = selection ? team().folder(*selection) : std::nullopt;
    std::optional<TeamMember> me;
    std::optional<TeamSubfolderRules> rules;
    if (folder) {
        me = folder->me;
        // The two rules hold their own copies of the folder's state, so the menu is judged on one
        // fixed state even if the controller's changes meanwhile.
        const TeamFolderState state = *folder;
        rules = TeamSubfolderRules{[state](const QString& path) { return TeamVault::canReorganize(path, state); },
                                   [state](const QString& path) { return TeamVault::canDeleteSubfolder(path, state); }};
    }
    const QList<SidebarMenuEntry> entries = SidebarMenu::teamEntries(*kind, me, rules ? &*rules : nullptr);
    if (!selection || !folder) {
        for (SidebarMenuEntry entry : entries)
            if (entry == SidebarMenuEntry::separator)
                menu.addSeparator();
        return;
    }
    QString path;
    if (const auto* sub = std::get_if<TeamTag::Subfolder>(&*kind))
        path = sub->path;
    // Stays empty unless the tag is a session's and that session is still in the folder. The
    // connect, move and remove entries below are left out when it is empty.
    std::optional<TeamSessionItem> item;
    if (const auto* shared = std::get_if<TeamTag::SharedSession>(&*kind)) {
        for (const TeamSessionItem& candidate : folder->sessions)
            if (candidate.session.id == shared->id)
                item = candidate;
    }
    // The actions run after this method has returned, so they capture copies of the selection,
    // path and session rather than references to locals.
    const TeamSelection sel = *selection;
    auto add = [&](const QString& title, std::function<void()> action) {
        menu.addAction(title, this, std::move(action));
    };
    for (SidebarMenuEntry entry : entries) {
        switch (entry) {
        case SidebarMenuEntry::separator: menu.addSeparator(); break;
        case SidebarMenuEntry::teamOpenFolder:
            // The same order as in select(): ask for a refresh, then open.
            add(QStringLiteral("Ouvrir le dossier"), [this, sel] {
                team().refreshOnSelection();
                state_.openTeamFolder(sel);
            });
            break;
        case SidebarMenuEntry::teamNewSession:
            add(QStringLiteral("Nouvelle session…"), [this, sel, path] {
                // The folder is marked open before the new session is started, so that its row is
                // already unfolded when the session is added to it.
                markOpen(TeamFolderActionRules::openingID(sel.folder, path));
                state_.newSession(SessionType::ssh, sel, path);
            });
            break;
        case SidebarMenuEntry::teamNewSubfolder:
            add(QStringLiteral("Nouveau sous-dossier…"), [this, sel, path] { actions(sel).newSubfolder(path); });
            break;
        case SidebarMenuEntry::teamRenameShared:
            add(QStringLiteral("Renommer…"), [this, sel] { actions(sel).renameShared(); });
            break;
        case SidebarMenuEntry::teamAddMember:
            add(QStringLiteral("Ajouter un membre…"),
                [this, sel] { team().setFolderSheet(TeamFolderSheet::invite(sel)); });
            break;
        case SidebarMenuEntry::teamDeleteShared:
            add(QStringLiteral("Supprimer le dossier partagé…"), [this, sel] { actions(sel).deleteShared(); });
            break;
        case SidebarMenuEntry::teamLeave:
            add(QStringLiteral("Quitter ce dossier…"), [this, sel] { actions(sel).leave(); });
            break;
        case SidebarMenuEntry::teamRenameSubfolder:
            add(QStringLiteral("Renommer…"), [this, sel, path] { actions(sel).rename(path); });
            break;
        case SidebarMenuEntry::teamDeleteSubfolder:
            add(QStringLiteral("Supprimer le dossier"), [this, sel, path] { actions(sel).remove(path); });
            break;
        case SidebarMenuEntry::teamConnect:
            if (item)
                add(QStringLiteral("Se connecter"),
                    [this, sel, it = *item] { TeamConnect::connect(team(), it, sel, state_); });
            break;
        case SidebarMenuEntry::teamMove:
            if (item) {
                // Destinations that are not enabled stay in the submenu greyed out instead of
                // being dropped, so the list keeps showing the folder's full structure.
                QMenu* to = menu.addMenu(QStringLiteral("Déplacer vers"));
                for (const auto& destination :
                     TeamSidebarRouting::moveDestinations(folder->meta.name, folder->folderPaths(), item->path)) {
                    QAction* action = to->addAction(menuText(destination.title), this,
                                                    [this, sel, id = item->session.id, p = destination.path] {
                                                        actions(sel).move({id}, p);
                                                    });
                    action->setEnabled(destination.enabled);
                }
            }
            break;
        case SidebarMenuEntry::teamRemoveSession:
            if (item)
                add(QStringLiteral("Retirer du dossier partagé…"),
                    [this, sel, id = item->session.id] { actions(sel).removeSession(id); });
            break;
        // Entries without a case add nothing, and the compiler stays silent about them because of
        // this default. A new team entry must get its case here to appear.
        default: break;
        }
    }
}

} // namespace kol
