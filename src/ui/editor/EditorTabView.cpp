/*
 * Shows one open document as a tab: a toolbar, the text with loading and failure pages over it, a
 * message banner and a status bar. The state lives in EditorDocument; buttons and menus call into
 * it, and its changed signal brings the tab back to refresh(), which redraws everything from the
 * document. The text is drawn by EditorSurfaceView, which the document makes through a factory and
 * host_ places on the page. It passes the document's calls on to the line view and the find bar,
 * and reports cursor moves back. Callbacks that outlast the constructor hold the document in a
 * QPointer and test it before use.
 */
#include "ui/editor/EditorTabView.h"

#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/editor/EditorFindBar.h"
#include "ui/editor/EditorLineView.h"
#include "ui/terminal/HostedViewContainer.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QGridLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

// --- The editing views ----------------------------------------------------------------------------------

EditorSurfaceView::EditorSurfaceView(EditorDocument& document)
    : view_(new EditorLineView(&document.buffer(), this)), findBar_(new EditorFindBar(view_, this))
{
    setObjectName(QStringLiteral("editorSurface"));
    view_->setObjectName(QStringLiteral("editorText"));
    view_->setAccessibleName(tr("Texte du fichier"));
    // The find bar received the view in its constructor, but the view could not know the bar at
    // that time. This call closes the circle.
    view_->setFindBar(findBar_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(findBar_);
    column->addWidget(view_, 1);
    // A QPointer turns null when the document is deleted, so a key press or a selection change
    // that comes later does nothing. A captured reference would dangle.
    QPointer<EditorDocument> doc(&document);
    view_->onGoToLine = [doc] {
        if (doc)
            doc->goToLine();
    };
    connect(view_, &EditorLineView::selectionChanged, this, [doc] {
        if (doc)
            doc->updateCursor();
    });
}

// Has the form that makeSurface() expects, so the document can create its surface through a
// function it is handed. The new widget has no Qt parent; the unique_ptr hands it to the caller.
std::unique_ptr<EditorSurface> EditorSurfaceView::make(EditorDocument& document)
{
    return std::make_unique<EditorSurfaceView>(document);
}

qint64 EditorSurfaceView::selectionStart() const { return view_->selection().start; }

// The caret moves in any case, and the keyboard focus only on request. The "this->" is needed
// because the parameter focus hides the method of that name.
void EditorSurfaceView::placeCursor(qint64 offset, bool focus)
{
    view_->setCaret(offset);
    if (focus)
        this->focus();
}

void EditorSurfaceView::focus() { view_->setFocus(Qt::OtherFocusReason); }

// open() runs for both modes. The replacement field takes the focus only when there is already
// something to search for; with an empty search field the focus stays where open() left it.
void EditorSurfaceView::showFind(bool replace)
{
    findBar_->open();
    if (replace && !findBar_->findField()->text().isEmpty())
        findBar_->replaceField()->setFocus();
}

void EditorSurfaceView::textReplaced() { view_->textReplaced(); }

void EditorSurfaceView::textChanged(const std::optional<EditorBuffer::Change>& change)
{
    view_->textChangedElsewhere(change);
}

void EditorSurfaceView::apply(const EditorOptions& options, const EditorPalette& palette,
                              const SyntaxLanguage& language, bool wrap)
{
    view_->apply(options, palette, language, wrap);
}

// --- Rules ---------------------------------------------------------------------------------------------

QString EditorTabView::location(const QString& path, const QString& host)
{
    // Host "web1" and path "/etc/hosts" give "web1 - /etc/hosts"; without a host the path stands
    // alone, with no separator.
    return host.isEmpty() ? path : host + QStringLiteral(" - ") + path;
}

QString EditorTabView::position(qint64 line, qint64 column)
{
    return tr("Ligne %1, colonne %2").arg(line).arg(column);
}

QString EditorTabView::lineCount(qint64 lines)
{
    return tr("%1 ligne").arg(lines) + AppInfo::pluralS(lines);
}

// Unsaved changes win over an earlier save: after a save at 14:05 and one more key press the text
// is "Modifié", not the time. A document neither changed nor saved gives an empty string, on which
// refresh() hides the label.
QString EditorTabView::saveState(bool modified, const std::optional<QDateTime>& lastSaved)
{
    if (modified)
        return tr("Modifié");
    if (lastSaved)
        return tr("Enregistré à ") + QLocale().toString(lastSaved->time(), QLocale::ShortFormat);
    return {};
}

// Names the present state, not what a click would do. The constructor passes false as a starting
// value, which its closing refresh() replaces.
QString EditorTabView::wrapHelp(bool wrapping)
{
    return wrapping ? tr("Retour à la ligne : actif") : tr("Retour à la ligne : désactivé");
}

// --- The view ------------------------------------------------------------------------------------------------

namespace {

// Callers cast the layout of the returned widget to QHBoxLayout without a check, so the layout
// made here must stay of that type. Filling the background has to be switched on, as a plain
// QWidget otherwise paints none of its own.
QWidget* bar(QWidget* parent, const QString& name, int height, int spacing, int fontSize)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setFixedHeight(height);
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::Window);
    QFont font = widget->font();
    // The division is between integers: 12 gives 12 + 4 = 16 pixels, and 11 gives 11 + 3 = 14.
    font.setPixelSize(fontSize + fontSize / 3); // points of the bar as pixels of this screen
    widget->setFont(font);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(spacing);
    return widget;
}

// These labels show file names, paths and messages. As plain text, a file called "<b>.txt" keeps
// its name instead of being read as markup.
QLabel* plainLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Uses a palette role rather than a colour, so the dimmed text follows a change of palette.
void secondary(QLabel* label)
{
    label->setForegroundRole(QPalette::PlaceholderText);
}

} // namespace

// The button shows only an icon, so the help text also serves as the name read by assistive tools.
// It starts as a child of the tab; adding it to the toolbar's row makes the toolbar its parent.
QToolButton* EditorTabView::barButton(const QString& symbol, const QString& name, const QString& help)
{
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setFixedSize(24, 22);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// Creates the widgets from top to bottom and connects them, leaving nearly all texts and states to
// the refresh() at the end. The document is not owned here and may be gone before the tab, which
// is why later uses test for it.
EditorTabView::EditorTabView(EditorDocument& document, QWidget* parent) : QWidget(parent), document_(&document)
{
    setObjectName(QStringLiteral("editorTabView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Toolbar.
    QWidget* toolbar = bar(this, QStringLiteral("editorToolbar"), 32, 10, 12);
    auto* row = static_cast<QHBoxLayout*>(toolbar->layout());
    auto* icon = new QLabel(toolbar);
    icon->setPixmap(SymbolIcons::tinted(QStringLiteral("doc.text"), QColor(0x32, 0xAD, 0xE6), 16).pixmap(16, 16));
    row->addWidget(icon);
    title_ = plainLabel(toolbar, QStringLiteral("editorTitle"));
    QFont semibold = title_->font();
    semibold.setWeight(QFont::DemiBold);
    title_->setFont(semibold);
    row->addWidget(title_);
    dot_ = new QLabel(toolbar);
    dot_->setObjectName(QStringLiteral("editorModifiedDot"));
    dot_->setFixedSize(7, 7);
    dot_->setStyleSheet(QStringLiteral("background: #FF9500; border-radius: 3px;"));
    dot_->setToolTip(tr("Modifications non enregistrées"));
    row->addWidget(dot_);
    location_ = plainLabel(toolbar, QStringLiteral("editorLocation"));
    secondary(location_);
    location_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    location_->setMinimumWidth(40);
    // With the width ignored, a long path cannot force the window wider. The label gets whatever
    // room its stretch leaves, at least 40 pixels, and refresh() shortens the path to fit.
    location_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(location_, 1);
    row->addSpacing(8);
    saving_ = new QProgressBar(toolbar);
    saving_->setObjectName(QStringLiteral("editorSaving"));
    // A range from 0 to 0 makes Qt draw a busy indicator without a percentage.
    saving_->setRange(0, 0);
    saving_->setFixedSize(60, 8);
    saving_->setTextVisible(false);
    row->addWidget(saving_);
    save_ = barButton(QStringLiteral("square.and.arrow.down"), QStringLiteral("editorSave"), tr("Enregistrer (Ctrl+S)"));
    find_ = barButton(QStringLiteral("magnifyingglass"), QStringLiteral("editorFind"),
                      tr("Rechercher (Ctrl+F) - remplacer : Ctrl+Alt+F"));
    wrap_ = barButton(QStringLiteral("arrow.turn.down.left"), QStringLiteral("editorWrap"), wrapHelp(false));
    wrap_->setCheckable(true);
    reload_ = barButton(QStringLiteral("arrow.clockwise"), QStringLiteral("editorReload"), tr("Recharger depuis le serveur"));
    for (QToolButton* b : {save_, find_, wrap_, reload_})
        row->addWidget(b);
    column->addWidget(toolbar);
    column->addWidget(Brand::divider(this));

    QPointer<EditorDocument> doc(&document);
    // The result handed to the callback is ignored: the tab reads isSaving(), lastSaved() and
    // message() from the document in refresh() instead.
    connect(save_, &QToolButton::clicked, this, [doc] {
        if (doc)
            doc->save([](bool) {});
    });
    connect(find_, &QToolButton::clicked, this, [doc] {
        if (doc)
            doc->showFind(false);
    });
    connect(wrap_, &QToolButton::clicked, this, [this, doc] {
        if (doc)
            doc->toggleWrap();
        refresh(); // the button's own check state follows the document, not the click
    });
    connect(reload_, &QToolButton::clicked, this, [doc] {
        if (doc)
            doc->reload();
    });

    // Content.
    // The editor is always in place under the loading and failure pages: a large text arrives in
    // a view that already has its size, and is laid out once.
    pages_ = new QWidget(this);
    pages_->setObjectName(QStringLiteral("editorPages"));
    // The pages share cell (0, 0) of the grid and so overlap. A QStackedWidget would hide the
    // editor while another page is shown, and a hidden widget is not kept laid out.
    auto* stack = new QGridLayout(pages_);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* loading = new QWidget(pages_);
    loading_ = loading;
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setSpacing(10);
    loadingColumn->addStretch();
    auto* spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(160, 6);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingText_ = plainLabel(loading, QStringLiteral("editorLoadingText"));
    secondary(loadingText_);
    loadingColumn->addWidget(loadingText_, 0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    auto* failed = new QWidget(pages_);
    failed_ = failed;
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setSpacing(12);
    failedColumn->addStretch();
    auto* failedIcon = new QLabel(failed);
    failedIcon->setPixmap(SymbolIcons::icon(QStringLiteral("doc.badge.ellipsis")).pixmap(45, 45));
    failedColumn->addWidget(failedIcon, 0, Qt::AlignHCenter);
    failure_ = plainLabel(failed, QStringLiteral("editorFailure"));
    failure_->setAlignment(Qt::AlignCenter);
    failure_->setWordWrap(true);
    failure_->setFixedWidth(420); // wrapped lines need a known width to know their height
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    failedColumn->addWidget(failure_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* retry = new QPushButton(tr("Réessayer"), failed);
    retry->setObjectName(QStringLiteral("editorRetry"));
    force_ = new QPushButton(tr("Ouvrir quand même"), failed);
    force_->setObjectName(QStringLiteral("editorForce"));
    external_ = new QPushButton(tr("Ouvrir avec une autre application"), failed);
    external_->setObjectName(QStringLiteral("editorExternal"));
    for (QPushButton* b : {retry, force_, external_})
        buttons->addWidget(b);
    buttons->addStretch();
    failedColumn->addLayout(buttons);
    failedColumn->addStretch();
    connect(retry, &QPushButton::clicked, this, [doc] {
        if (doc)
            doc->load(false);
    });
    // Differs from the retry button by the flag passed to load(). The button is visible only while
    // the failure is marked as forceable.
    connect(force_, &QPushButton::clicked, this, [doc] {
        if (doc)
            doc->load(true);
    });
    // openExternally is a callback that may be unset. refresh() hides the button in that case, and
    // the test is repeated here because the callback may have changed since the last refresh.
    connect(external_, &QPushButton::clicked, this, [doc] {
        if (doc && doc->openExternally)
            doc->openExternally();
    });

    // The views exist before the text arrives, so that a large file is laid out once.
    document.makeSurface(&EditorSurfaceView::make);
    host_ = new HostedViewContainer(pages_);
    // Asks the document at each call and keeps no surface pointer, so a deleted document leads to
    // null rather than to a dangling widget.
    host_->provider = [doc]() -> QWidget* {
        EditorSurface* surface = doc ? doc->makeSurface(&EditorSurfaceView::make) : nullptr;
        return surface ? surface->widget() : nullptr;
    };
    stack->addWidget(host_, 0, 0);
    // Without a filled background the editor underneath would show through these pages.
    for (QWidget* page : {loading, failed}) {
        page->setAutoFillBackground(true);
        stack->addWidget(page, 0, 0);
    }
    column->addWidget(pages_, 1);

    // Banner.
    banner_ = new QWidget(this);
    banner_->setObjectName(QStringLiteral("editorBanner"));
    banner_->setAutoFillBackground(true);
    QPalette orange = banner_->palette();
    QColor tint(0xFF, 0x95, 0x00);
    // The tint is mostly transparent, so the colour of the window shows through and the banner
    // suits light and dark palettes alike.
    tint.setAlphaF(0.18);
    orange.setColor(QPalette::Window, tint);
    banner_->setPalette(orange);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(10, 6, 10, 6);
    bannerRow->setSpacing(8);
    auto* warn = new QLabel(banner_);
    warn->setPixmap(SymbolIcons::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(16, 16));
    bannerRow->addWidget(warn, 0, Qt::AlignTop);
    bannerText_ = plainLabel(banner_, QStringLiteral("editorBannerText"));
    bannerText_->setWordWrap(true);
    bannerText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bannerRow->addWidget(bannerText_, 1);
    auto* dismiss = new QToolButton(banner_);
    dismiss->setObjectName(QStringLiteral("editorBannerClose"));
    dismiss->setAutoRaise(true);
    dismiss->setIcon(SymbolIcons::icon(QStringLiteral("xmark")));
    dismiss->setAccessibleName(tr("Fermer le message"));
    bannerRow->addWidget(dismiss, 0, Qt::AlignTop);
    // Clears the message in the document rather than hiding the banner. A banner hidden only here
    // would come back at the next refresh(), which goes by message().
    connect(dismiss, &QToolButton::clicked, this, [doc] {
        if (doc)
            doc->setMessage(std::nullopt);
    });
    column->addWidget(banner_);
    column->addWidget(Brand::divider(this));

    // Status bar.
    QWidget* status = bar(this, QStringLiteral("editorStatusBar"), 22, 14, 11);
    auto* statusRow = static_cast<QHBoxLayout*>(status->layout());
    position_ = plainLabel(status, QStringLiteral("editorPosition"));
    lines_ = plainLabel(status, QStringLiteral("editorLineCount"));
    secondary(lines_);
    saveState_ = plainLabel(status, QStringLiteral("editorSaveState"));
    statusRow->addWidget(position_);
    statusRow->addWidget(lines_);
    statusRow->addStretch(1);
    statusRow->addWidget(saveState_);
    ending_ = new QToolButton(status);
    ending_->setObjectName(QStringLiteral("editorLineEnding"));
    ending_->setAutoRaise(true);
    // One click opens the menu at once, since the button has no action of its own. The menu
    // attached below is empty until it is about to be shown.
    ending_->setPopupMode(QToolButton::InstantPopup);
    ending_->setToolTip(tr("Fin de ligne utilisée à l'enregistrement"));
    ending_->setAccessibleName(ending_->toolTip());
    ending_->setMenu(new QMenu(ending_));
    statusRow->addWidget(ending_);
    encoding_ = plainLabel(status, QStringLiteral("editorEncoding"));
    secondary(encoding_);
    encoding_->setToolTip(tr("Encodage du fichier (conservé à l'enregistrement)"));
    statusRow->addWidget(encoding_);
    language_ = new QToolButton(status);
    language_->setObjectName(QStringLiteral("editorLanguage"));
    language_->setAutoRaise(true);
    language_->setPopupMode(QToolButton::InstantPopup);
    language_->setToolTip(tr("Langage utilisé pour la coloration"));
    language_->setAccessibleName(language_->toolTip());
    language_->setMenu(new QMenu(language_));
    statusRow->addWidget(language_);
    column->addWidget(status);

    // The menus are filled when they open, from the document as it is then.
    connect(ending_->menu(), &QMenu::aboutToShow, this, [this, doc] {
        // clear() removes the entries of the previous opening, which would otherwise pile up. The
        // entries test doc again when they run, as the document may disappear while the menu is
        // open.
        QMenu* menu = ending_->menu();
        menu->clear();
        if (!doc)
            return;
        for (LineEnding ending : allLineEndings()) {
            QAction* action = menu->addAction(label(ending), this, [doc, ending] {
                if (doc)
                    doc->setLineEnding(ending);
            });
            if (ending == doc->lineEnding())
                action->setIcon(SymbolIcons::icon(QStringLiteral("checkmark")));
            // The object name is built from the value, not the label, so it does not change with
            // the language of the interface.
            action->setObjectName(QStringLiteral("lineEnding") + rawValue(ending));
        }
    });
    connect(language_->menu(), &QMenu::aboutToShow, this, [this, doc] {
        QMenu* menu = language_->menu();
        menu->clear();
        if (!doc)
            return;
        const QIcon check = SymbolIcons::icon(QStringLiteral("checkmark"));
        // Passing no language removes the choice made by hand and leaves the document to detect
        // one.
        QAction* automatic = menu->addAction(tr("Détection automatique"), this, [doc] {
            if (doc)
                doc->setLanguage(std::nullopt);
        });
        automatic->setObjectName(QStringLiteral("languageAutomatic"));
        if (automaticChecked(doc->languageOverride()))
            automatic->setIcon(check);
        menu->addSeparator();
        for (const auto& [id, name] : EditorSyntax::all()) {
            QAction* action = menu->addAction(name, this, [doc, id] {
                if (doc)
                    doc->setLanguage(id);
            });
            action->setObjectName(QStringLiteral("language_") + id);
            // Takes the override as well as the language in use, whereas the automatic entry above
            // is judged by the override alone.
            if (languageChecked(doc->languageOverride(), doc->languageID(), id))
                action->setIcon(check);
        }
    });

    // Anything the document emitted earlier, for instance while the surface was made above, has
    // been missed. The direct call that follows shows the state as it is now.
    connect(&document, &EditorDocument::changed, this, &EditorTabView::refresh);
    refresh();
}

// Runs at each change of the document, but also when the tab is shown or resized and after a click
// on the wrap button. It must therefore give the same result when repeated and rely on no
// particular cause.
void EditorTabView::refresh()
{
    if (!document_)
        return;
    const EditorDocument& d = *document_;
    const bool ready = d.loadState().kind == EditorDocument::LoadState::Kind::ready;
    title_->setText(d.fileName());
    dot_->setVisible(d.isModified());
    const QString where = location(d.path(), d.host());
    // A tooltip guesses from its text whether it is markup. The conversion escapes the path, so
    // characters such as "<" appear as they are.
    location_->setToolTip(Qt::convertFromPlainText(where));
    // Shortening in the middle keeps the host at one end and the file name at the other. The floor
    // of 40 matches the minimum width of the label; resizeEvent() repeats this once the real width
    // is known.
    location_->setText(location_->fontMetrics().elidedText(where, Qt::ElideMiddle, std::max(40, location_->width())));
    saving_->setVisible(d.isSaving());
    save_->setEnabled(saveEnabled(d.isModified(), d.isSaving()));
    // Searching and wrapping need the text, so both wait for the ready state. Reloading stays
    // possible after a failure and is blocked only during a save.
    find_->setEnabled(ready);
    wrap_->setEnabled(ready);
    wrap_->setChecked(d.wraps());
    wrap_->setToolTip(wrapHelp(d.wraps()));
    reload_->setEnabled(!d.isSaving());

    // Called in every load state, not only when ready: this is how the editor comes to lie under
    // the loading page before its text arrives.
    host_->adoptIfVisible();
    switch (d.loadState().kind) {
    case EditorDocument::LoadState::Kind::loading:
        loadingText_->setText(tr("Ouverture de « ") + d.fileName() + tr(" »…"));
        failed_->hide();
        loading_->show();
        // host_ was created after this page and lies above it among the same siblings, so showing
        // the page is not enough. The failure page needs the same call.
        loading_->raise();
        break;
    case EditorDocument::LoadState::Kind::failed:
        failure_->setText(d.loadState().message);
        // Has to follow setText(), because the height depends on the new message. The width is the
        // fixed 420, so the result does not depend on the layout having run.
        failure_->setFixedHeight(failure_->heightForWidth(failure_->width()));
        force_->setVisible(d.loadState().forceable);
        external_->setVisible(bool(d.openExternally));
        loading_->hide();
        failed_->show();
        failed_->raise();
        break;
    case EditorDocument::LoadState::Kind::ready:
        // Nothing has to be shown here: the editor was underneath all along and appears when both
        // pages are hidden.
        loading_->hide();
        failed_->hide();
        break;
    }

    banner_->setVisible(d.message().has_value());
    if (d.message()) {
        // At most three lines; the whole text stays selectable in the tooltip.
        const QStringList lines = d.message()->split(u'\n');
        // A message of five lines shows its first three followed by "…", one of three lines is
        // shown whole. Lines are counted by line breaks, so word wrap may still take more rows on
        // the screen.
        bannerText_->setText(lines.size() > 3 ? QStringList(lines.mid(0, 3)).join(u'\n') + QStringLiteral("…") : *d.message());
        bannerText_->setToolTip(Qt::convertFromPlainText(*d.message()));
    }

    position_->setText(position(d.cursor().line, d.cursor().column));
    lines_->setText(lineCount(d.cursor().lines));
    const QString state = saveState(d.isModified(), d.lastSaved());
    saveState_->setText(state);
    saveState_->setVisible(!state.isEmpty());
    QPalette p = saveState_->palette();
    // The dimmed colour is read from the palette of the tab, not from that of the label, which
    // holds the colour set last time. Otherwise an orange text would have no way back to grey.
    p.setColor(QPalette::WindowText, d.isModified() ? QColor(0xFF, 0x95, 0x00) : palette().color(QPalette::PlaceholderText));
    saveState_->setPalette(p);
    ending_->setText(rawValue(d.lineEnding()));
    encoding_->setText(d.encodingName());
    language_->setText(EditorSyntax::name(d.languageID()));
}

// Tells the document which appearance is in force; the tab itself recolours nothing here.
// showEvent() calls it for the first state, changeEvent() for later switches.
void EditorTabView::followAppearance()
{
    if (!document_)
        return;
    document_->setIsDark(systemIsDark());
}

// The order counts: the appearance is settled first, then refresh() lets host_ take the editor now
// that the tab is visible, and only then does the editor get the focus. The surface may be null,
// hence the test.
void EditorTabView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followAppearance();
    refresh();
    if (document_ && document_->surface())
        document_->surface()->focus();
}

void EditorTabView::resizeEvent(QResizeEvent* event)
{
    // The shortened text cannot set off another resize, because location_ ignores the width its
    // text asks for.
    QWidget::resizeEvent(event);
    refresh(); // the location is shortened to the room it has
}

void EditorTabView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // One event concerns the palette of this widget, the other that of the whole application. A
    // single switch may bring both; the second call then passes the same flag again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        followAppearance();
}

} // namespace kol
