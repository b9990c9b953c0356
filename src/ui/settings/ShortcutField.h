#pragma once
// The clickable field of one row of the shortcut editor. At rest it shows the action's keys as
// caps; a click starts a capture: every key press of the application then comes here instead of
// its target (menus and shortcuts included), until a combination is assigned, Escape is pressed,
// the field is clicked again, another field starts capturing or the editor leaves the screen.

#include "model/ShortcutAction.h"

#include <QPushButton>
#include <optional>

class QLabel;
class QKeyEvent;

namespace kol {

class AppSettings;

// What the fields of one editor share: the action being captured (one at most) and the last
// refusal message.
class ShortcutCaptureState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::optional<ShortcutAction> recording() const { return recording_; }
    std::optional<QString> message() const { return message_; }
    void setRecording(std::optional<ShortcutAction> action);
    void setMessage(const std::optional<QString>& message);

Q_SIGNALS:
    void recordingChanged();
    void messageChanged();

private:
    std::optional<ShortcutAction> recording_;
    std::optional<QString> message_;
};

class ShortcutField : public QPushButton {
    Q_OBJECT
public:
    ShortcutField(AppSettings& settings, ShortcutAction action, ShortcutCaptureState& capture, QWidget* parent = nullptr);

    ShortcutAction action() const { return action_; }
    bool isCapturing() const { return monitoring_; }
    // The texts shown: "Tapez la combinaison…", "Aucun", or one text per cap.
    QStringList shownTexts() const;

    void start();
    void removeMonitor();
    // One key press during a capture.
    void handle(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Light and dark: the key caps and the placeholder take the new colours.
    void changeEvent(QEvent* event) override;

private:
    void clickedField();
    void refresh();

    AppSettings& settings_;
    ShortcutAction action_;
    ShortcutCaptureState& capture_;
    bool monitoring_ = false;
    QLabel* text_ = nullptr;
    QList<QLabel*> caps_;
};

} // namespace kol
