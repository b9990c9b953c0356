/*
 * Builds the file browser pane around one model: a status page until the model is ready, then a
 * page with toolbar, path field, file table, banner and transfer list. Clicks and menu choices are
 * passed to the model, after a dialog where a name, a folder or a confirmation is needed. The
 * model's change signals run the refresh methods, which copy its state back into the widgets.
 * Button and menu actions test the model for null first, and those that waited for a modal dialog
 * test both the pane and the model again, since either may have gone meanwhile.
 */
#include "ui/brand/Brand.h"
#include "ui/files/SFTPBrowserView.h"

#include "files/BrowserRules.h"
#include "files/SFTPBrowserModel.h"
#include "files/SFTPError.h"
#include "files/SFTPPath.h"
#include "platform/SymbolIcons.h"
#include "ui/files/PaneStyle.h"
#include "ui/files/PermissionsSheet.h"
#include "ui/files/SFTPFileTable.h"
#include "ui/files/TransfersView.h"
#include "ui/files/UploadConflictAlert.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <limits>

namespace kol {

// --- Entry icons and details ---------------------------------------------------------------------

QString SFTPBrowserView::symbol(const SFTPEntry& entry)
{
    // The order of the tests decides: first the kind of entry, then the extension, then the
    // execute bits. A file "run.sh" with mode 0755 therefore gets the code icon, while "run" with
    // the same mode gets the terminal. Without permissions the kind is not asked, and the name
    // alone chooses the icon.
    const SFTPAttributes& a = entry.attributes;
    if (a.permissions) {
        if (a.isDirectory())
            return QStringLiteral("folder.fill");
        if (a.isSymlink())
            return entry.linkTargetIsDirectory ? QStringLiteral("folder.badge.gearshape") : QStringLiteral("link");
    }
    // Built once, at the first call. The first group that holds the extension wins, and the
    // entries must be lower case because the extension is lowered before it is compared:
    // "PHOTO.JPG" is looked up as "jpg".
    static const QList<std::pair<QStringList, QString>> byExtension = {
        {{"txt", "md", "log", "conf", "cfg", "ini", "yml", "yaml", "json", "xml", "toml", "env"}, "doc.text"},
        {{"sh", "bash", "zsh", "py", "js", "ts", "swift", "c", "h", "go", "rs", "php", "rb", "pl"},
         "chevron.left.forwardslash.chevron.right"},
        {{"png", "jpg", "jpeg", "gif", "webp", "heic", "svg"}, "photo"},
        {{"zip", "gz", "tgz", "bz2", "xz", "7z", "tar", "rar"}, "archivebox"},
        {{"pdf"}, "doc.richtext"},
        {{"mp4", "mkv", "mov", "avi"}, "film"},
        {{"mp3", "flac", "wav", "m4a"}, "music.note"},
    };
    const QString extension = SFTPPath::extension(entry.name).toLower();
    if (!extension.isEmpty())
        for (const auto& [extensions, name] : byExtension)
            if (extensions.contains(extension))
                return name;
    // 0111 covers the execute bits of owner, group and others, and one of them is enough: 0744 &
    // 0111 leaves 0100.
    if (a.permissions && (*a.permissions & 0111))
        return QStringLiteral("terminal");
    return QStringLiteral("doc");
}

// Parts the server did not send are left out rather than shown as blanks, so the separator stands
// only between parts that exist. Folders, and links to folders, get no size even when one was
// sent.
QString SFTPBrowserView::details(const SFTPEntry& entry, bool showPermissions)
{
    QStringList parts;
    if (showPermissions)
        parts << entry.attributes.permissionString();
    // The size is an unsigned 64-bit number. Capping it at the largest signed one,
    // 9223372036854775807, keeps a huge reported value from turning negative if it is later held
    // in a signed type.
    if (entry.attributes.size && !BrowserRules::isFolder(entry))
        parts << formatFileSize(std::min<uint64_t>(*entry.attributes.size, uint64_t(std::numeric_limits<int64_t>::max())));
    // Tests whether a time was sent, not whether it is zero: an mtime of 0 is shown as 1 January
    // 1970, in the computer's own time zone. The locale is fixed to French, like the pane's own
    // texts, whatever the system uses.
    if (entry.attributes.mtime) {
        const QLocale french(QLocale::French);
        const QDateTime time = QDateTime::fromSecsSinceEpoch(*entry.attributes.mtime);
        parts << french.toString(time.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ')
                     + french.toString(time.time(), QLocale::ShortFormat);
    }
    return parts.join(QStringLiteral(" · "));
}

// --- State screens -------------------------------------------------------------------------------

StatusMessage::StatusMessage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusMessage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // This stretch and the one at the end share the spare height, which keeps the block in the
    // vertical middle of the pane.
    column->addStretch(1);
    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol_);
    auto* busy = new QProgressBar(this);
    busy->setObjectName(QStringLiteral("statusBusy"));
    // A range from 0 to 0 turns the bar into a busy indicator without a percentage, as the length
    // of a connection attempt is not known.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 6);
    busy_ = busy;
    column->addWidget(busy_, 0, Qt::AlignHCenter);
    text_ = PaneStyle::plainLabel(QString(), this);
    text_->setObjectName(QStringLiteral("statusText"));
    text_->setFont(PaneStyle::headline());
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    column->addWidget(text_);
    detail_ = PaneStyle::plainLabel(QString(), this);
    detail_->setObjectName(QStringLiteral("statusDetail"));
    detail_->setFont(PaneStyle::callout());
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    // Lets the user select and copy the text, which may be an error message from the connection.
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PaneStyle::setColour(detail_, PaneStyle::secondary(palette()));
    column->addWidget(detail_);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("statusAction"));
    connect(action_, &QPushButton::clicked, this, &StatusMessage::actionClicked);
    column->addWidget(action_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// The symbol and the busy bar exclude each other: no symbol means that something is still going
// on. An empty action title hides the button, and an absent detail hides its line, so one widget
// serves the waiting, failed and closed screens.
void StatusMessage::set(const std::optional<QString>& symbol, const QString& text, const std::optional<QString>& detail,
                        const QString& actionTitle)
{
    symbol_->setVisible(symbol.has_value());
    busy_->setVisible(!symbol);
    if (symbol)
        symbol_->setPixmap(SymbolIcons::icon(*symbol).pixmap(40, 40)); // the theme's own warning colours
    text_->setText(text);
    detail_->setVisible(detail.has_value());
    detail_->setText(detail.value_or(QString()));
    action_->setVisible(!actionTitle.isEmpty());
    action_->setText(actionTitle);
    action_->setAccessibleName(actionTitle);
    layout()->activate(); // the button takes its new text's width at once
}

// Turns the model's state into the texts of the status page; no value means that the file table
// should be shown instead. It reads only the model, not the pane, so the wording can be obtained
// without building any widget.
std::optional<SFTPBrowserView::StatusText> SFTPBrowserView::statusText(const SFTPBrowserModel& model)
{
    using Kind = SFTPBrowserModel::State::Kind;
    const QString name = model.protocolName();
    // FTP and S3 open their own connection, so their texts speak of a server. Other protocols wait
    // for the terminal's SSH session, and their texts say so.
    const bool remote = name == QLatin1String("FTP") || name == QLatin1String("S3");
    const SFTPBrowserModel::State& state = model.state();
    switch (state.kind) {
    case Kind::waiting:
        if (remote)
            return StatusText{std::nullopt, tr("Connexion au serveur %1…").arg(name), std::nullopt, {}};
        return StatusText{std::nullopt, tr("En attente de la connexion SSH…"),
                          tr("Le navigateur s'ouvre dès que le terminal est authentifié."), {}};
    case Kind::connecting:
        if (remote)
            return StatusText{std::nullopt, tr("Connexion à %1…").arg(name), std::nullopt, {}};
        return StatusText{std::nullopt, tr("Ouverture du canal SFTP…"), std::nullopt, {}};
    case Kind::failed:
        return StatusText{QStringLiteral("exclamationmark.triangle.fill"), tr("%1 indisponible").arg(name), state.text,
                          tr("Réessayer")};
    case Kind::closed: {
        // A reason given by the model wins. The general sentence is used only when the text is
        // empty, so the closed screen always explains itself.
        QString detail = state.text;
        if (detail.isEmpty())
            detail = remote ? tr("La connexion a été interrompue.") : tr("La session SSH est terminée.");
        return StatusText{QStringLiteral("bolt.slash.fill"), tr("Connexion %1 fermée").arg(name), detail,
                          tr("Reconnecter")};
    }
    case Kind::ready:
        return std::nullopt;
    }
    return std::nullopt;
}

// --- The pane ------------------------------------------------------------------------------------

std::function<void(QWidget*)>& SFTPBrowserView::dialogShown()
{
    // One hook for the whole process, returned by reference so that a caller can assign it. It
    // starts empty, and the users of the hook test it before the call.
    static std::function<void(QWidget*)> hook;
    return hook;
}

namespace {

// The button shows only an icon, so the help text also becomes its accessible name; without it a
// screen reader would have no words for the button.
QToolButton* iconButton(const QString& symbol, const QString& help, const char* name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(22, 20);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// The panel's own words in French (the framework's panel has English ones).
void frenchLabels(QFileDialog& dialog, const QString& accept)
{
    // The labels below and the search for child widgets in chooseUploads need the framework's own
    // panel: a native one has no such widgets inside it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::LookIn, QObject::tr("Dossier :"));
    dialog.setLabelText(QFileDialog::FileName, QObject::tr("Nom :"));
    dialog.setLabelText(QFileDialog::FileType, QObject::tr("Type :"));
    dialog.setLabelText(QFileDialog::Accept, accept);
    dialog.setLabelText(QFileDialog::Reject, QObject::tr("Annuler"));
    dialog.setWindowModality(Qt::ApplicationModal);
}

} // namespace

// Both pages are built at once, even when the model is not ready, so the refresh methods can write
// to their widgets at any time. The model's signals are connected only after that. The four calls
// at the end bring in the state the model already had, for which no signal will come.
SFTPBrowserView::SFTPBrowserView(SFTPBrowserModel* model, SFTPPaneHooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("sftpBrowserView"));
    pages_ = new QStackedLayout(this);
    status_ = new StatusMessage(this);
    pages_->addWidget(status_);
    // The button is called "Réessayer" after a failure and "Reconnecter" after a close, but both
    // do the same.
    connect(status_, &StatusMessage::actionClicked, this, [this] {
        if (model_)
            model_->reconnect();
    });

    ready_ = new QWidget(this);
    ready_->setObjectName(QStringLiteral("sftpReady"));
    auto* column = new QVBoxLayout(ready_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar(ready_));
    column->addWidget(makePathBar(ready_));
    column->addWidget(Brand::divider(ready_));
    table_ = new SFTPFileTable(model, ready_);
    table_->setActions(tableActions());
    column->addWidget(table_, 1);
    // The label is a child of the table's viewport and belongs to no layout, so refreshEmpty and
    // eventFilter must size it by hand.
    empty_ = PaneStyle::plainLabel(tr("Dossier vide"), table_->view()->viewport());
    empty_->setObjectName(QStringLiteral("sftpEmpty"));
    empty_->setFont(PaneStyle::callout());
    empty_->setAlignment(Qt::AlignCenter);
    // The label covers the whole viewport; without this, clicks in an empty folder would reach the
    // label and not the table.
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    PaneStyle::setColour(empty_, PaneStyle::secondary(palette()));
    table_->view()->viewport()->installEventFilter(this);
    column->addWidget(makeBanner(ready_));
    // The transfer list takes a reference to the model, so it cannot exist without one.
    if (model)
        transfers_ = new TransfersView(*model, ready_);
    else
        transfers_ = nullptr;
    if (transfers_)
        column->addWidget(transfers_);
    pages_->addWidget(ready_);

    if (model) {
        connect(model, &SFTPBrowserModel::stateChanged, this, &SFTPBrowserView::refreshState);
        connect(model, &SFTPBrowserModel::messageChanged, this, &SFTPBrowserView::refreshBanner);
        // A new path replaces whatever stands in the field, including text the user has not
        // confirmed yet. The toolbar follows because "up" and the title of the new folder button
        // depend on the path.
        connect(model, &SFTPBrowserModel::pathChanged, this, [this] {
            pathField_->setText(model_->path());
            refreshToolbar();
        });
        // The empty-folder label depends on all four of these, so a change in one of them is
        // enough to work it out again.
        for (auto signal : {&SFTPBrowserModel::entriesChanged, &SFTPBrowserModel::loadingChanged,
                            &SFTPBrowserModel::showHiddenChanged, &SFTPBrowserModel::listingFailedChanged})
            connect(model, signal, this, &SFTPBrowserView::refreshEmpty);
        connect(model, &SFTPBrowserModel::loadingChanged, this, [this] {
            pathIcon_->setPixmap(SymbolIcons::tinted(model_->isLoading() ? QStringLiteral("hourglass") : QStringLiteral("folder"),
                                                     PaneStyle::secondary(palette()), 14)
                                     .pixmap(14, 14));
        });
        // The histories change with every listing started, even one that fails.
        for (auto signal : {&SFTPBrowserModel::selectionChanged, &SFTPBrowserModel::followTerminalChanged, &SFTPBrowserModel::loadingChanged,
                            &SFTPBrowserModel::terminalFollowUnavailableChanged, &SFTPBrowserModel::showHiddenChanged})
            connect(model, signal, this, &SFTPBrowserView::refreshToolbar);
        // The model may have had its path before this pane was connected to pathChanged.
        pathField_->setText(model->path());
        installConflictQuestion();
    }
    refreshState();
    refreshBanner();
    refreshToolbar();
    refreshEmpty();
}

SFTPBrowserModel* SFTPBrowserView::model() const
{
    return model_;
}

bool SFTPBrowserView::s3() const
{
    return model_ && model_->protocolName() == QLatin1String("S3");
}

// At "/" an S3 server lists buckets, not objects. The titles, the name prompt and the delete
// question change their wording there.
bool SFTPBrowserView::s3Root() const
{
    return s3() && model_->path() == QLatin1String("/");
}

QString SFTPBrowserView::newFolderTitle() const
{
    return s3Root() ? tr("Nouveau bucket…") : tr("Nouveau dossier…");
}

// The selection is kept in the model as names; this resolves them to entries at the moment of the
// call. Callers get their own copy, or an empty list without a model.
std::vector<SFTPEntry> SFTPBrowserView::selectedEntries() const
{
    return model_ ? model_->entriesNamed(model_->selection()) : std::vector<SFTPEntry>{};
}

// Finds a button by its object name and returns null for an unknown one. refreshToolbar uses the
// result directly, so the names given in makeToolbar and those asked for there must stay the same.
QToolButton* SFTPBrowserView::toolButton(const QString& objectName) const
{
    return findChild<QToolButton*>(objectName);
}

QWidget* SFTPBrowserView::makeToolbar(QWidget* parent)
{
    // A tool bar: in a narrow sidebar the buttons that do not fit go behind its extension arrow.
    auto* bar = new QToolBar(parent);
    bar->setObjectName(QStringLiteral("sftpToolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setStyleSheet(QStringLiteral("QToolBar { border: none; spacing: 2px; }"));
    // Creates a button, connects it with the pane as context, so that the connection ends with the
    // pane, and puts it at the end of the bar. The order of the calls is therefore the order on
    // screen.
    auto add = [this, bar](const QString& symbol, const QString& help, const char* name, auto action) {
        QToolButton* button = iconButton(symbol, help, name, bar);
        connect(button, &QToolButton::clicked, this, action);
        bar->addWidget(button);
        return button;
    };
    add(QStringLiteral("chevron.left"), tr("Précédent"), "sftpBack", [this] {
        if (model_)
            model_->goBack();
    });
    add(QStringLiteral("chevron.right"), tr("Suivant"), "sftpForward", [this] {
        if (model_)
            model_->goForward();
    });
    add(QStringLiteral("arrow.up"), tr("Dossier parent"), "sftpUp", [this] {
        if (model_)
            model_->goUp();
    });
    add(QStringLiteral("house"), s3() ? tr("Page d'accueil de la session") : tr("Dossier personnel"), "sftpHome", [this] {
        if (model_)
            model_->goHome();
    });
    auto* divider = new QFrame(bar);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    divider->setFixedSize(5, 16);
    bar->addWidget(divider);
    add(QStringLiteral("arrow.clockwise"), tr("Actualiser"), "sftpRefresh", [this] {
        if (model_)
            model_->refresh(false);
    });
    add(QStringLiteral("arrow.up.doc"), tr("Envoyer des fichiers…"), "sftpUpload", [this] { chooseUploads(); });
    // The selection is read when the button is clicked, not when the toolbar is built. An empty
    // one does nothing, as chooseDownloadFolder returns at once.
    add(QStringLiteral("arrow.down.doc"), tr("Télécharger la sélection…"), "sftpDownload",
        [this] { chooseDownloadFolder(selectedEntries()); });
    // Kept in a member because its title changes between bucket and folder as the user moves
    // around on S3.
    newFolderButton_ = add(QStringLiteral("folder.badge.plus"), newFolderTitle(), "sftpNewFolder", [this] { newFolder(); });
    add(QStringLiteral("doc.badge.plus"), tr("Nouveau fichier…"), "sftpNewFile", [this] { newFile(); });
    add(QStringLiteral("xmark.bin"), tr("Supprimer la sélection…"), "sftpDelete",
        [this] { confirmDelete(selectedEntries()); });
    // An empty widget that takes the free width and so pushes the options button to the right
    // edge.
    auto* spring = new QWidget(bar);
    spring->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spring);

    QToolButton* more = iconButton(QStringLiteral("ellipsis.circle"), tr("Plus d'options"), "sftpMore", bar);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("sftpMoreMenu"));
    QAction* hidden = menu->addAction(tr("Afficher les fichiers cachés"));
    hidden->setObjectName(QStringLiteral("sftpShowHidden"));
    hidden->setCheckable(true);
    // The comparison stops a tick that only repeats the model's value from being sent back to it
    // as a new choice.
    connect(hidden, &QAction::toggled, this, [this](bool on) {
        if (model_ && model_->showHidden() != on)
            model_->setShowHidden(on);
    });
    hiddenAction_ = hidden;
    const bool remote = model_ && (model_->protocolName() == QLatin1String("FTP") || s3());
    // Only a pane tied to a terminal session can follow its folder. For FTP, S3 or no model,
    // followAction_ is not created, and refreshToolbar tests for that.
    if (model_ && !remote) {
        followAction_ = menu->addAction(tr("Suivre le dossier du terminal"));
        followAction_->setObjectName(QStringLiteral("sftpFollow"));
        followAction_->setCheckable(true);
        connect(followAction_, &QAction::toggled, this, [this](bool on) {
            if (model_ && model_->followTerminal() != on)
                model_->setFollowTerminal(on);
        });
        // The setting may have changed since: the menu says it as it opens.
        connect(menu, &QMenu::aboutToShow, this, &SFTPBrowserView::refreshToolbar);
        // Menus do not show tool tips unless told to, and refreshToolbar uses the tip to say why
        // following is greyed out.
        menu->setToolTipsVisible(true);
    }
    menu->addSeparator();
    copyPathAction_ = menu->addAction(s3() ? tr("Copier l'adresse s3://") : tr("Copier le chemin"));
    copyPathAction_->setObjectName(QStringLiteral("sftpCopyPath"));
    connect(copyPathAction_, &QAction::triggered, this, [this] {
        if (model_)
            model_->copyText(s3() ? QStringLiteral("s3:/") + model_->path() : model_->path());
    });
    QAction* reconnect = menu->addAction(tr("Reconnecter"));
    reconnect->setObjectName(QStringLiteral("sftpReconnect"));
    connect(reconnect, &QAction::triggered, this, [this] {
        if (model_)
            model_->reconnect();
    });
    more->setMenu(menu);
    bar->addWidget(more);
    return bar;
}

// Copies the model's state into the buttons and the options menu. It may be called at any time and
// any number of times, as it changes nothing in the model.
void SFTPBrowserView::refreshToolbar()
{
    if (!model_)
        return;
    toolButton(QStringLiteral("sftpBack"))->setEnabled(!model_->back().isEmpty());
    toolButton(QStringLiteral("sftpForward"))->setEnabled(!model_->forward().isEmpty());
    toolButton(QStringLiteral("sftpUp"))->setEnabled(model_->path() != QLatin1String("/"));
    const bool selected = !model_->selection().isEmpty();
    toolButton(QStringLiteral("sftpDownload"))->setEnabled(selected);
    toolButton(QStringLiteral("sftpDelete"))->setEnabled(selected);
    newFolderButton_->setToolTip(newFolderTitle());
    newFolderButton_->setAccessibleName(newFolderTitle());
    {
        // Setting the tick from the model would otherwise emit toggled and run the handler meant
        // for the user's own clicks.
        const QSignalBlocker quiet(hiddenAction_);
        hiddenAction_->setChecked(model_->showHidden());
    }
    if (followAction_) {
        const QSignalBlocker quiet(followAction_);
        followAction_->setChecked(model_->followTerminal());
        // Without a hook, following counts as allowed. The hook is asked again at each refresh,
        // and the menu triggers one as it opens, because a changed setting sends no signal to this
        // pane.
        const bool allowed = !hooks_.followsShellDirectory || hooks_.followsShellDirectory();
        followAction_->setEnabled(allowed && !model_->terminalFollowUnavailable());
        // The disabled setting is named first, since it is the reason the user can do something
        // about; the server's limit is told only when the setting is on. When following is
        // possible the tip is empty.
        followAction_->setToolTip(
            !allowed ? tr("Le suivi est désactivé dans Réglages › Général : activez « Suivre le dossier courant du "
                          "shell » pour que ce panneau suive le terminal.")
            : model_->terminalFollowUnavailable()
                ? tr("Ce serveur ne permet pas de suivre le dossier du terminal : il faut un serveur Linux.")
                : QString());
    }
}

QWidget* SFTPBrowserView::makePathBar(QWidget* parent)
{
    auto* outer = new QWidget(parent);
    auto* margins = new QHBoxLayout(outer);
    margins->setContentsMargins(6, 0, 6, 6);
    auto* bar = new QFrame(outer);
    bar->setObjectName(QStringLiteral("sftpPathBar"));
    // The selector names this one frame, so the border and background do not spread to the icon
    // and the field inside it.
    bar->setStyleSheet(QStringLiteral("#sftpPathBar { background: palette(base); border: 1px solid palette(mid); "
                                      "border-radius: 5px; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(4);
    pathIcon_ = new QLabel(bar);
    pathIcon_->setPixmap(SymbolIcons::tinted(QStringLiteral("folder"), PaneStyle::secondary(palette()), 14).pixmap(14, 14));
    row->addWidget(pathIcon_);
    pathField_ = new QLineEdit(bar);
    pathField_->setObjectName(QStringLiteral("sftpPath"));
    pathField_->setAccessibleName(tr("Chemin"));
    pathField_->setPlaceholderText(tr("Chemin"));
    pathField_->setFrame(false);
    pathField_->setFont(PaneStyle::monospaced(12));
    pathField_->setStyleSheet(QStringLiteral("background: transparent;"));
    // Escape in the field is handled in eventFilter, which gives back the current path.
    pathField_->installEventFilter(this);
    connect(pathField_, &QLineEdit::returnPressed, this, [this] {
        // The typed text goes through resolveTyped before it is used as a path. The field is not
        // changed here: pathChanged writes the new path once the model has moved.
        if (model_)
            model_->navigate(model_->resolveTyped(pathField_->text()));
    });
    row->addWidget(pathField_, 1);
    margins->addWidget(bar);
    return outer;
}

QWidget* SFTPBrowserView::makeBanner(QWidget* parent)
{
    banner_ = new QFrame(parent);
    banner_->setObjectName(QStringLiteral("sftpBanner"));
    // Without this the frame would not paint its Window colour, and the tint set below would not
    // be seen.
    banner_->setAutoFillBackground(true);
    // Orange at 15 % over the window's own colour.
    QPalette tinted = banner_->palette();
    // The mix is worked out as an opaque colour from the window colour of this moment. Over white,
    // red is 0.85 + 0.902 × 0.15 = 0.985, green 0.931 and blue 0.85, which is about 251, 237, 217.
    const QColor base = tinted.color(QPalette::Window);
    const QColor wash = PaneStyle::orange();
    tinted.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.85f + wash.redF() * 0.15f,
                                                       base.greenF() * 0.85f + wash.greenF() * 0.15f,
                                                       base.blueF() * 0.85f + wash.blueF() * 0.15f));
    banner_->setPalette(tinted);
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(6);
    auto* icon = new QLabel(banner_);
    icon->setPixmap(SymbolIcons::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(14, 14));
    row->addWidget(icon, 0, Qt::AlignTop);
    bannerText_ = PaneStyle::plainLabel(QString(), banner_);
    bannerText_->setObjectName(QStringLiteral("sftpBannerText"));
    bannerText_->setFont(PaneStyle::caption());
    bannerText_->setWordWrap(true);
    bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(bannerText_, 1);
    QToolButton* close = iconButton(QStringLiteral("xmark"), tr("Fermer"), "sftpBannerClose", banner_);
    close->setFixedSize(18, 18);
    close->setIconSize(QSize(10, 10));
    // Closing only clears the model's message. The banner itself is hidden by refreshBanner when
    // the model reports the change, so widget and model cannot disagree.
    connect(close, &QToolButton::clicked, this, [this] {
        if (model_)
            model_->setMessage(std::nullopt);
    });
    row->addWidget(close, 0, Qt::AlignTop);
    return banner_;
}

void SFTPBrowserView::refreshBanner()
{
    const std::optional<QString> message = model_ ? model_->message() : std::nullopt;
    banner_->setVisible(message.has_value());
    bannerText_->setText(message.value_or(QString()));
}

// The label is shown only when no entry is visible and no listing is running; otherwise "Dossier
// vide" would flash up while a folder is still being read.
void SFTPBrowserView::refreshEmpty()
{
    const bool show = model_ && model_->visibleEntries().empty() && !model_->isLoading();
    // A folder that could not be listed is not an empty one; the banner says why.
    empty_->setText(model_ && model_->listingFailed() ? tr("Impossible de lire ce dossier") : tr("Dossier vide"));
    empty_->setVisible(show);
    if (show) {
        // The viewport may have changed its size while the label was hidden, and other children
        // may lie above it.
        empty_->setGeometry(table_->view()->viewport()->rect());
        empty_->raise();
    }
}

// Chooses between the two pages. Without a model there is nothing to reconnect, so the status page
// gets no action title and shows no button. Leaving the ready page only hides it: its table and
// fields are still there when the model is ready again.
void SFTPBrowserView::refreshState()
{
    if (!model_) {
        status_->set(QStringLiteral("bolt.slash.fill"), tr("Connexion fermée"), std::nullopt);
        pages_->setCurrentWidget(status_);
        return;
    }
    const std::optional<StatusText> text = statusText(*model_);
    if (!text) {
        pages_->setCurrentWidget(ready_);
        return;
    }
    status_->set(text->symbol, text->text, text->detail, text->action);
    pages_->setCurrentWidget(status_);
}

// Gives the model the three questions it may need to ask during a transfer or an edit. Each is set
// only if the model has none yet. The callbacks do not capture this pane, because the model may
// call them after the pane that installed them has gone.
void SFTPBrowserView::installConflictQuestion()
{
    if (model_ && !model_->asksOverwriteChanged())
        model_->setAskOverwriteChanged([](const QString& name, const QDateTime& changed, std::function<void(bool)> reply) {
            QWidget* window = QApplication::activeWindow();
            auto* box = new QMessageBox(window);
            box->setObjectName(QStringLiteral("overwriteChangedAlert"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setIcon(QMessageBox::Warning);
            box->setWindowTitle(tr("Fichier modifié sur le serveur"));
            box->setText(tr("« %1 » a changé sur le serveur").arg(name));
            box->setInformativeText(tr("Le fichier a été modifié sur le serveur depuis son ouverture dans Kolvenmark (%1). "
                                       "Envoyer votre copie maintenant écrasera ces changements.")
                                        .arg(QLocale().toString(changed.toLocalTime(), QLocale::ShortFormat)));
            QPushButton* overwrite = box->addButton(tr("Écraser"), QMessageBox::DestructiveRole);
            overwrite->setObjectName(QStringLiteral("overwriteChanged"));
            QPushButton* keep = box->addButton(tr("Annuler"), QMessageBox::RejectRole);
            // Enter and Escape both choose "Annuler", so the file on the server is overwritten
            // only by a deliberate click.
            box->setDefaultButton(keep);
            box->setEscapeButton(keep);
            makePlainText(*box);
            // Without an active window there is no parent to block, so the question blocks the
            // whole application instead.
            box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
            // The model must get exactly one answer, yet both finished and destroyed can deliver
            // it. exchange returns the old value: the first caller sees false and replies, and a
            // later one sees true and stays silent. The flag is shared because the two handlers
            // are separate copies that may outlive this function.
            auto answered = std::make_shared<bool>(false);
            QObject::connect(box, &QMessageBox::finished, box, [box, overwrite, reply, answered] {
                if (!std::exchange(*answered, true))
                    reply(box->clickedButton() == overwrite);
            });
            // Covers a box that is destroyed without being answered, for example together with its
            // parent window. The answer is then "no", so whoever waits for it is not left hanging.
            // The box is already being destroyed here and must not be used.
            QObject::connect(box, &QObject::destroyed, [reply, answered] {
                if (!std::exchange(*answered, true))
                    reply(false);
            });
            // open() returns at once; the answer reaches the model later through reply, and the
            // event loop is not blocked meanwhile.
            box->open();
        });
    // Installed once per model, by whichever pane shows it first; they ask over the window the
    // application is using at the time.
    const auto window = [] {
        // If the user is in another application there is no active window, and the first visible
        // top-level window that is not a menu is taken. A menu would close and take the question
        // with it. The result is null when no window is visible.
        QWidget* window = QApplication::activeWindow();
        if (!window)
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->isWindow() && !qobject_cast<QMenu*>(top)) {
                    window = top;
                    break;
                }
        return window;
    };
    if (model_ && !model_->asksModeChange())
        model_->setAskModeChange([window](const ModeChange& change, std::function<void(bool)> reply) {
            ModeChangeAlert::ask(change, window(), std::move(reply));
        });
    if (!model_ || model_->asksUploadConflict())
        return;
    model_->setAskUploadConflict([window](const UploadConflict& conflict, bool manyPossible,
                                          SFTPBrowserModel::ConflictReply reply) {
        UploadConflictAlert::ask(conflict, manyPossible, window(), std::move(reply));
    });
}

// Each time the pane appears, a half-typed path is dropped in favour of the model's, and the
// empty-folder label is fitted to the table again.
void SFTPBrowserView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (model_)
        pathField_->setText(model_->path());
    refreshEmpty();
}

bool SFTPBrowserView::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the key, so Escape only gives up the typed path and does not also
    // reach a parent widget that might act on it.
    if (watched == pathField_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (model_)
            pathField_->setText(model_->path());
        pathField_->clearFocus();
        return true;
    }
    // The path field's filter is installed before the table is created, hence the test of table_.
    // The resize is only observed here and still goes on to the viewport.
    if (table_ && watched == table_->view()->viewport() && event->type() == QEvent::Resize)
        empty_->setGeometry(table_->view()->viewport()->rect());
    return QWidget::eventFilter(watched, event);
}

// --- Actions -------------------------------------------------------------------------------------

int SFTPBrowserView::runModal(QWidget* dialog)
{
    // A copy: the hook may replace itself while it runs.
    if (const std::function<void(QWidget*)> hook = dialogShown())
        hook(dialog);
    // exec() blocks in its own event loop, during which the pane or the model can be destroyed;
    // callers must test both again afterwards. A widget that is no dialog gives 0, the value of
    // QDialog::Rejected, so callers that look for Accepted take it as a refusal.
    if (auto* box = qobject_cast<QDialog*>(dialog))
        return box->exec();
    return 0;
}

// The callbacks hold a QPointer to the pane instead of a bare "this", so one that is called after
// the pane has been deleted does nothing. Those that need a dialog go through the pane's own
// methods; the others go straight to the model.
SFTPTableActions SFTPBrowserView::tableActions()
{
    QPointer<SFTPBrowserView> self(this);
    SFTPTableActions a;
    a.open = [self](const SFTPEntry& entry) {
        if (self && self->model_)
            self->model_->open(entry);
    };
    a.openWith = [self](const SFTPEntry& entry, const FileOpenChoice& choice) {
        if (self && self->model_)
            self->model_->open(entry, choice);
    };
    a.openWithOther = [self](const SFTPEntry& entry) {
        if (!self || !self->model_ || !self->hooks_.chooseApplication)
            return;
        // The chooser may run a dialog of its own, so the pane and the model are tested again
        // before the chosen program is used. No value means that none was chosen.
        const std::optional<QString> program = self->hooks_.chooseApplication(self);
        if (program && self && self->model_)
            self->model_->open(entry, FileOpenChoice{FileOpenChoice::Kind::app, *program});
    };
    a.goUp = [self] {
        if (self && self->model_)
            self->model_->goUp();
    };
    a.download = [self](const std::vector<SFTPEntry>& entries) {
        if (self)
            self->chooseDownloadFolder(entries);
    };
    a.rename = [self](const SFTPEntry& entry) {
        if (self)
            self->rename(entry);
    };
    a.permissions = [self](const std::vector<SFTPEntry>& entries) {
        if (self)
            self->editPermissions(entries);
    };
    a.copyPath = [self](const std::vector<SFTPEntry>& entries) {
        if (self)
            self->copyPaths(entries);
    };
    a.remove = [self](const std::vector<SFTPEntry>& entries) {
        if (self)
            self->confirmDelete(entries);
    };
    a.upload = [self] {
        if (self)
            self->chooseUploads();
    };
    a.newFolder = [self] {
        if (self)
            self->newFolder();
    };
    a.newFile = [self] {
        if (self)
            self->newFile();
    };
    // For other protocols presign stays an empty function. This is decided once, when the pane is
    // built.
    if (s3())
        a.presign = [self](const SFTPEntry& entry) {
            if (self)
                self->copyPresignedLink(entry);
        };
    return a;
}

// Changes the framework's file panel so that one dialog can pick files and folders together, then
// hands the chosen local paths to the model. It finds the panel's inner widgets by their object
// names; if the button box is not found, the panel keeps its usual behaviour and selectedFiles()
// supplies the result.
void SFTPBrowserView::chooseUploads()
{
    if (!model_)
        return;
    // One panel for files and folders alike: the framework's own panel, whose "Envoyer" takes
    // whatever is selected instead of entering a selected folder.
    QFileDialog dialog(window(), tr("Envoyer vers %1").arg(model_->path()));
    dialog.setObjectName(QStringLiteral("sftpUploadPanel"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    frenchLabels(dialog, tr("Envoyer"));
    QStringList chosen;
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    for (auto* view : dialog.findChildren<QAbstractItemView*>(QRegularExpression(QStringLiteral("^(listView|treeView)$")))) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // The panel names its button "Open" while a folder is selected: here it sends it too.
        if (buttons && view->selectionModel())
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, &dialog, [buttons] {
                // Queued, so it runs after the panel's own reaction to the same selection change;
                // called directly, the word could be overwritten again.
                if (QPushButton* open = buttons->button(QDialogButtonBox::Open))
                    open->setText(tr("Envoyer"));
            }, Qt::QueuedConnection);
    }
    if (buttons) {
        // The panel's own handler would enter a selected folder instead of returning it, so it
        // must be cut off before ours is connected.
        disconnect(buttons, &QDialogButtonBox::accepted, &dialog, nullptr);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, &chosen] {
            QStringList picked;
            // The details view has several columns per file, and selectedRows gives one index for
            // each row, so a file is not listed several times.
            if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
                tree && tree->isVisible() && tree->selectionModel())
                for (const QModelIndex& index : tree->selectionModel()->selectedRows())
                    picked << index.data(QFileSystemModel::FilePathRole).toString();
            // The list view is asked only if the details view gave nothing; the panel shows one of
            // the two at a time.
            if (auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
                picked.isEmpty() && list && list->isVisible() && list->selectionModel())
                for (const QModelIndex& index : list->selectionModel()->selectedIndexes())
                    picked << index.data(QFileSystemModel::FilePathRole).toString();
            picked.removeAll(QString());
            if (picked.isEmpty()) {
                // QFileDialog makes accept() protected, while in QDialog it is public; the call is
                // virtual and still runs the file panel's version. That version may refuse the
                // name and leave the panel open, in which case the next click fills chosen again.
                static_cast<QDialog&>(dialog).accept(); // a typed name, or nothing: the panel's own way
                chosen = dialog.selectedFiles();
                return;
            }
            chosen = picked;
            // done() closes the panel directly. Going through accept() would bring back its habit
            // of opening a selected folder.
            static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        });
    }
    QPointer<SFTPBrowserView> self(this);
    if (runModal(&dialog) != QDialog::Accepted || !self || !model_)
        return;
    // Reached with an empty list when the handler above was not installed or the panel's own way
    // gave no file.
    if (chosen.isEmpty())
        chosen = dialog.selectedFiles();
    model_->upload(chosen);
}

// An empty selection opens no panel. One entry is named in the title, several are counted, and all
// of them go into the single folder that is chosen.
void SFTPBrowserView::chooseDownloadFolder(const std::vector<SFTPEntry>& entries)
{
    if (!model_ || entries.empty())
        return;
    const QString title = entries.size() == 1 ? tr("Télécharger %1").arg(entries.front().name)
                                              : tr("Télécharger %1 éléments").arg(entries.size());
    QFileDialog dialog(window(), title);
    dialog.setObjectName(QStringLiteral("sftpDownloadPanel"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    frenchLabels(dialog, tr("Télécharger ici"));
    // The location can be empty when the system knows no download folder; the panel then starts
    // where it would by itself.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty())
        dialog.setDirectory(downloads);
    QPointer<SFTPBrowserView> self(this);
    if (runModal(&dialog) != QDialog::Accepted || !self || dialog.selectedFiles().isEmpty() || !model_)
        return;
    model_->download(entries, dialog.selectedFiles().front());
}

// Buckets and folders differ only in the words of the prompt; both are created by makeDirectory,
// and the model decides by its path. The question is chosen before the prompt opens. No value from
// the prompt means that nothing is created.
void SFTPBrowserView::newFolder()
{
    if (!model_ || !hooks_.text)
        return;
    const bool bucket = s3Root();
    QPointer<SFTPBrowserView> self(this);
    const std::optional<QString> name =
        bucket ? hooks_.text(this, tr("Nouveau bucket"),
                             tr("Nom du nouveau bucket (3 à 63 caractères : minuscules, chiffres, points et tirets) :"), QString())
               : hooks_.text(this, tr("Nouveau dossier"), tr("Créer dans %1 :").arg(model_->path()), QString());
    if (name && self && model_)
        model_->makeDirectory(*name);
}

void SFTPBrowserView::newFile()
{
    if (!model_ || !hooks_.text)
        return;
    QPointer<SFTPBrowserView> self(this);
    const std::optional<QString> name =
        hooks_.text(this, tr("Nouveau fichier"), tr("Créer un fichier vide dans %1 :").arg(model_->path()), QString());
    if (name && self && model_)
        model_->makeFile(*name);
}

// The prompt starts with the present name, so a small change need not be typed in full. The new
// name is passed on as entered, without a check here.
void SFTPBrowserView::rename(const SFTPEntry& entry)
{
    if (!model_ || !hooks_.text)
        return;
    QPointer<SFTPBrowserView> self(this);
    const std::optional<QString> name =
        hooks_.text(this, tr("Renommer"), tr("Nouveau nom pour « %1 » :").arg(entry.name), entry.name);
    if (name && self && model_)
        model_->rename(entry, *name);
}

// Builds the wording only and asks nothing, so it needs neither a pane nor a model. Up to five
// names are listed; with seven entries a to g the list reads "a, b, c, d, e…". An empty list would
// give the plural text with zero, but confirmDelete stops before that.
SFTPBrowserView::DeleteQuestion SFTPBrowserView::deleteQuestion(const QString& protocolName, const QString& path,
                                                                const std::vector<SFTPEntry>& entries)
{
    QStringList names;
    for (size_t i = 0; i < std::min<size_t>(5, entries.size()); ++i)
        names << entries[i].name;
    QString list = names.join(QStringLiteral(", "));
    if (entries.size() >= 6)
        list += QChar(0x2026);
    const bool anyFolder = std::any_of(entries.begin(), entries.end(), BrowserRules::isFolder);
    const bool one = entries.size() == 1;
    const QString first = entries.empty() ? QString() : entries.front().name;
    DeleteQuestion q;
    // At the S3 root the entries are buckets, so the loss of their contents is mentioned always,
    // not only when a folder is among them.
    if (protocolName == QLatin1String("S3") && path == QLatin1String("/")) {
        q.message = one ? tr("Supprimer le bucket « %1 » ?").arg(first) : tr("Supprimer %1 buckets ?").arg(entries.size());
        q.informative = tr("Tous les objets qu'ils contiennent sont supprimés avec eux. Cette action est définitive.")
                        + QStringLiteral("\n\n") + list;
        q.button = tr("Supprimer les buckets");
    } else {
        q.message = one ? tr("Supprimer « %1 » du serveur ?").arg(first)
                        : tr("Supprimer %1 éléments du serveur ?").arg(entries.size());
        // The sentence about folder contents appears as soon as one entry is a folder or a link to
        // one.
        q.informative = (anyFolder ? tr("Les dossiers sont supprimés avec tout leur contenu. ") : QString())
                        + tr("Cette action est définitive.") + QStringLiteral("\n\n") + list;
        q.button = tr("Supprimer");
    }
    return q;
}

void SFTPBrowserView::confirmDelete(const std::vector<SFTPEntry>& entries)
{
    if (!model_ || entries.empty())
        return;
    const DeleteQuestion q = deleteQuestion(model_->protocolName(), model_->path(), entries);
    QMessageBox box(window());
    box.setObjectName(QStringLiteral("sftpDeleteAlert"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Supprimer"));
    box.setText(q.message);
    box.setInformativeText(q.informative);
    QPushButton* confirm = box.addButton(q.button, QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("deleteConfirm"));
    QPalette red = confirm->palette();
    red.setColor(QPalette::ButtonText, PaneStyle::red());
    confirm->setPalette(red);
    QPushButton* cancel = box.addButton(tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("deleteCancel"));
    // Cancel is both the default and the escape button, so neither Enter nor Escape deletes
    // anything.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    makePlainText(box);
    QPointer<SFTPBrowserView> self(this);
    runModal(&box);
    // With custom buttons the value of exec() does not say which one was used, so the clicked
    // button is compared instead. Closing the box counts as its escape button, and nothing is
    // removed.
    if (self && box.clickedButton() == confirm && model_)
        model_->remove(entries);
}

// Titles with their length in seconds. 604800 is seven times 86400, the longest life S3 accepts
// for a link signed with signature version 4. The list is built at the first call, so a
// translation loaded later does not change the titles.
const QList<std::pair<QString, int>>& SFTPBrowserView::linkLifetimes()
{
    static const QList<std::pair<QString, int>> lifetimes = {
        {tr("1 heure"), 3600}, {tr("24 heures"), 86400}, {tr("7 jours"), 604800}};
    return lifetimes;
}

void SFTPBrowserView::copyPresignedLink(const SFTPEntry& entry)
{
    if (!model_)
        return;
    QMessageBox box(window());
    box.setObjectName(QStringLiteral("sftpPresignAlert"));
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(tr("Lien présigné"));
    box.setText(tr("Lien présigné pour « %1 »").arg(entry.name));
    box.setInformativeText(tr("Toute personne qui a ce lien peut télécharger le fichier jusqu'à son expiration. Il n'est pas "
                              "possible de le révoquer avant, sauf en changeant la clé d'accès."));
    auto* lifetime = new QComboBox(&box);
    lifetime->setObjectName(QStringLiteral("presignLifetime"));
    lifetime->setAccessibleName(tr("Durée de validité"));
    lifetime->setFixedSize(200, 26);
    for (const auto& [title, seconds] : linkLifetimes())
        lifetime->addItem(title, seconds);
    // Index 1 is the 24-hour entry, so the order in linkLifetimes also fixes the default choice.
    lifetime->setCurrentIndex(1);
    // The choice sits under the texts, above the buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // Relies on the message box using a grid with its buttons in the last row. With three rows
        // the buttons leave row 2, the combo box takes that row in the last column, under the
        // texts, and the buttons return in row 3 across all columns.
        const int row = grid->rowCount();
        QWidget* buttons = box.findChild<QDialogButtonBox*>();
        if (buttons) {
            grid->removeWidget(buttons);
            grid->addWidget(lifetime, row - 1, grid->columnCount() - 1, Qt::AlignLeft);
            grid->addWidget(buttons, row, 0, 1, grid->columnCount());
        }
    }
    QPushButton* copy = box.addButton(tr("Copier le lien"), QMessageBox::AcceptRole);
    copy->setObjectName(QStringLiteral("presignCopy"));
    QPushButton* cancel = box.addButton(tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("presignCancel"));
    box.setDefaultButton(copy);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    makePlainText(box);
    QPointer<SFTPBrowserView> self(this);
    runModal(&box);
    if (!self || box.clickedButton() != copy || !model_)
        return;
    // A combo box without a choice gives -1, which becomes the first and shortest lifetime. The
    // items were added in the order of linkLifetimes, so the index fits both.
    const int index = std::max(0, lifetime->currentIndex());
    // The link is made only after the confirmation. If the model cannot make one, the reason is
    // shown in the banner and the clipboard is left alone.
    const std::optional<QUrl> link = model_->presignedURL(entry, linkLifetimes()[index].second);
    if (!link) {
        model_->setMessage(tr("Impossible de créer un lien présigné pour « %1 » (accès anonyme ?).").arg(entry.name));
        return;
    }
    // Fully encoded, so the percent escapes in the signed query stay as they are; decoding them
    // could make the link invalid.
    model_->copyText(link->toString(QUrl::FullyEncoded));
}

QString SFTPBrowserView::pathsText(const QString& protocolName, const QString& path, const std::vector<SFTPEntry>& entries)
{
    const bool s3 = protocolName == QLatin1String("S3");
    QStringList lines;
    for (const SFTPEntry& entry : entries) {
        const QString full = SFTPPath::join(path, entry.name);
        lines << (s3 ? QStringLiteral("s3:/") + full : full);
    }
    return lines.join(QLatin1Char('\n'));
}

void SFTPBrowserView::copyPaths(const std::vector<SFTPEntry>& entries)
{
    if (model_)
        model_->copyText(pathsText(model_->protocolName(), model_->path(), entries));
}

// Unlike the other dialogs, this one does not wait for an answer: the sheet is opened, the method
// returns, and the change is made from the sheet's callback.
void SFTPBrowserView::editPermissions(const std::vector<SFTPEntry>& entries)
{
    if (!model_ || entries.empty())
        return;
    // Only one sheet is open for a pane. Closing the earlier one rejects it, so what was set there
    // is not applied.
    if (sheet_)
        sheet_->close();
    PermissionRequest request;
    request.items = entries;
    QPointer<SFTPBrowserModel> model = model_;
    // The callback keeps its own copy of the entries, so the mode goes to the items the sheet was
    // opened for even if the selection changes meanwhile. The model is held by a guarded pointer,
    // and confirming after it has gone does nothing.
    sheet_ = new PermissionsSheet(request,
                                  [model, items = entries](quint32 mode, PermissionScope scope) {
                                      if (model)
                                          model->setPermissions(items, mode, scope);
                                  },
                                  this);
    // The sheet deletes itself when it closes, as no one waits for it here to free it.
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    // The hook is called directly because runModal would also run exec() and block.
    if (const std::function<void(QWidget*)> hook = dialogShown())
        hook(sheet_);
    sheet_->open();
}

} // namespace kol
