/*
 * Builds a settings page whose controls mirror AppSettings: the constructor lays out four group
 * boxes and wires them, and refresh() copies the stored values back into the widgets. A changed
 * editor option goes through edit(), which alters one field of a fresh copy and stores it; a
 * changed opening rule takes a similar way through writePolicy(). The changed signal of
 * AppSettings leads back to refresh(), so handlers need not update the other widgets themselves.
 * That would form a loop, since setting a check box emits its signal; the flag refreshing_ breaks
 * it. The static functions at the top work on plain values and touch no widget.
 */
#include "ui/editor/EditorSettingsView.h"

#include "editor/EditorPalette.h"
#include "editor/EditorSyntax.h"
#include "model/AppSettings.h"
#include "platform/MonospacedFonts.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Stepper.h"
#include "ui/editor/FileOpenPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace kol {

// --- Rules ---------------------------------------------------------------------------------------------

QString EditorSettingsView::bareKey(const QString& key)
{
    // Four is the length of "ext:", five that of "name:". The function returns at the first match,
    // so one prefix at most comes off: "ext:name:x" gives "name:x". The comparison is
    // case-sensitive.
    if (key.startsWith(QLatin1String("ext:")))
        return key.mid(4);
    if (key.startsWith(QLatin1String("name:")))
        return key.mid(5);
    return key;
}

// The map iterates in key order, so "ext:log" enters the list before "name:log". Both have the
// bare key "log", and only a stable sort is sure to leave them in that order.
QList<std::pair<QString, FileOpenChoice>> EditorSettingsView::sortedRules(const QMap<QString, FileOpenChoice>& rules)
{
    QList<std::pair<QString, FileOpenChoice>> rows;
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it)
        rows.append({it.key(), it.value()});
    // Form C makes an "é" stored as one character equal to one stored as "e" plus an accent. Code
    // points are compared because UTF-16 units order differently above U+FFFF: U+1F600 begins with
    // the unit 0xD83D and would come before U+FF21.
    auto order = [](const QString& key) { return bareKey(key).normalized(QString::NormalizationForm_C).toUcs4(); };
    std::stable_sort(rows.begin(), rows.end(), [&order](const auto& a, const auto& b) { return order(a.first) < order(b.first); });
    return rows;
}

// Differs from bareKey() by the leading dot given to extensions. It tells neighbouring rows apart:
// "ext:log" reads ".log" while "name:log" reads "log".
QString EditorSettingsView::typeLabel(const QString& key)
{
    if (key.startsWith(QLatin1String("ext:")))
        return QLatin1Char('.') + key.mid(4);
    if (key.startsWith(QLatin1String("name:")))
        return key.mid(5);
    return key;
}

// Moves two indexes inwards and cuts once, so dots inside the answer survive: " .Tar.GZ. " becomes
// "ext:tar.gz". The key made here is always an extension key; the answer "Makefile" becomes
// "ext:makefile", not a "name:" key.
std::optional<QString> EditorSettingsView::associationKey(const QString& answer)
{
    auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c.isSpace(); };
    qsizetype from = 0, to = answer.size();
    // Both loops test the indexes before reading a character. For ".." the first loop runs until
    // from equals to, the second then stops at once, and an empty answer passes through both
    // without a read.
    while (from < to && trimmable(answer[from]))
        ++from;
    while (to > from && trimmable(answer[to - 1]))
        --to;
    if (from == to)
        return std::nullopt;
    return QStringLiteral("ext:") + answer.mid(from, to - from).toLower();
}

// An existing rule is left alone rather than overwritten: with "ext:conf" stored, the answers
// "conf", ".conf" and "CONF" all give none. The policy passed in stays untouched, as the new rule
// goes into a copy that the caller has to store.
std::optional<FileOpenPolicy> EditorSettingsView::withAssociation(const FileOpenPolicy& policy, const QString& answer)
{
    const std::optional<QString> key = associationKey(answer);
    if (!key || policy.rules.contains(*key))
        return std::nullopt;
    FileOpenPolicy changed = policy;
    // This is the same isUsable() test that marks a row "(introuvable)" in the table. A default
    // that fails it is not copied into the new rule.
    changed.rules.insert(*key, policy.defaultChoice.isUsable() ? policy.defaultChoice : FileOpenChoice::builtIn());
    return changed;
}

// Only the caption loses the fraction, the setting keeps it: a stored 12.5 reads 12 until a step
// moves it to a whole number.
QString EditorSettingsView::sizeCaption(double size)
{
    // Whatever a hand-edited setting holds, the caption shows a whole number.
    const double whole = std::isfinite(size) ? std::trunc(size) : 0;
    // Converting a double outside the range of qint64 is undefined, so the value is bounded first.
    // The lower limit, -2^63, is exact as a double, but the largest qint64 would round up to 2^63
    // and no longer fit, hence 9.0e18. NaN and infinity have become 0 above; 1e300 ends as
    // 9000000000000000000.
    const double bounded = std::clamp(whole, double(std::numeric_limits<qint64>::min()), 9.0e18);
    return tr("Taille : %1 pt").arg(qint64(bounded));
}

// The flag is hasChosen of the stored policy, which setDefaultKind() and
// chooseDefaultApplication() set. The text therefore changes at the refresh() that follows the
// first choice made on this page.
QString EditorSettingsView::openerCaption(bool hasChosen)
{
    return hasChosen ? tr("Choix utilisé pour tous les fichiers. Clic droit › Ouvrir avec… sur un fichier le retient "
                          "pour ce type de fichier (tableau ci-dessous).")
                     : tr("Pas encore choisi : Kolvenmark posera la question une seule fois, à la première ouverture "
                          "d'un fichier.");
}

// This text is tied to no shortcut object. When a key binding changes, it has to be changed here
// by hand as well.
QString EditorSettingsView::shortcutsCaption()
{
    return tr("Raccourcis : Ctrl+S enregistre, Ctrl+F cherche, Ctrl+Alt+F remplace, Ctrl+L va à une ligne, "
              "Ctrl+/ commente, Ctrl+] et Ctrl+[ indentent, Ctrl++ et Ctrl+− changent la taille.");
}

const QString& EditorSettingsView::previewSample()
{
    // Translated once, at the first call, then shared, so the returned reference stays valid while
    // the program runs. refreshPreview() both inserts this string and computes token positions on
    // it, which works because the two uses see the same text.
    static const QString sample = tr("# Exemple de configuration\n"
                                     "server {\n"
                                     "    listen 443 ssl;\n"
                                     "    server_name exemple.fr;\n"
                                     "    location / { proxy_pass http://127.0.0.1:8080; }\n"
                                     "}");
    return sample;
}

// --- The page ---------------------------------------------------------------------------------------------

namespace {

// The label gets its colour from a palette role, not a fixed colour, so it follows light and dark
// palettes. The plain text format keeps characters such as "<" in a caption from being read as
// markup.
QLabel* caption(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont small = label->font();
    // Takes 15 % off the inherited size: 10 pt gives 8.5 pt, which is why the fractional point
    // size is read and set.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    return label;
}

// Makes the box without connecting it. The constructor links the boxes to their options later, in
// one loop over the toggles table.
QCheckBox* toggle(const QString& text, const QString& name, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

} // namespace

// The view keeps a reference to settings, which must therefore outlive it. All widgets have to
// exist before the refresh() at the end, because that method uses them without testing for null.
// Qt parents own the widgets, so there is no destructor work for them here.
EditorSettingsView::EditorSettingsView(AppSettings& settings, Asks asks, QWidget* parent)
    : QWidget(parent), settings_(settings), asks_(std::move(asks))
{
    setObjectName(QStringLiteral("editorSettings"));
    // Each callback is filled in only if the caller left it empty, so one can be replaced and the
    // other kept. The answer is trimmed before it is tested, so a line of blanks counts as no
    // answer.
    if (!asks_.text)
        asks_.text = [this](const QString& title, const QString& message, const QString& value) -> std::optional<QString> {
            bool ok = false;
            const QString answer = QInputDialog::getText(this, title, message, QLineEdit::Normal, value, &ok).trimmed();
            return ok && !answer.isEmpty() ? std::optional(answer) : std::nullopt;
        };
    if (!asks_.chooseApplication)
        asks_.chooseApplication = [this] { return FileOpenPrompt::chooseApplication(this); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // Lets the scroll area stretch the page to its own width. Without it the page would keep the
    // size of its contents and the group boxes would not follow the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    // Opening files of the remote browser.
    auto* opening = new QGroupBox(tr("Ouverture des fichiers du navigateur SFTP"), page);
    auto* openingColumn = new QVBoxLayout(opening);
    auto* openerForm = new QFormLayout;
    // Left empty here: the label of its third entry depends on the stored default, so refresh()
    // fills the list each time.
    opener_ = new QComboBox(opening);
    opener_->setObjectName(QStringLiteral("editorSettingsOpener"));
    opener_->setAccessibleName(tr("Ouvrir par défaut avec"));
    openerForm->addRow(tr("Ouvrir par défaut avec"), opener_);
    openingColumn->addLayout(openerForm);
    changeApp_ = new QPushButton(tr("Changer d'application…"), opening);
    changeApp_->setObjectName(QStringLiteral("editorSettingsChangeApp"));
    changeApp_->setFlat(true);
    changeApp_->setCursor(Qt::PointingHandCursor);
    QPalette link = changeApp_->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    changeApp_->setPalette(link);
    openingColumn->addWidget(changeApp_, 0, Qt::AlignLeft);
    openerCaption_ = caption(QString(), opening, QStringLiteral("editorSettingsOpenerCaption"));
    openingColumn->addWidget(openerCaption_);
    // This column keeps its heading for the life of the page. Below it stands associationRows_,
    // which refreshAssociations() replaces as a whole at each refresh.
    associations_ = new QVBoxLayout;
    associations_->setSpacing(6);
    auto* title = new QHBoxLayout;
    auto* titleText = new QLabel(tr("Associations de fichiers"), opening);
    QFont semibold = titleText->font();
    semibold.setWeight(QFont::DemiBold);
    titleText->setFont(semibold);
    title->addWidget(titleText);
    title->addStretch();
    auto* add = new QToolButton(opening);
    add->setObjectName(QStringLiteral("editorSettingsAddAssociation"));
    add->setText(tr("Ajouter"));
    add->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setAutoRaise(true);
    title->addWidget(add);
    associations_->addLayout(title);
    openingColumn->addLayout(associations_);
    openingColumn->addWidget(caption(tr("Avec une autre application, le fichier est renvoyé sur le serveur à chaque "
                                        "enregistrement."),
                                     opening));
    column->addWidget(opening);
    connect(add, &QToolButton::clicked, this, &EditorSettingsView::addAssociation);
    connect(changeApp_, &QPushButton::clicked, this, &EditorSettingsView::chooseDefaultApplication);
    // Qt emits activated for picks by the user, not when refresh() sets the index, so this handler
    // needs no guard. It is also emitted when the entry already shown is picked again: that
    // confirms the default and sets hasChosen, or reopens the picker on the application entry.
    connect(opener_, &QComboBox::activated, this, [this](int index) {
        setDefaultKind(FileOpenChoice::Kind(opener_->itemData(index).toInt()));
    });

    // Appearance.
    auto* appearance = new QGroupBox(tr("Apparence"), page);
    auto* appearanceForm = new QFormLayout(appearance);
    preview_ = new QTextEdit(appearance);
    preview_->setObjectName(QStringLiteral("editorSettingsPreview"));
    preview_->setReadOnly(true);
    preview_->setTextInteractionFlags(Qt::NoTextInteraction);
    // With a fixed height and no scroll bar, a larger font shows fewer lines of the sample instead
    // of pushing the controls below it around.
    preview_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    preview_->setFixedHeight(138);
    preview_->document()->setDocumentMargin(8);
    appearanceForm->addRow(preview_);
    theme_ = new QComboBox(appearance);
    theme_->setObjectName(QStringLiteral("editorSettingsTheme"));
    // The enum value travels as item data, so the handler and refresh() find a theme by its value
    // and the order of the list does not matter to them.
    for (EditorTheme theme : allEditorThemes())
        theme_->addItem(label(theme), int(theme));
    appearanceForm->addRow(tr("Thème"), theme_);
    font_ = new QComboBox(appearance);
    font_->setObjectName(QStringLiteral("editorSettingsFont"));
    // These names are the constant part of the list. refresh() may put one more in front of them,
    // for a stored font that is not among them.
    font_->addItems(MonospacedFonts::names());
    appearanceForm->addRow(tr("Police"), font_);
    size_ = new Stepper(QStringLiteral("editorSettingsSize"), tr("la taille"), appearance);
    appearanceForm->addRow(size_);
    lineNumbers_ = toggle(tr("Numéros de ligne"), QStringLiteral("editorSettingsLineNumbers"), appearance);
    currentLine_ = toggle(tr("Surligner la ligne du curseur"), QStringLiteral("editorSettingsCurrentLine"), appearance);
    syntax_ = toggle(tr("Coloration syntaxique"), QStringLiteral("editorSettingsSyntax"), appearance);
    for (QCheckBox* box : {lineNumbers_, currentLine_, syntax_})
        appearanceForm->addRow(box);
    column->addWidget(appearance);

    // Editing.
    auto* editing = new QGroupBox(tr("Édition"), page);
    auto* editingForm = new QFormLayout(editing);
    tabWidth_ = new QComboBox(editing);
    tabWidth_->setObjectName(QStringLiteral("editorSettingsTabWidth"));
    // The width is kept as item data beside its text. A stored width other than these four is not
    // found by refresh(), which then leaves the box without a selection.
    for (int width : {2, 3, 4, 8})
        tabWidth_->addItem(tr("%1 espaces").arg(width), width);
    editingForm->addRow(tr("Largeur d'une tabulation"), tabWidth_);
    insertSpaces_ = toggle(tr("La touche Tab insère des espaces"), QStringLiteral("editorSettingsInsertSpaces"), editing);
    autoIndent_ = toggle(tr("Indentation automatique à la ligne suivante"), QStringLiteral("editorSettingsAutoIndent"), editing);
    wordWrap_ = toggle(tr("Retour à la ligne automatique"), QStringLiteral("editorSettingsWordWrap"), editing);
    for (QCheckBox* box : {insertSpaces_, autoIndent_, wordWrap_})
        editingForm->addRow(box);
    editingForm->addRow(caption(shortcutsCaption(), editing, QStringLiteral("editorSettingsShortcuts")));
    column->addWidget(editing);

    // Saving.
    auto* saving = new QGroupBox(tr("À l'enregistrement"), page);
    auto* savingForm = new QFormLayout(saving);
    trim_ = toggle(tr("Supprimer les espaces en fin de ligne"), QStringLiteral("editorSettingsTrim"), saving);
    finalNewline_ = toggle(tr("Terminer le fichier par un retour à la ligne"), QStringLiteral("editorSettingsFinalNewline"), saving);
    savingForm->addRow(trim_);
    savingForm->addRow(finalNewline_);
    savingForm->addRow(caption(tr("L'encodage et le type de fin de ligne (LF ou CRLF) du fichier sont conservés. ")
                                   + tr("Si le fichier a changé sur le serveur depuis son ouverture, Kolvenmark demande "
                                        "avant d'écraser."),
                               saving));
    column->addWidget(saving);
    // Takes the spare height of a tall window, so the groups keep their own height and stay at the
    // top.
    column->addStretch();

    // Every control writes its one field.
    connect(theme_, &QComboBox::activated, this, [this](int i) {
        edit([this, i](EditorOptions& o) { o.theme = EditorTheme(theme_->itemData(i).toInt()); });
    });
    connect(font_, &QComboBox::activated, this, [this](int i) {
        edit([this, i](EditorOptions& o) { o.fontName = font_->itemText(i); });
    });
    connect(size_, &Stepper::stepDown, this, [this] {
        // Rounding before the step lands on the next whole size without skipping one: 12.5 goes
        // down to 12 and up to 13, while 12 goes down to 11. The clamp pulls values from outside
        // the range back in, so one step down from 60 gives 40.
        edit([](EditorOptions& o) { o.fontSize = std::clamp(std::ceil(o.fontSize) - 1, 8.0, 40.0); });
    });
    connect(size_, &Stepper::stepUp, this, [this] {
        edit([](EditorOptions& o) { o.fontSize = std::clamp(std::floor(o.fontSize) + 1, 8.0, 40.0); });
    });
    connect(tabWidth_, &QComboBox::activated, this, [this](int i) {
        edit([this, i](EditorOptions& o) { o.tabWidth = tabWidth_->itemData(i).toInt(); });
    });
    // Pointers to members let one loop serve all eight boxes. A new boolean option needs its box,
    // a pair here and a line in refresh(); without that line the box would not show the stored
    // value.
    const std::pair<QCheckBox*, bool EditorOptions::*> toggles[] = {
        {lineNumbers_, &EditorOptions::lineNumbers},   {currentLine_, &EditorOptions::highlightCurrentLine},
        {syntax_, &EditorOptions::syntaxHighlighting}, {insertSpaces_, &EditorOptions::insertSpaces},
        {autoIndent_, &EditorOptions::autoIndent},     {wordWrap_, &EditorOptions::wordWrap},
        {trim_, &EditorOptions::trimTrailingWhitespaceOnSave}, {finalNewline_, &EditorOptions::ensureFinalNewlineOnSave},
    };
    for (const auto& [box, field] : toggles) {
        // Unlike activated, toggled is also emitted when code calls setChecked(), so these
        // handlers run during refresh() and count on edit() to drop the call. The capture "field =
        // field" makes a copy, since a structured binding can be captured by its plain name only
        // from C++20 on.
        connect(box, &QCheckBox::toggled, this, [this, field = field](bool on) {
            edit([field, on](EditorOptions& o) { o.*field = on; });
        });
    }
    // The page follows this signal whatever caused it, so a setting changed outside the page shows
    // up here too.
    connect(&settings_, &AppSettings::changed, this, &EditorSettingsView::refresh);
    refresh();
}

// The options are read afresh for each change, so the fields that change() leaves alone keep what
// is stored now, not what the widgets show. Without the early return, a setChecked() in refresh()
// would store options again and could start a second refresh() inside the first.
void EditorSettingsView::edit(const std::function<void(EditorOptions&)>& change)
{
    if (refreshing_)
        return;
    EditorOptions options = settings_.editor();
    change(options);
    settings_.setEditor(options);
}

// Has no refreshing_ test, unlike edit(). Its callers answer clicks, menus and dialogs, and
// refilling opener_ in refresh() does not emit activated.
void EditorSettingsView::writePolicy(const FileOpenPolicy& policy) { settings_.setFileOpen(policy); }

// The built-in and system kinds need no path and are stored at once. The application kind is
// incomplete without one, so it goes through the picker, and hasChosen is then set only if an
// application was picked.
void EditorSettingsView::setDefaultKind(FileOpenChoice::Kind kind)
{
    if (kind == FileOpenChoice::Kind::app) {
        chooseDefaultApplication();
        refresh(); // a cancelled picker leaves the stored choice shown
        return;
    }
    FileOpenPolicy policy = settings_.fileOpen();
    policy.defaultChoice = {kind, std::nullopt};
    policy.hasChosen = true;
    writePolicy(policy);
}

void EditorSettingsView::chooseDefaultApplication()
{
    const std::optional<QString> path = asks_.chooseApplication();
    if (!path)
        return;
    // Read after the picker has returned, not before. A dialog runs its own event loop, and a
    // policy fetched earlier could overwrite a rule stored while it was open.
    FileOpenPolicy policy = settings_.fileOpen();
    policy.defaultChoice = FileOpenChoice::app(*path);
    policy.hasChosen = true;
    writePolicy(policy);
}

void EditorSettingsView::addAssociation()
{
    const std::optional<QString> answer = asks_.text(tr("Nouvelle association"),
                                                     tr("Extension du type de fichier (ex. conf, log, yml) :"), QString());
    if (!answer)
        return;
    // When withAssociation() returns none, nothing is written and no message appears; the table
    // stays as it was.
    if (std::optional<FileOpenPolicy> policy = withAssociation(settings_.fileOpen(), *answer))
        writePolicy(*policy);
}

// Here insert() replaces the rule of a key that has one, unlike withAssociation(), which refuses
// it. Without a choice the key is removed, and removing an absent key leaves the rules as they
// are.
void EditorSettingsView::setRule(const QString& key, const std::optional<FileOpenChoice>& choice)
{
    FileOpenPolicy policy = settings_.fileOpen();
    if (choice)
        policy.rules.insert(key, *choice);
    else
        policy.rules.remove(key);
    writePolicy(policy);
}

// Rewrites all the controls instead of tracking what changed. refreshing_ must be cleared again on
// every way out: if a return were added in between, edit() would ignore the controls from then on.
void EditorSettingsView::refresh()
{
    refreshing_ = true;
    const FileOpenPolicy policy = settings_.fileOpen();
    opener_->clear();
    opener_->addItem(FileOpenChoice::builtIn().label(), int(FileOpenChoice::Kind::builtIn));
    opener_->addItem(FileOpenChoice::system().label(), int(FileOpenChoice::Kind::system));
    // While an application is the default, this entry carries its name; otherwise it invites the
    // user to pick one. The kind stored as data is the same in both cases, so findData() below
    // works either way.
    opener_->addItem(policy.defaultChoice.kind == FileOpenChoice::Kind::app ? policy.defaultChoice.label()
                                                                           : tr("Une autre application…"),
                     int(FileOpenChoice::Kind::app));
    opener_->setCurrentIndex(opener_->findData(int(policy.defaultChoice.kind)));
    changeApp_->setVisible(policy.defaultChoice.kind == FileOpenChoice::Kind::app);
    openerCaption_->setText(openerCaption(policy.hasChosen));
    refreshAssociations();

    const EditorOptions o = settings_.editor();
    theme_->setCurrentIndex(theme_->findData(int(o.theme)));
    // A stored family that is not installed stays named; the preview and the editor use the
    // system's fixed-pitch font meanwhile.
    while (font_->count() > MonospacedFonts::names().size())
        font_->removeItem(0);
    // The loop above removes a foreign name left in front by an earlier refresh, so such names do
    // not pile up. With 5 known fonts the list holds 5 entries, or 6 while the stored font is not
    // among them.
    if (font_->findText(o.fontName) < 0)
        font_->insertItem(0, o.fontName);
    font_->setCurrentIndex(font_->findText(o.fontName));
    // The limits match the clamp in the step handlers: at 8 the first flag is false, at 40 the
    // second. Because the comparisons are negated, a size that is not a number gives true for
    // both.
    size_->setState(sizeCaption(o.fontSize), !(o.fontSize <= 8), !(o.fontSize >= 40));
    tabWidth_->setCurrentIndex(tabWidth_->findData(int(o.tabWidth)));
    lineNumbers_->setChecked(o.lineNumbers);
    currentLine_->setChecked(o.highlightCurrentLine);
    syntax_->setChecked(o.syntaxHighlighting);
    insertSpaces_->setChecked(o.insertSpaces);
    autoIndent_->setChecked(o.autoIndent);
    wordWrap_->setChecked(o.wordWrap);
    trim_->setChecked(o.trimTrailingWhitespaceOnSave);
    finalNewline_->setChecked(o.ensureFinalNewlineOnSave);
    refreshPreview();
    refreshing_ = false;
}

// Builds the table anew rather than patching it, since the rows are sorted and a new rule may
// belong anywhere among them.
void EditorSettingsView::refreshAssociations()
{
    delete associationRows_;
    associationRows_ = new QWidget(this);
    associationRows_->setObjectName(QStringLiteral("editorSettingsAssociations"));
    auto* grid = new QGridLayout(associationRows_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(4);
    grid->setColumnMinimumWidth(0, 120);
    grid->setColumnStretch(1, 1);
    const QList<std::pair<QString, FileOpenChoice>> rows = sortedRules(settings_.fileOpen().rules);
    if (rows.isEmpty()) {
        grid->addWidget(caption(tr("Aucune pour l'instant : elles apparaissent ici quand vous choisissez « Ouvrir "
                                   "avec… » sur un fichier."),
                                associationRows_, QStringLiteral("editorSettingsNoAssociation")),
                        0, 0, 1, 3);
    } else {
        auto* typeHeading = caption(tr("Type de fichier"), associationRows_);
        typeHeading->setFixedWidth(120);
        grid->addWidget(typeHeading, 0, 0);
        grid->addWidget(caption(tr("Ouvrir avec"), associationRows_), 0, 1, 1, 2);
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Row 0 holds the headings, so the rules start at row 1.
        int r = 1;
        for (const auto& [key, choice] : rows) {
            auto* type = new QLabel(typeLabel(key), associationRows_);
            type->setObjectName(QStringLiteral("associationType"));
            // The key may come from text the user typed; as plain text, a type such as "a<b" is
            // shown letter for letter.
            type->setTextFormat(Qt::PlainText);
            type->setFont(fixed);
            type->setFixedWidth(120);
            grid->addWidget(type, r, 0);
            auto* menuButton = new QPushButton(associationRows_);
            menuButton->setObjectName(QStringLiteral("associationChoice"));
            menuButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 2px 6px; }"));
            menuButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            const bool usable = choice.isUsable();
            menuButton->setText(usable ? choice.label() : choice.label() + tr(" (introuvable)"));
            if (!usable) {
                QPalette red = menuButton->palette();
                red.setColor(QPalette::ButtonText, QColor(0xD0, 0x31, 0x2D));
                menuButton->setPalette(red);
            }
            auto* menu = new QMenu(menuButton);
            // The menu actions run long after this loop, when rows no longer exists. They
            // therefore need copies, as key and choice are references into that list.
            const QString k = key;
            const FileOpenChoice current = choice;
            // An entry gets the checkmark when it equals the rule. A rule for an application
            // matches neither entry, and its label is already on the button.
            for (const FileOpenChoice& entry : {FileOpenChoice::builtIn(), FileOpenChoice::system()}) {
                QAction* action = menu->addAction(entry.label(), this, [this, k, entry] { setRule(k, entry); });
                if (entry == current)
                    action->setIcon(SymbolIcons::icon(QStringLiteral("checkmark")));
            }
            menu->addSeparator();
            menu->addAction(tr("Autre programme…"), this, [this, k] {
                // A cancelled picker gives no path and leaves the rule as it is.
                if (std::optional<QString> path = asks_.chooseApplication())
                    setRule(k, FileOpenChoice::app(*path));
            });
            menuButton->setMenu(menu);
            grid->addWidget(menuButton, r, 1);
            auto* remove = new QToolButton(associationRows_);
            remove->setObjectName(QStringLiteral("associationRemove"));
            remove->setAutoRaise(true);
            remove->setIcon(SymbolIcons::tinted(QStringLiteral("trash"), QColor(0xD0, 0x31, 0x2D)));
            remove->setToolTip(tr("Supprimer l'association : Kolvenmark redemandera à la prochaine ouverture"));
            remove->setAccessibleName(remove->toolTip());
            connect(remove, &QToolButton::clicked, this, [this, k] { setRule(k, std::nullopt); });
            grid->addWidget(remove, r, 2);
            ++r;
        }
    }
    associations_->addWidget(associationRows_);
}

// Reads the settings itself, so changeEvent() can call it alone, without a full refresh(). The
// sample goes in first with one font and one colour, then the token colours are laid over it.
void EditorSettingsView::refreshPreview()
{
    const EditorOptions o = settings_.editor();
    const EditorPalette colours = kol::palette(o.theme, systemIsDark());
    // The preview keeps to the range of the stepper even when the setting does not: a stored 100
    // is drawn at 40, while the caption still says 100.
    const double size = std::clamp(o.fontSize, 8.0, 40.0);
    QFont font(o.fontName);
    // QFont accepts an unknown family without complaint and may substitute a proportional one.
    // Looking the name up first makes the fallback a fixed-pitch font.
    if (!QFontDatabase::families().contains(o.fontName))
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size);
    const QString& sample = previewSample();
    preview_->clear();
    QTextCursor cursor(preview_->document());
    QTextCharFormat plain;
    plain.setFont(font);
    plain.setForeground(colours.foreground);
    cursor.insertText(sample, plain);
    // Switching the colouring off selects the language "text" instead of skipping the loop, so
    // both cases take the same path.
    const SyntaxLanguage& language = EditorSyntax::language(o.syntaxHighlighting ? QStringLiteral("nginx") : QStringLiteral("text"));
    for (const SyntaxToken& token : SyntaxHighlighter::tokens(sample, language)) {
        QTextCharFormat coloured;
        const QColor colour = colours.token(token.kind);
        coloured.setForeground(colour.isValid() ? colour : colours.foreground);
        // The first call moves cursor and anchor to the start of the token, the second moves the
        // cursor alone, which selects the token. Offsets in the sample serve as document positions
        // because the document was cleared and the sample inserted at 0, each line break taking
        // one position.
        cursor.setPosition(int(token.location));
        cursor.setPosition(int(token.location + token.length), QTextCursor::KeepAnchor);
        // Merging changes only the properties set in coloured, here the foreground. Setting the
        // format instead would drop the font given with the inserted text.
        cursor.mergeCharFormat(coloured);
    }
    // In its style sheet, not its palette: the sheet's palette, set again when the application's
    // palette changes (Sombre or Clair chosen live), would cover the theme's background.
    preview_->setStyleSheet(QStringLiteral("QTextEdit { background: %1; border-radius: 6px; border: 1px solid rgba(128,128,128,40); }")
                                .arg(colours.background.name()));
}

// The theme colours depend on systemIsDark() and so have to be worked out again when the palette
// changes. The other controls take theirs from the palette by themselves.
void EditorSettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        refreshPreview();
}

} // namespace kol
