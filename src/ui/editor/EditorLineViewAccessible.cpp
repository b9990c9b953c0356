// What screen readers see of the line view: an editable multi-line text with its caret, its
// selection and the text around any offset, as the plain-text editor offers them. Queries work on
// the lines concerned, never on the whole text, so that a large log stays cheap to read aloud.
#include "ui/editor/EditorLineView.h"

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

namespace kol {

namespace {

// Above this many units the accessible value is the shown lines, not the whole text.
constexpr qint64 wholeValueLimit = 300000;

// Adds the text and editing interfaces to Qt's widget accessible. It holds no state: every query
// reads the view and its buffer afresh, and edits go through the view's selection, so answers
// cannot go stale between calls.
class LineViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit LineViewAccessible(EditorLineView* view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    // Qt asks here for the extra interfaces. Each static_cast moves the pointer to the matching
    // base inside this object; with several bases, returning plain `this` as void* would point the
    // caller at the wrong one.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Value)
            return QAccessibleWidget::text(t);
        const EditorBuffer& b = *view()->buffer();
        if (b.size() <= wholeValueLimit)
            return b.text();
        const std::vector<EditorLineView::Row>& rows = view()->rows();
        if (rows.empty())
            return {};
        const qint64 last = rows.back().line;
        return b.text(b.lineStart(rows.front().line), b.lineStart(last) + b.lineLength(last));
    }

    // --- Text ----------------------------------------------------------------------------------------------
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index != 0 || !view()->hasSelection())
            return;
        const EditorSelection s = view()->selection();
        *start = int(s.start);
        *end = int(s.start + s.length);
    }
    // The view has a single selection, so the count is 0 or 1 and 0 is the one valid index. Adding
    // a selection therefore replaces the current one.
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        // Putting the caret where it already stands, without extending, drops the selection and
        // leaves the caret in place.
        if (index == 0)
            view()->setCaret(view()->position());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            view()->setSelection(start, end);
    }
    int cursorPosition() const override { return int(view()->position()); }
    void setCursorPosition(int position) override { view()->setCaret(position); }
    QString text(int start, int end) const override { return view()->buffer()->text(start, end); }
    // The interface counts in int while the buffer counts in qint64, so the size is capped instead
    // of wrapping to a negative count.
    int characterCount() const override { return int(std::min<qint64>(view()->buffer()->size(), INT_MAX)); }
    QRect characterRect(int offset) const override
    {
        // A null rectangle is passed on as null. Mapping it to the screen would give it a position
        // that looks like a real place.
        const QRect r = view()->characterRect(offset);
        return r.isNull() ? QRect() : QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return int(view()->offsetAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override
    {
        const qint64 keep = view()->position(), anchor = view()->anchor();
        view()->setCaret(start);
        view()->setSelection(anchor, keep);
    }
    // Plain text carries no formatting, so the run is reported as empty, starting and ending at
    // the offset.
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return around(offset, type, -1, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return around(offset, type, 1, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return around(offset, type, 0, start, end);
    }

    // --- Editing -------------------------------------------------------------------------------------------
    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    // An insertion is a replacement of the empty range at the offset, and a deletion is one with
    // empty text, so all three edits share one path.
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // The range is first made the view's selection and then replaced, so a selection the user had
    // is not restored. Line breaks are turned into LF beforehand, as for dropped text.
    void replaceText(int start, int end, const QString& text) override
    {
        view()->setSelection(start, end);
        view()->replaceSelection(EditorTextCodec::withLFBreaks(text));
    }

private:
    EditorLineView* view() const { return static_cast<EditorLineView*>(widget()); }

    // The piece of `type` holding `offset`, or the one before (`step` -1) or after it (+1).
    QString around(int offset, QAccessible::TextBoundaryType type, int step, int* start, int* end) const
    {
        const EditorBuffer& b = *view()->buffer();
        *start = *end = -1;
        const qint64 size = b.size();
        // An offset equal to the size is allowed, since the caret can stand after the last unit.
        // Where no piece is found, start and end stay -1.
        if (offset < 0 || offset > size)
            return {};
        // The whole text is one piece with nothing before or after it, and it is refused above the
        // same limit as the value.
        if (type == QAccessible::NoBoundary) {
            if (step != 0 || size > wholeValueLimit)
                return {};
            *start = 0;
            *end = int(size);
            return b.text();
        }
        // Sentences and paragraphs are answered by line, which avoids searching beyond it. In
        // "ab\ncd", offset 1 gives 0 to 3 with the break; offset 3 gives 3 to 5, because the last
        // line has no break and the end is cut to the size.
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary || type == QAccessible::SentenceBoundary) {
            const qint64 line = b.lineOf(offset) + step;
            if (line < 0 || line >= b.lineCount())
                return {};
            const qint64 from = b.lineStart(line);
            const qint64 to = std::min(size, from + b.lineLength(line) + 1); // with its line break
            *start = int(from);
            *end = int(to);
            return b.text(from, to);
        }
        // Characters and words: found in the line holding the offset (and its neighbour when the
        // piece before or after lies across a line break).
        const qint64 line = b.lineOf(offset);
        // At most three lines are copied, and the finder works with offsets inside that window;
        // `base` turns them back into buffer offsets.
        const qint64 first = std::max<qint64>(0, line - 1), last = std::min(b.lineCount() - 1, line + 1);
        const qint64 base = b.lineStart(first);
        const QString window = b.text(base, std::min(size, b.lineStart(last) + b.lineLength(last) + 1));
        QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme,
                                   window);
        const int local = int(offset - base);
        finder.setPosition(local);
        // An offset inside a piece goes back to its start, one on a boundary starts its own piece.
        // In "one\ntwo three", offset 5 gives "two", 4 to 7. With step +1 the piece becomes 7 to
        // 8, the space, since the gaps between words are pieces too.
        int from = finder.isAtBoundary() ? local : finder.toPreviousBoundary();
        finder.setPosition(from);
        int to = finder.toNextBoundary();
        for (int i = 0; i < std::abs(step) && from >= 0 && to >= 0; ++i) {
            if (step < 0) {
                finder.setPosition(from);
                to = from;
                from = finder.toPreviousBoundary();
            } else {
                finder.setPosition(to);
                from = to;
                to = finder.toNextBoundary();
            }
        }
        // The finder returns -1 when it has no further boundary, so a missing piece yields an
        // empty string and leaves start and end at -1.
        if (from < 0 || to < 0 || from >= to)
            return {};
        *start = int(base + from);
        *end = int(base + to);
        return window.mid(from, to - from);
    }
};

// Qt calls the factory with the class names of an object, from its own class up through its bases.
// The name must match the meta-object's spelling, namespace included, because the cast relies on
// it. Returning null lets Qt try other factories; a returned interface belongs to Qt's cache.
QAccessibleInterface* makeAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("kol::EditorLineView") && object && object->isWidgetType())
        return new LineViewAccessible(static_cast<EditorLineView*>(object));
    return nullptr;
}

} // namespace

void EditorLineView::installAccessibility()
{
    // The initializer of a local static runs once, so each view can call this without registering
    // the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(makeAccessible);
        return true;
    }();
    (void)installed;
}

void EditorLineView::announceCaret()
{
    // With no assistive client listening, the event is not built at all, which keeps caret moves
    // cheap.
    if (!QAccessible::isActive())
        return;
    if (hasSelection()) {
        const EditorSelection s = selection();
        QAccessibleTextSelectionEvent event(this, int(s.start), int(s.start + s.length));
        // The event takes the selection's end as the caret unless told otherwise. After selecting
        // backwards the caret stands at the start, so it is set explicitly.
        event.setCursorPosition(int(position_));
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextCursorEvent event(this, int(position_));
        QAccessible::updateAccessibility(&event);
    }
}

void EditorLineView::announceEdit(qint64 at, const QString& removed, const QString& inserted)
{
    if (!QAccessible::isActive())
        return;
    // A replacement is sent as one update, so that it is not heard as a removal followed by an
    // unrelated insertion. If both strings are empty, nothing is sent.
    if (!removed.isEmpty() && !inserted.isEmpty()) {
        QAccessibleTextUpdateEvent event(this, int(at), removed, inserted);
        QAccessible::updateAccessibility(&event);
    } else if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, int(at), removed);
        QAccessible::updateAccessibility(&event);
    } else if (!inserted.isEmpty()) {
        QAccessibleTextInsertEvent event(this, int(at), inserted);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace kol
