#pragma once
// The rules of the macro editor, apart from its widgets: the backslash notation in which a text
// step is typed in a one-line field, and the edits made on the private copy of a macro.

#include "terminal/macros/Macro.h"

#include <optional>

namespace kol {

class MacroEditing {
public:
    static constexpr qint64 newPauseMs = 1000;
    static constexpr qint64 stepperMaximumMs = 600000;
    static constexpr qint64 stepperIncrementMs = 100;

    explicit MacroEditing(Macro macro) : macro_(std::move(macro)) {}

    // A step's text as shown in its field: \t \n \r \e \\ and \xHH for other control characters.
    static QString escape(const QString& text);
    // The text typed in a field back to the step's text. Unknown sequences stay as typed.
    static QString unescape(const QString& field);

    const Macro& macro() const { return macro_; }
    Macro& macro() { return macro_; }
    const std::optional<QUuid>& selection() const { return selection_; }
    void select(const std::optional<QUuid>& id) { selection_ = id; }

    // Inserts after the selected step (or at the end) and selects the new step.
    void insert(const MacroStep& step);
    void addText() { insert(MacroStep::makeText({})); }
    void addPause() { insert(MacroStep::makeSleep(newPauseMs)); }
    // Removes the selected step; nothing becomes selected.
    void deleteSelected();
    bool canDelete() const { return selection_.has_value(); }
    // Moves the step at `from` so that it lands before the step now at `to` (to == size: at the end).
    void move(qsizetype from, qsizetype to);
    // Multiplies every pause by `factor`, truncated toward zero, never below 0, saturating at the
    // largest count instead of wrapping.
    void scaleSleeps(double factor);
    static qint64 scaled(qint64 milliseconds, double factor);
    // The name is not blank once spaces and tabs are trimmed from both ends.
    bool canSave() const;

    void setText(qsizetype index, const QString& field);
    void setPause(qsizetype index, qint64 milliseconds);

private:
    Macro macro_;
    std::optional<QUuid> selection_;
};

} // namespace kol
