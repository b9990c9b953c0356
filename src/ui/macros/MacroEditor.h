#pragma once
// The sheet in which the name and steps of one macro are edited, on a private copy: "OK" stores
// the copy, "Annuler" drops it.

#include "terminal/macros/MacroEditing.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace kol {

class MacroStore;

class MacroEditor : public QDialog {
    Q_OBJECT
public:
    MacroEditor(const Macro& macro, MacroStore& store, QWidget* parent = nullptr);

    const MacroEditing& editing() const { return editing_; }

private:
    void rebuildSteps();
    void updateButtons();
    void save();
    void rowsReordered();

    MacroStore& store_;
    MacroEditing editing_;
    QLineEdit* name_ = nullptr;
    QListWidget* steps_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool rebuilding_ = false;
};

} // namespace kol
