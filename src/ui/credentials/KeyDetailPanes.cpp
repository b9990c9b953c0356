/*
 * Builds the right-hand panes that describe one SSH key, with its facts, its public key text and a
 * set of action buttons. Both panes stack their widgets in a scrolled column made by the same
 * helpers; the file pane asks the store for the public text and fills its box when the answer
 * arrives, while the agent pane already has the text in its key. The button strip picks row or
 * column from the width it is given, and its size hints follow that choice. The server menu asks
 * for the sessions when it fills and again when an entry is chosen. Apart from copying and showing
 * a file in the file manager, actions go out through callbacks.
 */
#include "ui/credentials/KeyDetailPanes.h"
#include "ui/brand/PlainText.h"

#include "credentials/KeyListing.h"
#include "platform/Clipboard.h"
#include "platform/FileManager.h"
#include "platform/SymbolIcons.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QTextEdit>

namespace kol {

namespace {

const QColor green(0x34, 0xC7, 0x59);

// Plain text is forced because file names, key comments and paths come from outside: QLabel would
// otherwise guess the format and could render markup found in them.
QLabel* text(const QString& value, QWidget* parent, const char* objectName = nullptr)
{
    auto* label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    return label;
}

// Expects a font sized in points, since the new size is a multiple of pointSizeF(). Weight is set
// either way, so a bold font passed without the flag comes back regular.
QFont scaled(QFont font, double factor, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// Takes the family from the system's fixed font but the size from the application's default font,
// so that a factor means the same here as for the proportional labels.
QFont mono(double factor)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QFont().pointSizeF() * factor);
    return font;
}

// Public key text: selectable, wrapped anywhere (a base64 key has no spaces), as tall as its text.
class PublicKeyBox final : public QTextEdit {
public:
    // Both scroll bars are off, so text beyond the widget's height could not be reached. The
    // height is therefore recomputed in fit() after each new text and each resize.
    explicit PublicKeyBox(QWidget* parent) : QTextEdit(parent)
    {
        setObjectName(QStringLiteral("publicKeyBox"));
        setReadOnly(true);
        setAcceptRichText(false);
        setFont(mono(0.85));
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        document()->setDocumentMargin(8);
        // Ignored lets the layout make the box narrower than its hint, so a long key wraps instead
        // of widening the pane; the height is the one fit() sets.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setStyleSheet(QStringLiteral("QTextEdit#publicKeyBox { background: palette(alternate-base); border-radius: 6px; }"));
    }
    // The colour is read from a role this method does not modify and written to Text, so a
    // placeholder can later be replaced by a real key without keeping the dimmed colour.
    void display(const QString& text, bool placeholder)
    {
        setPlainText(text);
        QPalette p = palette();
        p.setColor(QPalette::Text, p.color(placeholder ? QPalette::PlaceholderText : QPalette::WindowText));
        setPalette(p);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QTextEdit::resizeEvent(event);
        fit();
    }

private:
    // The text width must be set first, because the document's height depends on where its lines
    // wrap. Setting a new height causes another resize event and so another call; the comparison
    // ends that loop once the height agrees.
    void fit()
    {
        document()->setTextWidth(viewport()->width());
        const int height = int(document()->size().height()) + 2 * frameWidth();
        if (height != this->height())
            setFixedHeight(height);
    }
};

// Starts hidden and empty; the copy handlers give it a text and show it, and it then stays visible
// for as long as the pane lives.
QLabel* greenNote(QWidget* parent, const char* objectName)
{
    auto* label = text({}, parent, objectName);
    label->setFont(scaled(label->font(), 0.85));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, green);
    label->setPalette(p);
    label->hide();
    return label;
}

// Inside a dialog a push button is auto-default unless told otherwise, so Return could press
// whichever one has the focus; that is turned off here.
QPushButton* button(const QString& title, const QString& symbol, const char* objectName, QWidget* parent)
{
    auto* b = new QPushButton(SymbolIcons::icon(symbol), title, parent);
    b->setObjectName(QLatin1String(objectName));
    b->setAccessibleName(title);
    b->setAutoDefault(false);
    return b;
}

// A pane scrolls vertically, its content stacked with 12 points between items and 16 around.
QVBoxLayout* scrolledColumn(QWidget* pane)
{
    // Returns the inner layout, not the outer one. Callers reach the scrolled widget through
    // column->parentWidget() and use it as the parent of what they add.
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(pane);
    scroll->setObjectName(QStringLiteral("detailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always present keeps the viewport width steady while the content grows. The
    // key box and the button strip derive their height from the width, so a bar coming and going
    // could change the very height that called for it.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return column;
}

// The grid has no parent yet; it gets one when the caller passes it to addLayout().
QFormLayout* factGrid()
{
    auto* grid = new QFormLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    grid->setRowWrapPolicy(QFormLayout::DontWrapRows);
    return grid;
}

// A row's mono flag decides three things together: fixed font, selectable by mouse and no
// wrapping. Other rows are proportional, wrapped and not selectable.
void addFact(QFormLayout* grid, QWidget* parent, const KeyListing::FactRow& row)
{
    auto* label = text(row.label, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    auto* value = text(row.value, parent, "factValue");
    value->setAccessibleName(row.label);
    // Selectable labels get a wrong height once wrapped: the sentences wrap, the fingerprint and
    // the path are the ones worth selecting.
    value->setWordWrap(!row.mono);
    if (row.mono)
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setFont(row.mono ? mono(0.92) : scaled(value->font(), 0.92));
    grid->addRow(label, value);
}

} // namespace

// ---------------------------------------------------------------- FlowButtons

// A button not shown yet (its window is not) counts; one the pane hid does not.
static bool explicitlyHidden(const QWidget* w)
{
    // isHidden() alone can also be true for a child that has simply not been shown yet. The
    // attribute is set once show() or hide() has been called on the widget, so both together mean
    // a deliberate hide.
    return w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

FlowButtons::FlowButtons(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("flowButtons"));
    // The width is whatever the parent layout offers, and arrange() adapts to it. The height is
    // fixed to sizeHint(), which is why a switch between row and column has to be announced with
    // updateGeometry().
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// The horizontal button distance of the style serves for both arrangements, so stacked buttons are
// as far apart as those in a row.
int FlowButtons::spacing() const { return style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal); }

QList<QWidget*> FlowButtons::shown() const
{
    QList<QWidget*> out;
    for (QWidget* b : buttons_)
        if (!explicitlyHidden(b))
            out.append(b);
    return out;
}

// Sum of the preferred widths plus the gaps between them: buttons of 100, 120 and 80 with a
// spacing of 6 need 300 + 12 = 312. The max() keeps an empty strip at 0 instead of minus one gap.
int FlowButtons::rowWidth() const
{
    const QList<QWidget*> items = shown();
    int needed = std::max<int>(0, int(items.size()) - 1) * spacing();
    for (QWidget* b : items)
        needed += b->sizeHint().width();
    return needed;
}

QSize FlowButtons::minimumSizeHint() const
{
    int width = 0;
    for (QWidget* b : shown())
        width = std::max(width, b->sizeHint().width());
    return {width, modeHeight(row_)};
}

// The height of the current arrangement: the width decides it when the widget is resized.
QSize FlowButtons::sizeHint() const { return {rowWidth(), modeHeight(row_)}; }

// Computes both heights in one pass and returns the one asked for. Three buttons 30 high with a
// spacing of 6 give 30 for the row and 90 + 12 = 102 for the column.
int FlowButtons::modeHeight(bool row) const
{
    const QList<QWidget*> items = shown();
    int rowHeight = 0;
    int column = std::max<int>(0, int(items.size()) - 1) * spacing();
    for (QWidget* b : items) {
        rowHeight = std::max(rowHeight, b->sizeHint().height());
        column += b->sizeHint().height();
    }
    return row ? rowHeight : column;
}

// The strip becomes the button's parent and thus its owner, and the order of calls is the order on
// screen. The button gets its place at the next resize event, where arrange() runs.
void FlowButtons::add(QWidget* button)
{
    button->setParent(this);
    buttons_.append(button);
    updateGeometry();
}

bool FlowButtons::isRow() const { return row_; }

// An exact fit still counts as a row: with 312 needed, a width of 312 gives a row and 311 a
// column. A row centres lower buttons on the highest one; a column cuts a button's width down to
// the strip's.
void FlowButtons::arrange(int width)
{
    row_ = rowWidth() <= width;
    const int rowHeight = modeHeight(true);
    int x = 0;
    int y = 0;
    for (QWidget* b : shown()) {
        const QSize hint = b->sizeHint();
        if (row_) {
            b->setGeometry(x, (rowHeight - hint.height()) / 2, hint.width(), hint.height());
            x += hint.width() + spacing();
        } else {
            b->setGeometry(0, y, std::min(hint.width(), width), hint.height());
            y += hint.height() + spacing();
        }
    }
}

void FlowButtons::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Remembered before arrange() overwrites it. The parent layout is asked to measure again only
    // when the mode flipped, because the hinted height depends on the mode and not on the exact
    // width.
    const bool wasRow = row_;
    arrange(event->size().width());
    if (wasRow != row_)
        updateGeometry();
}

// ---------------------------------------------------------------- DeployMenu

DeployMenu::DeployMenu(std::function<QList<Session>()> sessions, std::function<void(const Session&)> action, QWidget* parent)
    : QToolButton(parent), sessions_(std::move(sessions)), action_(std::move(action))
{
    setObjectName(QStringLiteral("deployMenu"));
    setText(tr("Installer sur un serveur"));
    setAccessibleName(tr("Installer sur un serveur"));
    setIcon(SymbolIcons::icon(QStringLiteral("arrow.up.forward.app")));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setToolTip(tr("ssh-copy-id dans un terminal : ajoute la clé publique au fichier authorized_keys du serveur "
                  "(demande le mot de passe ou utilise une clé déjà acceptée)."));
    setPopupMode(QToolButton::InstantPopup);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The menu has to be set before the first fill(), which reaches it through menu(). That first
    // call also means the sessions function must be callable already at construction.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("deployMenuList"));
    setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, &DeployMenu::fill);
    fill();
}

void DeployMenu::fill()
{
    QMenu* m = menu();
    m->clear();
    const QList<Session> all = sessions_();
    const QList<KeyListing::DeployTarget> targets = KeyListing::deployTargets(all);
    // A disabled entry explains the empty menu, which would otherwise open with nothing in it.
    if (targets.isEmpty()) {
        m->addAction(tr("Aucune session SSH enregistrée"))->setEnabled(false);
        return;
    }
    for (const KeyListing::DeployTarget& t : targets) {
        // Only the id goes into the handler: the targets and sessions are local to this call and
        // gone by the time an entry is clicked.
        const QUuid id = t.session;
        m->addAction(t.title, this, [this, id] {
            // Looked up again: the list may have changed since the menu was filled.
            for (const Session& s : sessions_())
                if (s.id == id) {
                    // Receives the session as it is now, with any edit made since the menu was
                    // filled. If the id is no longer found, the click does nothing. The function
                    // is called unchecked, so it must not be empty.
                    action_(s);
                    return;
                }
        });
    }
}

// ---------------------------------------------------------------- LocalKeyDetail

LocalKeyDetail::LocalKeyDetail(const SSHKeyInfo& key, const SSHKeyStore& store, int usedBy,
                               std::function<QList<Session>()> sessions, LocalKeyActions actions, Pasteboard& pasteboard,
                               QWidget* parent)
    : QWidget(parent), key_(key), pasteboard_(pasteboard)
{
    // The pane works on its own copy of the key, since the store's list can be replaced while the
    // pane is open. The pasteboard is kept by reference and must outlive the pane.
    setObjectName(QStringLiteral("localKeyDetail"));
    QVBoxLayout* column = scrolledColumn(this);
    QWidget* content = column->parentWidget();

    auto* title = text(key.fileName(), content, "keyTitle");
    title->setFont(scaled(title->font(), 1.4, true));
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // a long name never widens the pane
    // Qt shows tooltip text that looks like markup as rich text, and a tooltip has no format
    // setting like the label's; hence the detour through PlainText.
    title->setToolTip(PlainText::toolTip(title->text()));
    column->addWidget(title);

    QFormLayout* grid = factGrid();
    for (const KeyListing::FactRow& row : KeyListing::facts(key, usedBy, store.directory()))
        addFact(grid, content, row);
    column->addLayout(grid);

    auto* heading = text(tr("Clé publique"), content);
    heading->setFont(scaled(heading->font(), 1.0, true));
    column->addWidget(heading);
    // Held as a plain QWidget pointer because its class is local to this source; showPublicText()
    // casts it back.
    publicBox_ = new PublicKeyBox(content);
    column->addWidget(publicBox_);

    auto* flow = new FlowButtons(content);
    copyPublic_ = button(tr("Copier la clé publique"), QStringLiteral("doc.on.doc"), "copyPublicKey", flow);
    // Reads the text at the moment of the click, so it uses whatever the store has delivered by
    // then; copy() ignores a missing value.
    connect(copyPublic_, &QPushButton::clicked, this, [this] { copy(publicText_, tr("Clé publique copiée.")); });
    flow->add(copyPublic_);
    auto* copyFingerprint = button(tr("Copier l'empreinte"), QStringLiteral("number"), "copyFingerprint", flow);
    connect(copyFingerprint, &QPushButton::clicked, this, [this] { copy(key_.fingerprint, tr("Empreinte copiée.")); });
    flow->add(copyFingerprint);
    // Copied out of the parameter because the handler runs long after the constructor has
    // returned. Installing needs a public key file to name, so without a path the menu is
    // disabled.
    const std::optional<QString> publicPath = key.publicPath;
    auto* deploy = new DeployMenu(std::move(sessions), [deployTo = actions.deploy, publicPath](const Session& s) {
        if (publicPath && deployTo)
            deployTo(*publicPath, s);
    }, flow);
    deploy->setEnabled(publicPath.has_value());
    flow->add(deploy);
    if (key.hasPrivate) {
        auto* agent = button(tr("Ajouter à l'agent"), QStringLiteral("plus.circle"), "addToAgent", flow);
        // Nothing to add when the agent already holds the key, and a security key does not go
        // through the agent; the tooltip gives the reason in that case.
        agent->setEnabled(!key.inAgent && !key.isSecurityKey());
        agent->setToolTip(key.isSecurityKey()
                              ? tr("Une clé de sécurité physique n'a pas besoin de l'agent : Kolvenmark l'utilise directement, en branchant la clé.")
                              : tr("ssh-add dans un terminal. Ne fonctionne pas avec l'agent de Bitwarden, qui gère ses propres clés."));
        connect(agent, &QPushButton::clicked, this, [f = actions.addToAgent] { if (f) f(); });
        flow->add(agent);
        // Replacement is offered for weak keys whose private half is present, as this test sits
        // inside the hasPrivate branch.
        if (SSHKeyAudit::strength(key.type, key.bits) == KeyStrength::weak) {
            auto* replace = button(tr("Remplacer…"), QStringLiteral("arrow.triangle.2.circlepath"), "replaceKey", flow);
            replace->setToolTip(tr("Crée une nouvelle clé Ed25519. L'ancienne n'est pas touchée : installez la nouvelle sur vos "
                                   "serveurs, puis mettez l'ancienne à la corbeille."));
            connect(replace, &QPushButton::clicked, this, [f = actions.replace] { if (f) f(); });
            flow->add(replace);
        }
    }
    auto* reveal = button(tr("Afficher dans le gestionnaire de fichiers"), QStringLiteral("folder"), "revealKey", flow);
    // The one callback with a fallback: when it is left unset, as the key manager does, the file
    // manager is opened directly. The other buttons do nothing without theirs.
    connect(reveal, &QPushButton::clicked, this, [f = actions.reveal, path = key.path] {
        if (f)
            f(path);
        else
            revealInFileManager(path);
    });
    flow->add(reveal);
    auto* trash = button(tr("Corbeille…"), QStringLiteral("trash"), "trashKey", flow);
    connect(trash, &QPushButton::clicked, this, [f = actions.trash] { if (f) f(); });
    flow->add(trash);
    column->addWidget(flow);

    copiedLabel_ = greenNote(content, "copiedNote");
    column->addWidget(copiedLabel_);
    column->addStretch(1);

    // Puts the pane into its no-text state, with the copy button disabled, until the store
    // answers.
    showPublicText();
    // The answer may come after the window has replaced this pane, so the callback goes through a
    // guarded pointer and drops the result if the pane is gone.
    QPointer<LocalKeyDetail> self(this);
    store.publicKeyText(key, this, [self](std::optional<QString> text) {
        if (!self)
            return;
        self->publicText_ = std::move(text);
        self->showPublicText();
        // Emitted for an answer without text as well: it says that loading has ended, not that a
        // key was found.
        Q_EMIT self->publicTextLoaded();
    });
}

void LocalKeyDetail::showPublicText()
{
    // The text and the copy button are updated together, so the button is enabled exactly when
    // there is something to copy.
    if (publicText_)
        static_cast<PublicKeyBox*>(publicBox_)->display(*publicText_, false);
    else
        static_cast<PublicKeyBox*>(publicBox_)->display(tr("Indisponible (clé protégée par une phrase secrète et sans fichier .pub)."), true);
    copyPublic_->setEnabled(publicText_.has_value());
}

// The label serves twice, as the note on screen and as the value copied() reports. A missing value
// leaves clipboard and note as they were.
void LocalKeyDetail::copy(const std::optional<QString>& value, const QString& label)
{
    if (!value)
        return;
    pasteboard_.setText(*value, false);
    copied_ = label;
    copiedLabel_->setText(label);
    copiedLabel_->show();
}

// ---------------------------------------------------------------- AgentKeyDetail

AgentKeyDetail::AgentKeyDetail(const AgentKey& key, std::function<QList<Session>()> sessions,
                               std::function<void(const Session&)> deploy, Pasteboard& pasteboard, QWidget* parent)
    : QWidget(parent), key_(key)
{
    setObjectName(QStringLiteral("agentKeyDetail"));
    QVBoxLayout* column = scrolledColumn(this);
    QWidget* content = column->parentWidget();

    // The comment is the only name an agent key carries here, so an empty one gets a generic
    // title.
    auto* title = text(key.comment.isEmpty() ? tr("Clé de l'agent") : key.comment, content, "keyTitle");
    title->setFont(scaled(title->font(), 1.4, true));
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // a long name never widens the pane
    title->setToolTip(PlainText::toolTip(title->text()));
    column->addWidget(title);
    QFormLayout* grid = factGrid();
    // For a type "RSA" with 3072 bits this reads "RSA · 3072 bits". The last member of the row is
    // the mono flag, set for the fingerprint below.
    addFact(grid, content, {tr("Type"), key.type + QStringLiteral(" · ") + QString::number(key.bits) + tr(" bits"), false});
    addFact(grid, content, {tr("Empreinte"), key.fingerprint, true});
    column->addLayout(grid);
    auto* note = text(tr("La clé privée reste dans l'agent : Kolvenmark ne peut ni la lire ni l'exporter."), content);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);
    auto* heading = text(tr("Clé publique"), content);
    heading->setFont(scaled(heading->font(), 1.0, true));
    column->addWidget(heading);
    auto* box = new PublicKeyBox(content);
    // The agent already supplied the public line, so there is no waiting and no placeholder state
    // as in the file pane.
    box->display(key.publicLine, false);
    column->addWidget(box);

    auto* flow = new FlowButtons(content);
    auto* copy = button(tr("Copier la clé publique"), QStringLiteral("doc.on.doc"), "copyPublicKey", flow);
    // Created before the handler that captures it, but added to the column after the buttons, so
    // the note appears below them.
    QLabel* copied = greenNote(content, "copiedNote");
    // The captured pasteboard is the caller's object and must outlive the pane; the key is read
    // from the member, not from the constructor's parameter.
    connect(copy, &QPushButton::clicked, this, [this, &pasteboard, copied] {
        pasteboard.setText(key_.publicLine, false);
        copied_ = true;
        copied->setText(tr("Clé publique copiée."));
        copied->show();
    });
    flow->add(copy);
    flow->add(new DeployMenu(std::move(sessions), std::move(deploy), flow));
    column->addWidget(flow);
    column->addWidget(copied);
    column->addStretch(1);
}

} // namespace kol
