#pragma once
// The "Raccourcis" tab: every remappable menu action in its section, with its combination (click
// to capture another), a way back to the default and a way to remove it; the text editor's fixed
// keys; below the list, always in view, the last refusal, a hint and "Tout réinitialiser". Each
// change is stored at once.

#include "model/ShortcutAction.h"
#include "ui/settings/SettingsPage.h"
#include "ui/settings/ShortcutField.h"

#include <QHash>

class QLabel;
class QPushButton;
class QToolButton;

namespace kol {

class AppSettings;

class ShortcutsSettingsView : public SettingsPage {
    Q_OBJECT
public:
    explicit ShortcutsSettingsView(AppSettings& settings, QWidget* parent = nullptr);

    ShortcutCaptureState& capture() { return capture_; }
    ShortcutField* field(ShortcutAction action) const { return fields_.value(action); }
    QToolButton* resetButton(ShortcutAction action) const { return resets_.value(action); }
    QToolButton* removeButton(ShortcutAction action) const { return removes_.value(action); }

    void reset(ShortcutAction action);
    void remove(ShortcutAction action);
    void resetAll();

protected:
    void endTransient() override;

private:
    void refresh();

    AppSettings& settings_;
    ShortcutCaptureState capture_;
    QHash<ShortcutAction, ShortcutField*> fields_;
    QHash<ShortcutAction, QToolButton*> resets_;
    QHash<ShortcutAction, QToolButton*> removes_;
    QWidget* messageRow_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* resetAll_ = nullptr;
};

} // namespace kol
