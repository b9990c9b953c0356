#pragma once
// The editor's find bar: an incremental search field, previous
// and next, the selection as search text, replace and replace all; Escape closes it.

#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class QLineEdit;
class QLabel;

namespace kol {

class EditorLineView;

class EditorFindBar : public QWidget {
    Q_OBJECT
public:
    explicit EditorFindBar(EditorLineView* view, QWidget* parent = nullptr);

    void open();                 // shows the bar with the focus in the search field
    bool findNext();             // from the selection's end, wrapping round; false when absent
    bool findPrevious();
    void useSelectionForFind();  // the selected text becomes the search text
    bool replace();              // replaces the current match, then finds the next
    int replaceAll();            // one undo step; the number of replacements

    QLineEdit* findField() const { return findEdit; }
    // Texts longer than this are searched as the user types on the editor's pool, so that the
    // field keeps up with the keys; the newest query's answer is the only one shown.
    static constexpr qint64 backgroundSearchUnits = 1 << 20;
    QLineEdit* replaceField() const { return replaceEdit; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool find(bool backward, bool fromSelectionStart);
    void searchAsTyped();
    void showMatch(std::optional<qint64> hit, const QString& needle);

    EditorLineView* view;
    QLineEdit* findEdit;
    QLineEdit* replaceEdit;
    QLabel* status;
    quint64 searchGeneration_ = 0; // bumped by every query; an older answer is dropped
    // The newest query, as the pool sees it: a search overtaken before it starts is skipped.
    std::shared_ptr<std::atomic<quint64>> latestSearch_ = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace kol
