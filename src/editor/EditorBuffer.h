#pragma once
// The text of a large file without holding it whole as UTF-16: the file's bytes stay as read,
// cut into chunks at line breaks, each chunk decoded with the
// editor's codec only when some part of it is looked at, and kept decoded only while recently
// used. An edited chunk owns its text. Offsets are UTF-16 units of the LF-only text, like every
// other editor position; lines are counted from 0 here.
//
// The scan that finds the encoding (the codec's own detection: byte-order mark, then strict
// UTF-8, then Windows-1252, then ISO-8859-1), the dominant line ending and the chunks runs on any
// thread; the buffer made from it belongs to one thread. Undo and redo replay operations: a
// removal keeps the chunks it took, so deleting most of a large file copies no text.

#include "editor/EditorTextCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kol {

class EditorBuffer {
public:
    // Bytes of the file per chunk, about: large enough that a 500 MB file has a few thousand
    // chunks, small enough that decoding one for a repaint stays unnoticed.
    static constexpr qsizetype chunkBytes = 64 * 1024;
    // Decoded chunks kept for chunks nobody edited.
    static constexpr int decodedKept = 64;

    // The text of one chunk, with the offsets of its LFs. Never changes once made.
    struct ChunkText {
        QString text;
        std::vector<qint32> breaks;
        explicit ChunkText(QString t);
    };
    // One piece of the text, in order. An unedited chunk is a range of the source's bytes; an
    // edited one owns its text. A chunk's text never changes: an edit makes new chunks.
    struct Chunk {
        qint64 byteStart = 0, byteLength = 0; // unedited only
        qint64 units = 0;                     // UTF-16 units once decoded, with LF line breaks
        qint64 breaks = 0;                    // LF in those units
        bool hasCR = false;                   // the bytes hold CR (decoding changes them)
        bool ascii = false;                   // unedited, ASCII without CR: unit i is byte i
        std::shared_ptr<const ChunkText> own; // edited only
        quint64 id = 0;                       // names an unedited chunk in the decoded cache
    };

    // What the scan found: everything the buffer needs, and the codec's answers.
    struct Scan {
        QByteArray source;
        std::vector<Chunk> chunks;
        TextEncoding encoding = TextEncoding::utf8;
        bool hasBOM = false;
        LineEnding lineEnding = LineEnding::lf;
        QString encodingName() const { return DecodedText{{}, encoding, hasBOM, lineEnding}.encodingName(); }
    };
    // Finds encoding, line ending and chunks; decodes every chunk once to check it, keeping
    // nothing. Never fails: like the codec, an undecodable file gives an empty text. `chunkSize`
    // is for tests.
    static Scan scan(QByteArray source, qsizetype chunkSize = chunkBytes);

    EditorBuffer();
    explicit EditorBuffer(Scan scan);
    // A buffer over text already in memory (LF line breaks).
    static EditorBuffer fromText(const QString& text);

    TextEncoding encoding() const { return encoding_; }
    bool hasBOM() const { return hasBOM_; }
    LineEnding lineEnding() const { return lineEnding_; }

    // --- Reading -----------------------------------------------------------------------------------------
    qint64 size() const;
    // One more than the LF count.
    qint64 lineCount() const;
    // The offset where line `line` starts (clamped to the lines there are).
    qint64 lineStart(qint64 line) const;
    // Its length without the LF.
    qint64 lineLength(qint64 line) const;
    // The line holding `offset` (an LF belongs to the line it ends).
    qint64 lineOf(qint64 offset) const;
    QString line(qint64 line) const;
    // The units of [from, to), clamped.
    QString text(qint64 from, qint64 to) const;
    QString text() const { return text(0, size()); }
    QChar at(qint64 offset) const;

    // Told, between chunks of a long search, the offset the search has reached (going back, the
    // offset it has come down to); answering false stops the search there, with what it found so far.
    using Progress = std::function<bool(qint64 reached)>;

    // Every occurrence of `needle` starting at `from` or later (non-overlapping, left to right) as
    // its start offset, the chunks searched one after the other with a margin for matches across
    // their edges; at most `limit`.
    std::vector<qint64> findAll(const QString& needle, Qt::CaseSensitivity cs, qsizetype limit = -1, qint64 from = 0,
                                const Progress& progress = {}) const;
    // The first occurrence at or after `from` (or, `backward`, the last that starts before `from`).
    std::optional<qint64> find(const QString& needle, qint64 from, Qt::CaseSensitivity cs, bool backward = false,
                               const Progress& progress = {}) const;

    // What replacing every occurrence would make of the text, worked out without changing it (so
    // on a reading copy, on any thread): the chunks of [from, to) as they would become. Chunks no
    // occurrence touches are kept as they are, so that the work costs the touched text only.
    struct Replaced {
        qint64 from = 0, to = 0; // the span of the text before that changes, at chunk edges
        std::vector<Chunk> chunks;
        qint64 count = 0;     // occurrences replaced
        qint64 firstHit = 0;  // where the first one was
    };
    // Every occurrence of `needle` (non-overlapping, left to right) replaced by `replacement`;
    // none when there is no occurrence or `progress` stopped the work.
    std::optional<Replaced> replacedAll(const QString& needle, const QString& replacement, Qt::CaseSensitivity cs,
                                        const Progress& progress = {}) const;
    // Makes the text what `replaced` says, as one undo step. `replaced` was worked out on this text
    // or a reading copy of it, with no change made since (compare revision()).
    void adopt(Replaced replaced);

    // The whole text in `encoding`, mark and ending; nothing when a character has no form in it.
    // Chunks nobody edited are copied as they are when that gives the same bytes.
    std::optional<QByteArray> encode(TextEncoding encoding, bool hasBOM, LineEnding ending) const;

    // A buffer with the same text and nothing else (no history, no decoded chunk), for reading on
    // another thread while this one goes on: the bytes and the edited chunks' texts are shared,
    // never written, and the copy's own caches are its thread's alone. Costs a chunk list.
    EditorBuffer readingCopy() const;

    // --- Editing -----------------------------------------------------------------------------------------
    // Replaces [from, to) (clamped) by `text`; one undo step unless inside a group.
    void replace(qint64 from, qint64 to, const QString& text);
    // Typing: like replace, but joins the step of the characters typed just before it, so that
    // one undo takes back a typed word run, not one character.
    void type(qint64 from, qint64 to, const QString& text);
    void insert(qint64 at, const QString& text) { replace(at, at, text); }
    void remove(qint64 from, qint64 to) { replace(from, to, {}); }
    // Edits between begin and end (nested) make one undo step.
    void beginGroup();
    void endGroup();

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // The offset where the change was, for the caret; none when there was nothing to undo.
    std::optional<qint64> undo();
    std::optional<qint64> redo();
    void clearHistory();
    // Changes made since creation or the last markClean(); undoing back to that state counts as
    // unchanged.
    bool isModified() const;
    void markClean();
    // Grows by one with every change, undo and redo; views compare it with the one they drew.
    quint64 revision() const { return revision_; }
    // What a change did: [at, at + removed) became `inserted` units; none for an undo or a redo,
    // which may touch several places.
    struct Change {
        qint64 at = 0, removed = 0, inserted = 0;
    };
    // Called after every change, undo and redo (whoever made it), on the buffer's thread.
    using ChangeListener = std::function<void(const std::optional<Change>&)>;
    void setOnChange(ChangeListener listener) { onChange_ = std::move(listener); }

    // For tests and the benchmark.
    qsizetype chunkCount() const { return qsizetype(chunks_.size()); }
    qsizetype decodedCount() const { return qsizetype(cache_.size()); }

private:
    struct Op {
        qint64 at = 0;
        std::vector<Chunk> removed;
        qint64 inserted = 0;
    };
    using Group = std::vector<Op>;

    std::shared_ptr<const ChunkText> decoded(qsizetype index) const;
    void refreshIndex() const;
    qsizetype chunkAt(qint64 offset) const;       // holding offset; offset == size: the last
    void splitAt(qint64 offset);                  // a chunk edge at offset
    std::vector<Chunk> take(qint64 from, qint64 to);
    void put(qint64 at, std::vector<Chunk> chunks);
    void mergeAround(qsizetype first, qsizetype last);
    static Chunk ownChunk(QString text);
    // A text cut into owned chunks, at line breaks where it can.
    static std::vector<Chunk> ownChunks(const QString& text);
    void record(Op op);
    void changed(const std::optional<Change>& change);
    static std::optional<qint64> apply(std::vector<Group>& from, std::vector<Group>& to, EditorBuffer& buffer);

    QByteArray source_;
    TextEncoding encoding_ = TextEncoding::utf8;
    bool hasBOM_ = false;
    LineEnding lineEnding_ = LineEnding::lf;
    std::vector<Chunk> chunks_;

    // Per chunk: units and LFs before it; valid below dirtyFrom_.
    mutable std::vector<qint64> unitsBefore_, breaksBefore_;
    mutable qsizetype dirtyFrom_ = 0;

    // Decoded unedited chunks by id, the one used last first in `recent_`.
    mutable std::unordered_map<quint64, std::pair<std::shared_ptr<const ChunkText>, std::list<quint64>::iterator>> cache_;
    mutable std::list<quint64> recent_;

    std::vector<Group> undo_, redo_;
    int groupDepth_ = 0;
    bool lastTyped_ = false; // the newest undo step is typing that may grow
    Group open_;
    quint64 revision_ = 0;
    ChangeListener onChange_;
    // The undo depth at the clean state, and whether that state is still reachable.
    qsizetype cleanDepth_ = 0;
    bool cleanReachable_ = true;
};

} // namespace kol
