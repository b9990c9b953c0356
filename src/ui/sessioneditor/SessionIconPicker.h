#pragma once
// The "Icône" row of the session editor: the session's symbol in its colour, "Choisir…" opening the
// catalogue of 52 symbols and 9 tints, and "Par défaut" going back to the type's symbol and colour.
// It writes the icon and tint of the edited session it is given; saving is the editor's business.

#include "model/Session.h"

#include <QFrame>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace kol {

class SessionIconPicker : public QWidget {
    Q_OBJECT
public:
    // `session` must outlive the picker (the editor's working copy).
    explicit SessionIconPicker(Session& session, QWidget* parent = nullptr);

    // Shows the current values again (after the editor changed the session, e.g. its type).
    void refresh();
    // The catalogue popup, created on first use; shown by "Choisir…".
    QFrame* catalogue();
    void showCatalogue();

Q_SIGNALS:
    // The icon or the tint of the session changed.
    void edited();

private:
    void choose(const std::optional<QString>& icon, const std::optional<SessionTint>& tint, bool setIcon,
                bool setTint);
    void refreshCatalogue();

    Session& session_;
    QLabel* symbol_;
    QPushButton* choose_;
    QPushButton* reset_;
    QFrame* catalogue_ = nullptr;
    QList<QToolButton*> cells_;
    QList<QToolButton*> swatches_;
};

} // namespace kol
