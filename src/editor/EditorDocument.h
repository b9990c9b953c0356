#pragma once
// One open text file of an editor tab: a local file or a file behind a remote browser pane. It owns
// the text (an EditorBuffer that every view of the tab edits, with its undo history), the file's
// encoding, byte-order mark and line ending as found on disk, the colouring language, and the
// state the tab view shows. It loads through its EditorFileIO with a size limit and a binary check,
// and saves in the same encoding, mark and line ending after the optional clean-up and a check
// that nobody changed the file since it was read. Everything runs on the GUI thread; file work and
// decoding run on the editor's pool.

#include "editor/TabDocument.h"
#include "editor/EditorBuffer.h"
#include "editor/EditorFileIO.h"
#include "editor/EditorPalette.h"
#include "editor/EditorSyntax.h"
#include "editor/EditorTextCodec.h"
#include "model/EditorOptions.h"

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kol {

class AppSettings;

// The modal questions of a document, put through the application's presenter.
class EditorQuestions {
public:
    virtual ~EditorQuestions() = default;
    // A warning with `buttons` in order (the first is the default); the index of the one pressed,
    // -1 when dismissed otherwise. `destructive` is the index of the button that discards or
    // overwrites, -1 for none.
    virtual int ask(const QString& message, const QString& informative, const QStringList& buttons, int destructive) = 0;
    // A line of text; the trimmed answer, none when cancelled or empty.
    virtual std::optional<QString> text(const QString& title, const QString& message, const QString& defaultValue) = 0;
};

// The views that edit one document (the tab view makes them, the document keeps them).
class EditorSurface {
public:
    virtual ~EditorSurface() = default;
    // What the tab hosts.
    virtual QWidget* widget() = 0;
    // Start of the selection, in UTF-16 units.
    virtual qint64 selectionStart() const = 0;
    // An empty selection at `offset`, scrolled into view; with `focus` the text takes the keyboard.
    virtual void placeCursor(qint64 offset, bool focus) = 0;
    virtual void focus() = 0;
    virtual void showFind(bool replace) = 0;
    // A load replaced the whole text: nothing of the old one is shown any more.
    virtual void textReplaced() = 0;
    // The text changed by other means than the view's own editing (the save clean-up, a script):
    // what changed where, or none when it may be anywhere (an undo).
    virtual void textChanged(const std::optional<EditorBuffer::Change>& change) = 0;
    virtual void apply(const EditorOptions& options, const EditorPalette& palette, const SyntaxLanguage& language,
                       bool wrap) = 0;
};

class EditorDocument : public TabDocument {
    Q_OBJECT
public:
    static constexpr uint64_t readLimit = 104857600; // 100 MiB
    static constexpr qsizetype binaryCheckBytes = 8000;
    // How long after an edit the recovery copy is written; while typing goes on, once that often.
    static constexpr int recoveryDelayMs = 3000;

    struct LoadState {
        enum class Kind { failed, loading, ready };
        Kind kind = Kind::loading;
        QString message;       // failed
        bool forceable = false; // failed: loading again with force can succeed
        static LoadState failed(const QString& text, bool forceable) { return {Kind::failed, text, forceable}; }
        static LoadState loading() { return {}; }
        static LoadState ready() { return {Kind::ready, {}, false}; }
        friend bool operator==(const LoadState&, const LoadState&) = default;
    };
    struct Cursor {
        qint64 line = 1, column = 1, lines = 1;
        friend bool operator==(const Cursor&, const Cursor&) = default;
    };

    EditorDocument(const QString& fileName, const QString& path, const QString& host,
                   const std::optional<QUuid>& sourceID, EditorFileIO io, AppSettings* settings,
                   EditorQuestions* questions, QObject* parent = nullptr);
    ~EditorDocument() override;

    const QUuid id = QUuid::createUuid();
    QString fileName() const override { return fileName_; }
    QString saveProblem() const override { return message_.value_or(QString()); }
    const QString& path() const { return path_; }
    const QString& host() const { return host_; }
    const std::optional<QUuid>& sourceID() const { return sourceID_; }

    // --- Shown state (changed() after every change) -------------------------------------------------
    const LoadState& loadState() const { return loadState_; }
    bool isModified() const override { return isModified_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<QDateTime>& lastSaved() const { return lastSaved_; }
    const Cursor& cursor() const { return cursor_; }
    const QString& encodingName() const { return encodingName_; }
    LineEnding lineEnding() const { return lineEnding_; }
    // A different ending on a loaded document marks it modified.
    void setLineEnding(LineEnding ending);
    const QString& languageID() const { return languageID_; }
    const std::optional<QString>& languageOverride() const { return languageOverride_; }
    const std::optional<QString>& message() const { return message_; }
    void setMessage(const std::optional<QString>& text);
    const std::optional<bool>& wrapOverride() const { return wrapOverride_; }
    bool wraps() const { return wrapOverride_.value_or(options().wordWrap); }
    bool isDark() const { return isDark_; }
    void setIsDark(bool dark);
    TextEncoding encoding() const { return encoding_; }
    bool hasBOM() const { return hasBOM_; }
    const std::optional<QDateTime>& knownModified() const { return knownModified_; }

    // The text, for the views and for edits made without one.
    EditorBuffer& buffer() { return buffer_; }
    const EditorBuffer& buffer() const { return buffer_; }
    // Opens the file with another application; set for remote files only.
    std::function<void()> openExternally;

    // The settings' editor options, or the defaults without settings.
    EditorOptions options() const;

    // --- Operations --------------------------------------------------------------------------------------
    // Reads and decodes the file; the result of a load started later wins over an earlier one.
    void load(bool force);
    // Asks before dropping unsaved changes, then loads.
    void reload();
    // Writes the file; `done` gets true only when the data was written.
    void save(std::function<void(bool saved)> done) override;
    void showFind(bool replace) override;
    void keepForRecovery() override;
    void dropRecovery() override;
    // The text of a recovery copy taken into the loaded document, as one undo step: the document
    // is modified, and its copy is from now on that one.
    void adoptRecovery(const QUuid& copyID, const QString& text);
    // Whether a recovery copy of this document is on disk.
    bool hasRecoveryCopy() const { return hasRecovery_; }
    void goToLine();
    void setLanguage(const std::optional<QString>& id);
    void toggleWrap();
    void applyAppearance();

    // The views: made once by `make` on first need, kept for the life of the document.
    using SurfaceMaker = std::function<std::unique_ptr<EditorSurface>(EditorDocument&)>;
    EditorSurface* makeSurface(const SurfaceMaker& make);
    EditorSurface* surface() const { return surface_.get(); }
    // The views report every selection change.
    void updateCursor();

    // Pure steps, shown to tests.
    // The ranges of trailing blanks (spaces and tabs before the line break) of every line.
    static QList<std::pair<qint64, qint64>> trailingBlanks(QStringView text);
    // The line a go-to-line answer leads to; none for an answer that is not a whole number.
    static std::optional<qint64> lineForAnswer(const QString& answer, qint64 lines);
    // The first line as the language detection sees it: up to the first LF, at most 120 characters.
    static QString firstLine(QStringView text);
    // Whether bytes look like binary data: a NUL among the first 8000 bytes, unless a UTF-16 mark
    // starts them.
    static bool looksBinary(QByteArrayView data);
    // The whole text with LF line breaks.
    QString plainText() const;

Q_SIGNALS:
    void changed();

private:
    void markModified();
    // The options, palette and language given to the views, whatever the load state.
    void styleSurface();
    void prepareTextForSaving();
    void applyLoaded(EditorBuffer::Scan scan, std::optional<QDateTime> modified);
    void bufferChanged(const std::optional<EditorBuffer::Change>& change);
    void saveChecked(std::function<void(bool)> done);
    void write(QByteArray bytes, std::function<void(bool)> done);
    void finishSave(bool saved, const std::function<void(bool)>& done);
    void setCursor(const Cursor& cursor);
    void writeRecovery();

    QString fileName_, path_, host_;
    std::optional<QUuid> sourceID_;
    EditorFileIO io_;
    QPointer<AppSettings> settings_;
    EditorQuestions* questions_;
    EditorBuffer buffer_;
    std::unique_ptr<EditorSurface> surface_;

    LoadState loadState_;
    bool isModified_ = false;
    bool forcedLoad_ = false; // the text shown was loaded past the size or binary check
    bool forcedSaveAgreed_ = false; // the user agreed to write such a text as the editor reads it
    bool isSaving_ = false;
    std::optional<QDateTime> lastSaved_;
    Cursor cursor_;
    QString encodingName_ = QStringLiteral("UTF-8");
    LineEnding lineEnding_ = LineEnding::lf;
    QString languageID_;
    std::optional<QString> languageOverride_;
    std::optional<QString> message_;
    std::optional<bool> wrapOverride_;
    TextEncoding encoding_ = TextEncoding::utf8;
    bool hasBOM_ = false;
    std::optional<QDateTime> knownModified_;
    bool isDark_ = false;

    quint64 loadGeneration_ = 0; // the newest load
    quint64 editCount_ = 0;      // changes that marked the document modified
    // The recovery copy: written a few seconds after an edit, at most that often while typing.
    QTimer recoveryTimer_;
    QUuid recoveryID_ = id;
    bool hasRecovery_ = false;
    bool recoveryGivenUp_ = false; // until the next edit
    quint64 recoveredAt_ = 0; // editCount_ of the text in the copy
};

} // namespace kol
