#pragma once
// The sidebar panel of macros: records what the user types in the active terminal into a new
// macro, plays and stops macros there, and creates, edits, duplicates and deletes them.

#include "terminal/macros/Macro.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kol {

class MacroEditor;
class MacroPlayer;
class MacroStore;
class MacrosHost;

class MacrosPanel : public QWidget {
    Q_OBJECT
public:
    MacrosPanel(MacrosHost& host, MacroStore& store, MacroPlayer& player, QWidget* parent = nullptr);

    // The row's play button: stops the macro when it is the one playing, else plays it in the
    // selected terminal tab.
    void play(const Macro& macro);
    // A fresh macro named "Nouvelle macro" with one empty text step, opened in the editor.
    void newMacro();
    void edit(const Macro& macro);
    // A copy with fresh ids named "<name> (copie)", stored at the end.
    void duplicate(const Macro& macro);

    static Macro newEmptyMacro();
    static Macro duplicated(const Macro& macro);
    static QString stepCountText(qsizetype count);

    MacroEditor* editor() const { return editor_; }

private:
    void refresh();
    void showContextMenu(const QPoint& at);
    std::optional<Macro> macroAtRow(int row) const;

    MacrosHost& host_;
    MacroStore& store_;
    MacroPlayer& player_;
    QLabel* recordIcon_ = nullptr;
    QLabel* recordingText_ = nullptr;
    QPushButton* record_ = nullptr;
    QToolButton* add_ = nullptr;
    QPushButton* finish_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListWidget* list_ = nullptr;
    QPointer<MacroEditor> editor_;
};

} // namespace kol
