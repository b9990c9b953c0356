#pragma once
// The editor's find bar (the plain-text widget has none): an incremental search field, previous
// and next, the selection as search text, replace and replace all; Escape closes it. It works over
// either editor surface.

#include <QWidget>
#include <functional>

class QLineEdit;
class QLabel;
class QPlainTextEdit;

namespace kol {

class EditorLineView;

class EditorFindBar : public QWidget {
    Q_OBJECT
public:
    explicit EditorFindBar(QPlainTextEdit* view, QWidget* parent = nullptr);
    explicit EditorFindBar(EditorLineView* view, QWidget* parent = nullptr);

    void open();                 // shows the bar with the focus in the search field
    bool findNext();             // from the selection's end, wrapping round; false when absent
    bool findPrevious();
    void useSelectionForFind();  // the selected text becomes the search text
    bool replace();              // replaces the current match, then finds the next
    int replaceAll();            // one undo step; the number of replacements

    QLineEdit* findField() const { return findEdit; }
    QLineEdit* replaceField() const { return replaceEdit; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the bar needs of a surface.
    struct Target {
        QWidget* widget = nullptr;
        // Selects the next match (`backward`: the previous one), searching from the selection's
        // start or end and round the text's edge; false when there is none.
        std::function<bool(const QString& needle, bool backward, bool fromSelectionStart)> find;
        std::function<QString()> selectedText; // LF line breaks
        std::function<void(const QString&)> replaceSelection;
        // Every match replaced as one undo step; how many.
        std::function<int(const QString& needle, const QString& replacement)> replaceAll;
        std::function<bool()> readOnly;
    };
    EditorFindBar(Target target, QWidget* parent);
    bool find(bool backward, bool fromSelectionStart);

    Target view;
    QLineEdit* findEdit;
    QLineEdit* replaceEdit;
    QLabel* status;
};

} // namespace kol
