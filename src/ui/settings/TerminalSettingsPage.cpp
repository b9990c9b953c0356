/*
 * Builds the terminal tab's form once and keeps it in step with the settings and the command
 * history. Controls write user choices straight to AppSettings and never update themselves: its
 * changed signal, like the two signals of CommandHistory, leads to refresh, which rereads both
 * objects and rewrites the widgets. Clearing the history goes through a confirmation box that does
 * not block the event loop, so a guarded pointer tracks it until it closes. The page holds
 * references to the settings and the history, so both must outlive it.
 */
#include "ui/settings/TerminalSettingsPage.h"

#include "model/AppSettings.h"
#include "platform/MonospacedFonts.h"
#include "terminal/autocomplete/CommandHistory.h"
#include "ui/brand/Brand.h"
#include "ui/brand/DestructiveButton.h"
#include "ui/brand/Stepper.h"
#include "ui/editor/EditorSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

namespace kol {

// The two arg calls fill the lowest placeholder left, so the number must come first and the plural
// ending second: 2 gives "2 commandes".
QString TerminalSettingsPage::historyCaption(qint64 count)
{
    return tr("%1 commande%2").arg(count).arg(AppInfo::pluralS(count));
}

// Builds every widget first, then connects the models, and calls refresh last because refresh uses
// all the widget pointers without checking them.
TerminalSettingsPage::TerminalSettingsPage(AppSettings& settings, CommandHistory& history, QWidget* parent)
    : SettingsPage(QStringLiteral("terminalSettings"), parent), settings_(settings), history_(history)
{
    QFormLayout* look = addSection(tr("Apparence"));
    theme_ = new QComboBox(look->parentWidget());
    theme_->setObjectName(QStringLiteral("terminalTheme"));
    theme_->setAccessibleName(tr("Thème"));
    // Each entry shows the label but carries the theme's string form as item data; the activated
    // handler and refresh both go through that data, so the order of the entries is free to
    // change.
    for (TerminalTheme theme : allCases<TerminalTheme>())
        theme_->addItem(label(theme), toString(theme));
    look->addRow(tr("Thème"), theme_);
    font_ = new QComboBox(look->parentWidget());
    font_->setObjectName(QStringLiteral("terminalFont"));
    font_->setAccessibleName(tr("Police"));
    // The list is filled once; refresh compares the entry count with names() to tell whether an
    // extra family sits on top.
    font_->addItems(MonospacedFonts::names());
    look->addRow(tr("Police"), font_);
    size_ = new Stepper(QStringLiteral("terminalFontSize"), tr("la taille"), look->parentWidget());
    look->addRow(size_);
    // QComboBox emits activated for a user's choice only, not for setCurrentIndex, so refresh can
    // move the selection without writing the setting back.
    connect(theme_, &QComboBox::activated, this, [this](int i) {
        if (const std::optional<TerminalTheme> theme = fromString<TerminalTheme>(theme_->itemData(i).toString()))
            settings_.setTheme(*theme);
    });
    connect(font_, &QComboBox::activated, this, [this](int i) { settings_.setFontName(font_->itemText(i)); });
    // The step starts from the stored size, not from the caption shown, and takes the page's
    // limits of 8 and 32.
    connect(size_, &Stepper::stepDown, this, [this] {
        settings_.setFontSize(Stepper::stepped(settings_.fontSize(), -1, minimumSize, maximumSize));
    });
    connect(size_, &Stepper::stepUp, this, [this] {
        settings_.setFontSize(Stepper::stepped(settings_.fontSize(), 1, minimumSize, maximumSize));
    });

    QFormLayout* suggestions = addSection(tr("Suggestions"));
    autocomplete_ = addToggle(suggestions, QStringLiteral("autocompleteEnabled"), tr("Suggérer la suite de la commande"));
    remember_ = addToggle(suggestions, QStringLiteral("rememberCommands"), tr("Mémoriser les commandes tapées"));
    // clicked, unlike toggled, is not emitted by setChecked, so only the user's own click reaches
    // the settings.
    connect(autocomplete_, &QCheckBox::clicked, this, [this](bool on) { settings_.setAutocompleteEnabled(on); });
    connect(remember_, &QCheckBox::clicked, this, [this](bool on) { settings_.setRememberCommands(on); });
    count_ = new QLabel(suggestions->parentWidget());
    count_->setObjectName(QStringLiteral("historyCount"));
    count_->setTextFormat(Qt::PlainText);
    count_->setForegroundRole(QPalette::PlaceholderText);
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    suggestions->addRow(tr("Historique"), count_);
    // Why the history could not be read, written or removed: the commands may still be on disk.
    error_ = new QLabel(suggestions->parentWidget());
    error_->setObjectName(QStringLiteral("historyError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    // Copies the label's palette and changes only the text colour, leaving the other roles as they
    // were.
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xD0, 0x31, 0x2D));
    error_->setPalette(red);
    suggestions->addRow(error_);
    clear_ = new QPushButton(tr("Effacer l'historique…"), suggestions->parentWidget());
    clear_->setObjectName(QStringLiteral("clearHistory"));
    Brand::markDestructive(clear_);
    auto* clearRow = new QHBoxLayout;
    clearRow->addWidget(clear_);
    clearRow->addStretch();
    suggestions->addRow(clearRow);
    connect(clear_, &QPushButton::clicked, this, &TerminalSettingsPage::askToClear);
    addFooter(tr("→ accepte, Alt+→ prend un mot, Échap cache. Les commandes contenant un mot de passe ou un jeton, ou "
                 "commençant par une espace, ne sont jamais mémorisées."));
    finish();

    connect(&settings_, &AppSettings::changed, this, &TerminalSettingsPage::refresh);
    connect(&history_, &CommandHistory::changed, this, &TerminalSettingsPage::refresh);
    connect(&history_, &CommandHistory::lastErrorChanged, this, &TerminalSettingsPage::refresh);
    refresh();
}

// Rewrites every control from the settings and the history, whichever signal came in. It may run
// any number of times, as it first undoes what the previous run added to the font list.
void TerminalSettingsPage::refresh()
{
    // A theme that matches no entry gives index -1, which leaves the box without a selection.
    theme_->setCurrentIndex(theme_->findData(toString(settings_.theme())));
    // A family that is not installed stays named, as on the editor page; the terminal falls back
    // to the system's fixed-pitch font meanwhile.
    const QString family = settings_.fontName();
    // An extra family is always inserted at index 0, so that is the one to take out. With 5
    // installed fonts and one extra the count is 6; one removal brings it back to 5 before the
    // current family is looked up.
    while (font_->count() > MonospacedFonts::names().size())
        font_->removeItem(0);
    if (font_->findText(family) < 0)
        font_->insertItem(0, family);
    // Searched again because an insertion at the top shifts every index by one.
    font_->setCurrentIndex(font_->findText(family));
    const double size = settings_.fontSize();
    // The two flags follow the limits: at 8 the first is false, at 32 the second is false, and in
    // between both are true.
    size_->setState(EditorSettingsView::sizeCaption(size), !(size <= minimumSize), !(size >= maximumSize));
    for (const auto& [box, on] : {std::pair{autocomplete_, settings_.autocompleteEnabled()},
                                  std::pair{remember_, settings_.rememberCommands()}}) {
        // Also keeps toggled quiet while the box is set from the stored value.
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    const qint64 count = history_.entries().size();
    count_->setText(historyCaption(count));
    clear_->setEnabled(count > 0);
    error_->setText(history_.lastError());
    error_->setVisible(!history_.lastError().isEmpty());
}

void TerminalSettingsPage::askToClear()
{
    // One confirmation at a time: a second request while the box is up does nothing. The QPointer
    // becomes null when the box is deleted, which lets the next request through.
    if (confirmation_)
        return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("clearHistoryConfirmation"));
    // The box deletes itself once closed, by either button or by endTransient, so nobody else may
    // delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(tr("Effacer l'historique des commandes ?"));
    box->setText(tr("Effacer l'historique des commandes ?"));
    box->setInformativeText(tr("Les suggestions repartiront de zéro. Cela ne touche pas à l'historique de vos shells."));
    QPushButton* erase = box->addButton(tr("Effacer"), QMessageBox::DestructiveRole);
    erase->setObjectName(QStringLiteral("confirmClearHistory"));
    QPushButton* cancel = box->addButton(tr("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelClearHistory"));
    // Enter falls on the button that keeps the history.
    box->setDefaultButton(cancel);
    // The only path to clear(); closing the box in any other way leaves the history alone.
    connect(erase, &QPushButton::clicked, this, [this] { history_.clear(); });
    confirmation_ = box;
    // open() returns at once, so the answer arrives through the click handler and not as a return
    // value.
    box->open();
}

// Takes down a confirmation still on screen as if it had been cancelled, so nothing is erased.
void TerminalSettingsPage::endTransient()
{
    if (confirmation_)
        confirmation_->reject();
}

} // namespace kol
