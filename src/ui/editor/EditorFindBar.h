#pragma once
// The editor's find bar: an incremental search field, previous
// and next, the selection as search text, replace and replace all; Escape closes it.
//
// In a large text, searching and replacing every match run on the editor's pool over a reading
// copy of the buffer, so that the window keeps answering: the bar shows how far the work has come
// and an "Annuler" button, and the text changes only when the work ends, in one step.

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class QLineEdit;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kol {

class EditorLineView;

class EditorFindBar : public QWidget {
    Q_OBJECT
public:
    explicit EditorFindBar(EditorLineView* view, QWidget* parent = nullptr);
    ~EditorFindBar() override;

    // Texts longer than this are searched and replaced on the editor's pool: as the user types,
    // on next and previous, and for replace all.
    static constexpr qint64 backgroundSearchUnits = 1 << 20;

    void open();                 // shows the bar with the focus in the search field
    // From the selection's end, wrapping round; false when absent. In a large text the search
    // starts in the background and false is returned: its match is selected when it ends.
    bool findNext();
    bool findPrevious();
    void useSelectionForFind();  // the selected text becomes the search text
    bool replace();              // replaces the current match, then finds the next
    // One undo step; the number of replacements. In a large text the work starts in the
    // background and -1 is returned; replacedAll() tells the number when the text has changed.
    int replaceAll();
    // Stops the search or replacement under way; the text stays as it is.
    void cancel();

    QLineEdit* findField() const { return findEdit; }
    QLineEdit* replaceField() const { return replaceEdit; }

Q_SIGNALS:
    // Every replace all that changed the text, once it has.
    void replacedAll(qint64 count);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A background search or replacement: how far it has come, of how much, and whether it was
    // cancelled; shared with the pool, which only reads `cancelled` and writes `done`.
    struct Work {
        std::atomic<qint64> done{0};
        std::atomic<bool> cancelled{false};
        qint64 total = 1;
        bool replacing = false;
    };
    bool find(bool backward, bool fromSelectionStart);
    void findInBackground(bool backward, bool fromSelectionStart);
    void searchAsTyped();
    void showMatch(std::optional<qint64> hit, const QString& needle);
    std::shared_ptr<Work> startWork(qint64 total, bool replacing);
    void endWork();
    void showProgress();

    EditorLineView* view;
    QLineEdit* findEdit;
    QLineEdit* replaceEdit;
    QLabel* status;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QList<QWidget*> fields_; // what a replacement under way leaves disabled
    QTimer progressTimer_;
    std::shared_ptr<Work> work_;
    quint64 searchGeneration_ = 0; // bumped by every query; an older answer is dropped
};

} // namespace kol
