/*
 * Shows one permission mode as check boxes, an octal field, presets and a symbolic line, and
 * passes the chosen mode and scope to a callback when the user confirms. The edited state lives in
 * editing_, not in the widgets: a handler changes editing_ and then calls refresh(), which writes
 * all the widgets again from it. The showing_ flag keeps those writes from being taken for user
 * input. The constructor must have created every widget refresh() touches before its own last call
 * to it.
 */
#include "ui/files/PermissionsSheet.h"

#include "files/BrowserRules.h"
#include "model/EnumText.h"
#include "platform/SymbolIcons.h"
#include "ui/files/PaneStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

using Role = PermissionBits::Role;
using Permission = PermissionBits::Permission;

// Only the first item decides the starting mode, even when the others differ. The mask 07777 drops
// the file type bits and keeps the nine permission bits and the three special ones: 040755 becomes
// 0755. An empty list, or a first item without permissions, starts at 0644.
PermissionEditing PermissionEditing::initial(const std::vector<SFTPEntry>& items)
{
    PermissionEditing editing;
    const std::optional<uint32_t> first = items.empty() ? std::nullopt : items.front().attributes.permissions;
    editing.bits.mode = first ? (*first & 07777) : 0644;
    editing.octalText = editing.bits.octal();
    return editing;
}

// The text is stored before setMode runs, because setMode compares the new mode with what
// octalText reads as. Having just been typed, it normally matches and stays as the user wrote it.
// Text that does not parse is kept in the field while the bits hold the last valid mode.
void PermissionEditing::typeOctal(const QString& text)
{
    octalText = text;
    if (const std::optional<PermissionBits> parsed = PermissionBits::parse(text); parsed && parsed->mode != bits.mode)
        setMode(parsed->mode);
}

// Compares modes, not strings, so another spelling of the same mode is left alone. When the field
// reads as something else, or as nothing valid, it is replaced: with "75x" unreadable in the
// field, ticking a box brings back a proper octal text.
void PermissionEditing::setMode(quint32 mode)
{
    bits.mode = mode & 07777;
    const std::optional<PermissionBits> shown = PermissionBits::parse(octalText);
    if (!shown || shown->mode != bits.mode)
        octalText = bits.octal();
}

bool PermissionsSheet::hasDirectory(const std::vector<SFTPEntry>& items)
{
    return std::any_of(items.begin(), items.end(), BrowserRules::isFolder);
}

// all_of is true for an empty list, so the emptiness test is what makes "no items" answer false.
bool PermissionsSheet::allDirectories(const std::vector<SFTPEntry>& items)
{
    return !items.empty() && std::all_of(items.begin(), items.end(), BrowserRules::isFolder);
}

// A single item is named; any other count, zero included, gets the plural text with the number.
QString PermissionsSheet::title(const std::vector<SFTPEntry>& items)
{
    if (items.size() == 1)
        return tr("Droits de « %1 »").arg(items.front().name);
    return tr("Droits de %1 éléments").arg(items.size());
}

// Takes a copy of the request and moves the callback in, so the caller's objects need not outlive
// the sheet.
PermissionsSheet::PermissionsSheet(const PermissionRequest& request, Apply apply, QWidget* parent)
    : QDialog(parent), request_(request), apply_(std::move(apply)), editing_(PermissionEditing::initial(request.items))
{
    setObjectName(QStringLiteral("permissionsSheet"));
    setWindowTitle(tr("Droits"));
    setFixedWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    QLabel* heading = PaneStyle::plainLabel(title(request.items), this);
    heading->setObjectName(QStringLiteral("permissionsTitle"));
    heading->setFont(PaneStyle::font(17, true));
    heading->setWordWrap(true);
    column->addWidget(heading);
    if (request.items.size() >= 2) {
        QLabel* note = PaneStyle::plainLabel(tr("Les droits choisis seront appliqués à chacun des éléments sélectionnés."), this);
        note->setObjectName(QStringLiteral("permissionsManyNote"));
        note->setFont(PaneStyle::callout());
        note->setWordWrap(true);
        PaneStyle::setColour(note, PaneStyle::secondary(palette()));
        column->addWidget(note);
    }

    // The grid on a light rounded panel.
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("permissionsGrid"));
    panel->setStyleSheet(QStringLiteral("#permissionsGrid { background: rgba(128,128,128,0.10); border-radius: 8px; }"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    // The position of a string in this array is also the value cast to Permission below, and that
    // of a role the value cast to Role. The texts must keep the order of the enumerators.
    const QString columns[] = {tr("Lecture"), tr("Écriture"), tr("Exécution")};
    for (int c = 0; c < 3; ++c) {
        QLabel* label = PaneStyle::plainLabel(columns[c], panel);
        label->setFont(PaneStyle::caption());
        PaneStyle::setColour(label, PaneStyle::secondary(palette()));
        grid->addWidget(label, 0, c + 1, Qt::AlignCenter);
    }
    const QString roles[] = {tr("Propriétaire"), tr("Groupe"), tr("Autres")};
    const char* roleNames[] = {"owner", "group", "others"};
    const char* permissionNames[] = {"Read", "Write", "Execute"};
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(PaneStyle::plainLabel(roles[r], panel), r + 1, 0);
        for (int p = 0; p < 3; ++p) {
            auto* check = new QCheckBox(panel);
            check->setObjectName(QString::fromLatin1(roleNames[r]) + QString::fromLatin1(permissionNames[p]));
            check->setAccessibleName(roles[r] + QStringLiteral(" : ") + columns[p]);
            const Role role = Role(r);
            const Permission permission = Permission(p);
            connect(check, &QCheckBox::toggled, this, [this, role, permission](bool on) {
                // toggled also fires when refresh() calls setChecked, so the handler must ignore
                // changes made while the sheet is only being redrawn.
                if (showing_)
                    return;
                // The bit is changed in a copy and handed to setMode, because setMode is what also
                // brings the octal text into step. Writing editing_.bits directly would leave the
                // old number in the field.
                PermissionBits changed = editing_.bits;
                changed.set(role, permission, on);
                editing_.setMode(changed.mode);
                refresh();
            });
            boxes_[r][p] = check;
            grid->addWidget(check, r + 1, p + 1, Qt::AlignCenter);
        }
    }
    grid->setColumnStretch(0, 1);
    column->addWidget(panel);

    // Mode row.
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(12);
    QLabel* modeLabel = PaneStyle::plainLabel(tr("Mode"), this);
    PaneStyle::setColour(modeLabel, PaneStyle::secondary(palette()));
    modeRow->addWidget(modeLabel);
    octal_ = new QLineEdit(this);
    octal_->setObjectName(QStringLiteral("permissionsOctal"));
    octal_->setAccessibleName(tr("Mode"));
    octal_->setFixedWidth(70);
    octal_->setFont(PaneStyle::monospaced(13));
    octal_->setPlaceholderText(QStringLiteral("755"));
    // textEdited is emitted for user input only, unlike textChanged, so the setText in refresh()
    // does not come back here.
    connect(octal_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editing_.typeOctal(text);
        refresh();
    });
    modeRow->addWidget(octal_);
    symbolic_ = PaneStyle::plainLabel(QString(), this);
    symbolic_->setObjectName(QStringLiteral("permissionsSymbolic"));
    symbolic_->setFont(PaneStyle::monospaced(13));
    PaneStyle::setColour(symbolic_, PaneStyle::secondary(palette()));
    modeRow->addWidget(symbolic_);
    modeRow->addStretch(1);
    auto* presets = new QToolButton(this);
    presets->setObjectName(QStringLiteral("permissionsPresets"));
    presets->setText(tr("Préréglages"));
    presets->setAccessibleName(tr("Préréglages"));
    presets->setPopupMode(QToolButton::InstantPopup);
    auto* presetMenu = new QMenu(presets);
    for (const PermissionBits::Preset& preset : PermissionBits::presets()) {
        const quint32 mode = preset.mode;
        presetMenu->addAction(preset.label, this, [this, mode] {
            // A preset replaces the whole mode, the special bits too. With 02755 shown, a preset
            // of 0755 also clears setgid.
            editing_.setMode(mode);
            refresh();
        });
    }
    presets->setMenu(presetMenu);
    modeRow->addWidget(presets);
    column->addLayout(modeRow);

    // Special bits, folded at first.
    auto* advanced = new QToolButton(this);
    advanced->setObjectName(QStringLiteral("permissionsAdvanced"));
    advanced->setText(tr("Bits spéciaux"));
    advanced->setAccessibleName(tr("Bits spéciaux"));
    advanced->setCheckable(true);
    advanced->setAutoRaise(true);
    advanced->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advanced->setArrowType(Qt::RightArrow);
    column->addWidget(advanced);
    auto* specials = new QWidget(this);
    auto* specialColumn = new QVBoxLayout(specials);
    specialColumn->setContentsMargins(18, 4, 0, 0);
    specialColumn->setSpacing(4);
    const QString specialTexts[] = {
        tr("setuid : s'exécute avec les droits du propriétaire"),
        tr("setgid : s'exécute avec les droits du groupe (dossier : le groupe est hérité)"),
        tr("sticky : seul le propriétaire d'un fichier peut le supprimer dans ce dossier"),
    };
    // Same order as special_ in refresh(): setuid, setgid, sticky. With 0755 shown, ticking the
    // second box gives 0755 | 02000 = 02755, and clearing it masks that bit out again.
    const quint32 specialBits[] = {04000, 02000, 01000};
    const char* specialNames[] = {"permissionsSetuid", "permissionsSetgid", "permissionsSticky"};
    for (int i = 0; i < 3; ++i) {
        auto* check = new QCheckBox(specialTexts[i], specials);
        check->setObjectName(QString::fromLatin1(specialNames[i]));
        const quint32 bit = specialBits[i];
        connect(check, &QCheckBox::toggled, this, [this, bit](bool on) {
            if (showing_)
                return;
            editing_.setMode(on ? (editing_.bits.mode | bit) : (editing_.bits.mode & ~bit));
            refresh();
        });
        special_[i] = check;
        specialColumn->addWidget(check);
    }
    // Folding hides the boxes but leaves their bits alone: a special bit the first item already
    // has is applied even if this part is never opened.
    specials->setVisible(false);
    connect(advanced, &QToolButton::toggled, this, [advanced, specials](bool open) {
        advanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        specials->setVisible(open);
    });
    column->addWidget(specials);

    // Without a folder in the selection, scope_ and scopeNote_ stay null, and applyAndClose relies
    // on that to choose the scope "none".
    if (hasDirectory(request.items)) {
        auto* scopeRow = new QHBoxLayout;
        scopeRow->addWidget(PaneStyle::plainLabel(tr("Appliquer"), this));
        scope_ = new QComboBox(this);
        scope_->setObjectName(QStringLiteral("permissionsScope"));
        scope_->setAccessibleName(tr("Appliquer"));
        // The position in the combo box is later cast back to PermissionScope, so allCases must
        // list the scopes in the order of their values, starting at zero.
        for (PermissionScope scope : allCases<PermissionScope>())
            scope_->addItem(label(scope));
        scopeRow->addWidget(scope_, 1);
        column->addLayout(scopeRow);
        scopeNote_ = PaneStyle::plainLabel(
            tr("Les mêmes droits seront donnés aux fichiers et aux dossiers : retirer « exécution » aux dossiers les "
               "rendrait inaccessibles. Pour des droits différents, applique d'abord aux dossiers, puis aux fichiers."),
            this);
        scopeNote_->setObjectName(QStringLiteral("permissionsScopeNote"));
        scopeNote_->setFont(PaneStyle::caption());
        scopeNote_->setWordWrap(true);
        PaneStyle::setColour(scopeNote_, PaneStyle::orange());
        scopeNote_->setVisible(false);
        connect(scope_, &QComboBox::currentIndexChanged, this,
                [this](int index) { scopeNote_->setVisible(index == int(PermissionScope::all)); });
        column->addWidget(scopeNote_);
    }

    warning_ = new QWidget(this);
    warning_->setObjectName(QStringLiteral("permissionsWarning"));
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    auto* warningIcon = new QLabel(warning_);
    warningIcon->setPixmap(SymbolIcons::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(14, 14));
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    warningText_ = PaneStyle::plainLabel(QString(), warning_);
    warningText_->setObjectName(QStringLiteral("permissionsWarningText"));
    warningText_->setFont(PaneStyle::callout());
    warningText_->setWordWrap(true);
    PaneStyle::setColour(warningText_, PaneStyle::orange());
    warningRow->addWidget(warningText_, 1);
    column->addWidget(warning_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(tr("Annuler"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("permissionsCancel"));
    QPushButton* confirm = buttons->addButton(tr("Appliquer"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("permissionsApply"));
    confirm->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &PermissionsSheet::applyAndClose);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    refresh();
}

// The enum values serve directly as indices, so both must lie between 0 and 2, the same numbering
// the constructor used to fill boxes_.
QCheckBox* PermissionsSheet::box(Role role, Permission permission) const
{
    return boxes_[int(role)][int(permission)];
}

// Writes editing_ into the widgets. Without showing_, each box whose state changes would call its
// handler, which calls setMode and refresh() again in the middle of the loop.
void PermissionsSheet::refresh()
{
    showing_ = true;
    const PermissionBits& bits = editing_.bits;
    for (int r = 0; r < 3; ++r)
        for (int p = 0; p < 3; ++p)
            boxes_[r][p]->setChecked(bits.has(Role(r), Permission(p)));
    special_[0]->setChecked(bits.setuid());
    special_[1]->setChecked(bits.setgid());
    special_[2]->setChecked(bits.sticky());
    // setText moves the cursor to the end, so it is skipped when the text already matches. This
    // lets the user type in the middle of the number.
    if (octal_->text() != editing_.octalText)
        octal_->setText(editing_.octalText);
    // The flag is true only when all the items are folders; a mixed selection is shown as files
    // are.
    symbolic_->setText(bits.symbolic(allDirectories(request_.items)));
    const std::optional<QString> warning = bits.warning();
    warning_->setVisible(warning.has_value());
    warningText_->setText(warning.value_or(QString()));
    showing_ = false;
    // The warning may have appeared, gone or wrapped onto more lines. The width is fixed, so this
    // changes the height.
    adjustSize();
}

// The callback runs before accept(), while the sheet is still open. Cancelling goes to reject()
// instead and calls nothing.
void PermissionsSheet::applyAndClose()
{
    const PermissionScope scope =
        scope_ && hasDirectory(request_.items) ? PermissionScope(scope_->currentIndex()) : PermissionScope::none;
    if (apply_)
        apply_(editing_.bits.mode, scope);
    accept();
}

} // namespace kol
