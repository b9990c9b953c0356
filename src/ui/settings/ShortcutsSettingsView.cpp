/*
 * Lays out the shortcut editor and applies its row edits to the settings. The constructor makes a
 * row for an action under its section, with a ShortcutField and two buttons, then a read-only list
 * of fixed keys and a pinned area for messages. The fields share capture_, through which they
 * agree on who is recording and report refusals. reset(), remove() and resetAll() write a whole
 * new map to the settings; the change signal then brings refresh(), which sets the buttons and the
 * message from the stored map and capture_.
 */
#include "ui/settings/ShortcutsSettingsView.h"

#include "ui/brand/DestructiveButton.h"

#include "model/AppSettings.h"
#include "platform/SymbolIcons.h"
#include "ui/settings/ShortcutRules.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace kol {

namespace {

const QColor kOrange(0xE6, 0x7E, 0x22);

QToolButton* rowButton(const QString& symbol, const QString& help, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    // In the text colour of the moment: the theme's dark grey would vanish on a dark row.
    button->setIcon(SymbolIcons::inTextColour(symbol));
    button->setToolTip(help);
    button->setAccessibleName(help);
    // Hidden, it keeps its place: the rows stay aligned.
    QSizePolicy policy = button->sizePolicy();
    // refresh() hides the reset button of an action that still has its default; without this the
    // remove button and the field would shift sideways in that row.
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    return button;
}

} // namespace

ShortcutsSettingsView::ShortcutsSettingsView(AppSettings& settings, QWidget* parent)
    : SettingsPage(QStringLiteral("shortcutsSettings"), parent), settings_(settings)
{
    for (ShortcutSection section : allCases<ShortcutSection>()) {
        QFormLayout* form = addSection(toString(section));
        for (ShortcutAction action : allCases<ShortcutAction>()) {
            // The actions are gone through again for each section and only the matching ones kept,
            // so rows follow the order of the sections first, then that of the actions.
            if (kol::section(action) != section)
                continue;
            auto* row = new QWidget(form->parentWidget());
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            auto* title = new QLabel(label(action), row);
            title->setTextFormat(Qt::PlainText);
            line->addWidget(title);
            line->addStretch();
            // Handing the same capture_ to the fields is what limits the editor to one capture at
            // a time and gives it a single message line.
            auto* field = new ShortcutField(settings_, action, capture_, row);
            line->addWidget(field);
            const QString raw = toString(action);
            QToolButton* reset = rowButton(QStringLiteral("arrow.uturn.backward"), tr("Revenir au raccourci par défaut"),
                                           QStringLiteral("shortcutReset_") + raw, row);
            QToolButton* remove = rowButton(QStringLiteral("xmark.circle"), tr("Retirer le raccourci"),
                                            QStringLiteral("shortcutRemove_") + raw, row);
            line->addWidget(reset);
            line->addWidget(remove);
            // The action is captured by value because the loop variable is gone by the time of a
            // click. this-> is needed: the local buttons named reset and remove hide the methods
            // of the same name.
            connect(reset, &QToolButton::clicked, this, [this, action] { this->reset(action); });
            connect(remove, &QToolButton::clicked, this, [this, action] { this->remove(action); });
            // refresh() looks up the buttons of every action and uses them without a null check,
            // so an action must have been given its row here before refresh() first runs.
            fields_.insert(action, field);
            resets_.insert(action, reset);
            removes_.insert(action, remove);
            form->addRow(row);
        }
    }

    QFormLayout* fixed = addSection(tr("Dans l'éditeur (fixes)"), QStringLiteral("fixedEditorShortcuts"));
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const ShortcutRules::FixedShortcut& entry : ShortcutRules::fixedEditorShortcuts()) {
        auto* row = new QWidget(fixed->parentWidget());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* keys = new QLabel(entry.keys, row);
        keys->setTextFormat(Qt::PlainText);
        keys->setFont(mono);
        // A fixed width lines up the descriptions in a column, whatever the length of the keys.
        keys->setFixedWidth(190);
        line->addWidget(keys);
        auto* text = new QLabel(entry.label, row);
        text->setTextFormat(Qt::PlainText);
        text->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(text);
        line->addStretch();
        fixed->addRow(row);
    }

    // The last refusal, the hint and the reset stay in view however far the list is scrolled.
    finish();
    // Comes after finish(), which closes the scrolling column; the rows added from here on go
    // below it.
    QFormLayout* closing = addPinnedSection();
    messageRow_ = new QWidget(closing->parentWidget());
    auto* messageLine = new QHBoxLayout(messageRow_);
    messageLine->setContentsMargins(0, 0, 0, 0);
    auto* warning = new QLabel(messageRow_);
    warning->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.triangle.fill"), kOrange).pixmap(16, 16));
    messageLine->addWidget(warning, 0, Qt::AlignTop);
    message_ = new QLabel(messageRow_);
    message_->setObjectName(QStringLiteral("shortcutMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    QPalette orange = message_->palette();
    orange.setColor(QPalette::WindowText, kOrange);
    message_->setPalette(orange);
    messageLine->addWidget(message_, 1);
    closing->addRow(messageRow_);
    closing->addRow(secondaryLabel(tr("Cliquez sur un raccourci, puis tapez la nouvelle combinaison (avec Ctrl, Méta ou "
                                      "Alt). Échap annule."),
                                   closing->parentWidget(), QStringLiteral("shortcutHint")));
    resetAll_ = new QPushButton(tr("Tout réinitialiser"), closing->parentWidget());
    resetAll_->setObjectName(QStringLiteral("shortcutsResetAll"));
    Brand::markDestructive(resetAll_);
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(resetAll_);
    resetRow->addStretch();
    closing->addRow(resetRow);
    connect(resetAll_, &QPushButton::clicked, this, &ShortcutsSettingsView::resetAll);

    connect(&settings_, &AppSettings::changed, this, &ShortcutsSettingsView::refresh);
    // A refusal changes no setting, so AppSettings::changed wouldn't bring it to the screen; the
    // message needs a signal of its own.
    connect(&capture_, &ShortcutCaptureState::messageChanged, this, &ShortcutsSettingsView::refresh);
    // Sets the first state of the buttons and hides the empty message row. It has to come last, as
    // it uses the widgets made above.
    refresh();
}

// Suppose an action's default has since been given to another action: the reset is refused, the
// store isn't written and the message names the holder. That other shortcut has to be changed or
// removed first.
void ShortcutsSettingsView::reset(ShortcutAction action)
{
    const ShortcutRules::Edit edit = ShortcutRules::resetToDefault(settings_.shortcuts(), action);
    if (edit.refusal) {
        capture_.setMessage(edit.refusal);
        return;
    }
    settings_.setShortcuts(edit.map);
    capture_.setMessage(std::nullopt);
}

void ShortcutsSettingsView::remove(ShortcutAction action)
{
    // Unlike a reset, a removal can't collide with another action, so there is no refusal to
    // handle.
    settings_.setShortcuts(ShortcutRules::removeShortcut(settings_.shortcuts(), action));
    capture_.setMessage(std::nullopt);
}

void ShortcutsSettingsView::resetAll()
{
    // An empty map has no overrides and no cleared marks, so the actions return to their defaults
    // together. No owner check is made, since the overrides that could hold a default go as well.
    settings_.setShortcuts(ShortcutMap());
    capture_.setMessage(std::nullopt);
}

// SettingsPage calls this when the page leaves the screen. Clearing the recording emits
// recordingChanged, on which the recording field takes its filter off the application. The last
// message is kept.
void ShortcutsSettingsView::endTransient()
{
    // Leaving the screen ends a capture: no key press of the rest of the application is taken.
    capture_.setRecording(std::nullopt);
}

void ShortcutsSettingsView::refresh()
{
    const ShortcutMap map = settings_.shortcuts();
    for (ShortcutAction action : allCases<ShortcutAction>()) {
        const bool customised = map.isCustomized(action);
        resets_[action]->setVisible(customised);
        resets_[action]->setEnabled(customised);
        // The remove button stays visible and is only greyed out when the action has no
        // combination, whether it was cleared or never had a default.
        removes_[action]->setEnabled(map.combo(action).has_value());
    }
    // Compares with the same empty map that resetAll() stores, so the button is available exactly
    // when pressing it would change something.
    resetAll_->setEnabled(!(map == ShortcutMap()));
    messageRow_->setVisible(capture_.message().has_value());
    message_->setText(capture_.message().value_or(QString()));
}

} // namespace kol
