/*
 * Records a key combination for one action and shows the one it has. A click runs start(), which
 * claims the shared ShortcutCaptureState and puts the field as an event filter on the application;
 * eventFilter() then passes key presses to handle(), which stores an accepted combination in the
 * settings or leaves a message. Two things describe a capture: the shared state says which action
 * is recording, and monitoring_ says whether this field's filter is installed. Changes of the
 * shared state or of the settings lead back to refresh(), which redraws the field from both.
 */
#include "ui/settings/ShortcutField.h"

#include "model/AppSettings.h"
#include "ui/settings/KeyboardLevels.h"
#include "ui/settings/ShortcutRules.h"

#include <QEvent>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>

namespace kol {

// The value is stored before the signal goes out, because the fields read recording() in their
// slots. Setting the same value again emits nothing.
void ShortcutCaptureState::setRecording(std::optional<ShortcutAction> action)
{
    if (action == recording_)
        return;
    recording_ = action;
    Q_EMIT recordingChanged();
}

void ShortcutCaptureState::setMessage(const std::optional<QString>& message)
{
    if (message == message_)
        return;
    message_ = message;
    Q_EMIT messageChanged();
}

namespace {

const QColor kOrange(0xE6, 0x7E, 0x22);

// A key cap's background: the text colour, faint.
void tint(QLabel* label, const QPalette& palette)
{
    // The style sheet holds fixed numbers, so it doesn't follow the palette by itself:
    // changeEvent() has to call this again. An alpha of 36 out of 255 is about 14 %.
    const QColor ink = palette.color(QPalette::WindowText);
    label->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, 36); border-radius: 5px; padding: 0 4px; }")
                             .arg(ink.red())
                             .arg(ink.green())
                             .arg(ink.blue()));
}

QLabel* cap(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("keyCap"));
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::WindowText);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(22, 22);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    tint(label, parent->palette());
    return label;
}

} // namespace

ShortcutField::ShortcutField(AppSettings& settings, ShortcutAction action, ShortcutCaptureState& capture, QWidget* parent)
    : QPushButton(parent), settings_(settings), action_(action), capture_(capture)
{
    setObjectName(QStringLiteral("shortcutField_") + toString(action));
    setAccessibleName(tr("Raccourci : %1").arg(label(action)));
    setFlat(true);
    setMinimumWidth(130);
    setMinimumHeight(26);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(3);
    row->addStretch();
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("shortcutText"));
    text_->setTextFormat(Qt::PlainText);
    // Inside a button a label would take the button's text colour, not its own.
    text_->setForegroundRole(QPalette::WindowText);
    row->addWidget(text_);
    // Four modifiers and the key at most.
    for (int i = 0; i < 5; ++i) {
        caps_.append(cap(this));
        row->addWidget(caps_.last());
    }
    connect(this, &QPushButton::clicked, this, &ShortcutField::clickedField);
    // Runs in the fields that share this state, whichever one changed it. This is how a capture
    // started elsewhere takes the filter off the previous field, so that two fields don't listen
    // at once.
    connect(&capture_, &ShortcutCaptureState::recordingChanged, this, [this] {
        // Another field took the capture, or the editor ended it.
        if (capture_.recording() != action_)
            removeMonitor();
        refresh();
    });
    connect(&settings_, &AppSettings::changed, this, &ShortcutField::refresh);
    refresh();
}

void ShortcutField::clickedField()
{
    if (capture_.recording() == action_) {
        // A second click cancels; the message stays.
        capture_.setRecording(std::nullopt);
        // setRecording() has normally removed the filter already through recordingChanged;
        // monitoring_ makes the second call harmless.
        removeMonitor();
        return;
    }
    start();
}

// Claiming the state first makes the field that was recording drop its filter before this one
// installs its own. Starting again on the same action emits no signal, hence the direct
// removeMonitor() and refresh().
void ShortcutField::start()
{
    capture_.setMessage(std::nullopt);
    capture_.setRecording(action_);
    removeMonitor();
    // A filter on the application object sees an event before its target does, so the field needs
    // no keyboard focus to capture.
    qApp->installEventFilter(this);
    monitoring_ = true;
    refresh();
}

void ShortcutField::removeMonitor()
{
    if (!monitoring_)
        return;
    qApp->removeEventFilter(this);
    monitoring_ = false;
}

bool ShortcutField::eventFilter(QObject* watched, QEvent* event)
{
    if (!monitoring_)
        return QPushButton::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted: no shortcut of any menu runs, and the press itself comes next.
        event->accept();
        return true;
    case QEvent::KeyPress:
        handle(*static_cast<QKeyEvent*>(event));
        return true;
    // Releases are taken during a capture, so a widget isn't sent the release of a key whose press
    // it never got.
    case QEvent::KeyRelease:
        return true;
    default:
        return QPushButton::eventFilter(watched, event);
    }
}

// Ends the capture on Escape or on an accepted combination. A lone modifier, an unusable key or a
// refused combination leaves it running, so the user can simply type another. Escape is tested by
// key alone, so it cancels with modifiers held too and can't be assigned.
void ShortcutField::handle(const QKeyEvent& event)
{
    if (event.key() == Qt::Key_Escape) {
        capture_.setRecording(std::nullopt);
        removeMonitor();
        return;
    }
    if (ShortcutRules::isModifierKey(event.key()))
        return;
    // The scan code gives the characters of the physical key, so the key's name doesn't depend on
    // which modifiers are held; Qt's key code serves when they aren't known.
    const std::optional<QString> key =
        ShortcutRules::capturedKey(KeyboardLevels::characters(event.nativeScanCode()), event.key());
    if (!key) {
        capture_.setMessage(ShortcutRules::unusableKeyMessage());
        return;
    }
    const Qt::KeyboardModifiers mods = event.modifiers();
    const KeyCombo combo = KeyCombo::make(*key, mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::ShiftModifier),
                                          mods.testFlag(Qt::AltModifier), mods.testFlag(Qt::MetaModifier));
    // Works on a copy: after a refusal it is dropped and the store stays as it was.
    ShortcutMap map = settings_.shortcuts();
    const ShortcutMap::Outcome outcome = map.assign(combo, action_);
    if (outcome.kind != ShortcutMap::Outcome::assigned) {
        capture_.setMessage(ShortcutRules::refusalMessage(outcome, combo));
        return;
    }
    // Stored before the recording ends, so the refresh that setRecording() sets off reads the new
    // combination.
    settings_.setShortcuts(map);
    capture_.setMessage(std::nullopt);
    capture_.setRecording(std::nullopt);
    removeMonitor();
}

// Only takes the filter off; the shared recording is left as it is, and
// ShortcutsSettingsView::endTransient() clears it. A hide by the window system, such as
// minimising, keeps the filter.
void ShortcutField::hideEvent(QHideEvent* event)
{
    QPushButton::hideEvent(event);
    if (!event->spontaneous())
        removeMonitor();
}

QStringList ShortcutField::shownTexts() const
{
    QStringList texts;
    // isHidden() reports the label's own flag, as set by refresh(), so the answer also holds while
    // the window isn't shown; isVisible() would then be false.
    if (!text_->isHidden())
        texts << text_->text();
    for (const QLabel* cap : caps_)
        if (!cap->isHidden())
            texts << cap->text();
    return texts;
}

void ShortcutField::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    for (QLabel* label : caps_)
        tint(label, palette());
    // text_ is null until the constructor has made it, and refresh() dereferences it.
    if (text_)
        refresh();
}

void ShortcutField::refresh()
{
    // The labels are made once and only changed here: this also runs while a window closes.
    QStringList caps;
    QString text;
    QColor colour = palette().color(QPalette::PlaceholderText);
    const std::optional<KeyCombo> combo = settings_.shortcuts().combo(action_);
    // A running capture comes before the stored combination, so the prompt replaces the caps until
    // it ends.
    if (capture_.recording() == action_) {
        text = tr("Tapez la combinaison…");
        colour = kOrange;
    } else if (!combo) {
        text = tr("Aucun");
    } else {
        caps = ShortcutRules::caps(*combo);
    }
    text_->setText(text);
    QPalette p = text_->palette();
    p.setColor(QPalette::WindowText, colour);
    text_->setPalette(p);
    text_->setHidden(text.isEmpty());
    // With "Ctrl", "Maj" and "P", labels 0 to 2 are shown and 3 and 4 are hidden; value() gives an
    // empty text past the end of the list.
    for (qsizetype i = 0; i < caps_.size(); ++i) {
        caps_[i]->setHidden(i >= caps.size());
        caps_[i]->setText(caps.value(i));
    }
}

} // namespace kol
