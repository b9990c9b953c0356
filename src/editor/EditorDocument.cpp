/*
 * Loads a file through io_, has a pool task scan its bytes into an EditorBuffer, and later encodes
 * that buffer back to bytes for io_ to write. Each buffer change comes in through bufferChanged,
 * which counts it in editCount_, marks the document modified and starts the recovery timer. Writes
 * and recovery copies remember that count to tell whether they hold the newest text. loadState_
 * holds back saving, recovery and styling until a load has ended in ready. A save goes from save
 * through the date check and saveChecked to write, and isSaving_ refuses a second one until
 * finishSave. The answers of io_ may outlive the document, so their callbacks hold a QPointer, and
 * those of a load also compare loadGeneration_.
 */
#include "editor/EditorDocument.h"

#include "editor/EditorRecovery.h"
#include "platform/SystemLog.h"

#include "editor/EditorPool.h"
#include "files/SFTPError.h"
#include "files/TransferQueue.h"
#include "model/AppSettings.h"
#include "platform/Error.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cstring>

namespace kol {

namespace {

QString describe(std::exception_ptr error)
{
    return TransferQueue::describeError(error);
}

bool isTooLarge(std::exception_ptr error)
{
    // An exception_ptr cannot be looked into directly; rethrowing it is how its type and kind are
    // reached. Any other exception type counts as not too large.
    try {
        std::rethrow_exception(error);
    } catch (const RemoteFileError& e) {
        return e.kind() == RemoteFileError::Kind::tooLarge;
    } catch (...) {
        return false;
    }
}

} // namespace

EditorDocument::EditorDocument(const QString& fileName, const QString& path, const QString& host,
                               const std::optional<QUuid>& sourceID, EditorFileIO io, AppSettings* settings,
                               EditorQuestions* questions, QObject* parent)
    : TabDocument(parent), fileName_(fileName), path_(path), host_(host), sourceID_(sourceID), io_(std::move(io)),
      settings_(settings), questions_(questions)
{
    // No text is there yet, so only the name and path decide; applyLoaded detects again with the
    // first line of the text.
    languageID_ = EditorSyntax::detect(fileName_, path_, QString());
    isDark_ = systemIsDark();
    buffer_.setOnChange([this](const std::optional<EditorBuffer::Change>& change) { bufferChanged(change); });
    recoveryTimer_.setSingleShot(true);
    recoveryTimer_.setInterval(recoveryDelayMs);
    connect(&recoveryTimer_, &QTimer::timeout, this, &EditorDocument::writeRecovery);
    if (settings_) {
        // Queued, so the restyling runs from the event loop and not inside the code that changed
        // the settings. With this document as context, the connection ends when the document is
        // destroyed.
        connect(settings_, &AppSettings::changed, this, [this] { applyAppearance(); }, Qt::QueuedConnection);
    }
}

EditorDocument::~EditorDocument()
{
    // A document closed with unsaved text keeps its copy: that is the end of a run, not a choice
    // of the user's (who gives the text up through dropRecovery).
    if (hasRecovery_ && !isModified_)
        EditorRecovery::remove(recoveryID_);
}

// --- Recovery copies -------------------------------------------------------------------------------------

void EditorDocument::writeRecovery()
{
    // keepForRecovery calls this without waiting for the timer, so a pending tick is cancelled to
    // avoid a second run for the same text.
    recoveryTimer_.stop();
    // The last condition skips text that is already kept: with a copy written at edit count 7 and
    // no edit since, a second call writes nothing.
    if (!isModified_ || recoveryGivenUp_ || loadState_.kind != LoadState::Kind::ready
        || (hasRecovery_ && recoveredAt_ == editCount_))
        return;
    EditorRecovery::Copy copy;
    copy.id = recoveryID_;
    copy.fileName = fileName_;
    copy.path = path_;
    copy.host = host_;
    copy.text = plainText();
    copy.written = QDateTime::currentDateTimeUtc();
    try {
        EditorRecovery::write(copy);
        // Reached only when the write did not throw. After a failure both fields keep their old
        // values, so the next edit starts the timer again and the copy is tried anew.
        hasRecovery_ = true;
        recoveredAt_ = editCount_;
    } catch (const Error& error) {
        SystemLog::write(SystemLog::Level::Warning,
                         QStringLiteral("Copie de récupération de « ") + fileName_ + QStringLiteral(" » impossible : ")
                             + error.message());
    }
}

void EditorDocument::keepForRecovery() { writeRecovery(); }

void EditorDocument::dropRecovery()
{
    recoveryTimer_.stop();
    if (hasRecovery_)
        EditorRecovery::remove(recoveryID_);
    hasRecovery_ = false;
    // Stops keepForRecovery from writing back the text just given up. The next edit clears the
    // flag in markModified, and copies start again.
    recoveryGivenUp_ = true;
}

void EditorDocument::adoptRecovery(const QUuid& copyID, const QString& text)
{
    if (loadState_.kind != LoadState::Kind::ready)
        return;
    // The document may already have a copy under its own id. It is removed before the id changes,
    // since afterwards nothing here would remember it.
    if (hasRecovery_ && recoveryID_ != copyID)
        EditorRecovery::remove(recoveryID_);
    recoveryID_ = copyID;
    hasRecovery_ = true;
    // The replacement below raises editCount_, and a count of 0 keeps writeRecovery from taking
    // the adopted copy as up to date with it.
    recoveredAt_ = 0;
    recoveryGivenUp_ = false;
    buffer_.beginGroup();
    // Going through the buffer makes this an ordinary edit: the listener marks the document
    // modified, and one undo brings back the text loaded from the file.
    buffer_.replace(0, buffer_.size(), text);
    buffer_.endGroup();
}

EditorOptions EditorDocument::options() const
{
    return settings_ ? settings_->editor() : EditorOptions{};
}

void EditorDocument::setLineEnding(LineEnding ending)
{
    if (ending == lineEnding_)
        return;
    // The buffer holds LF only and the ending is applied by encode, so no buffer change announces
    // this one and it has to be marked by hand.
    lineEnding_ = ending;
    if (loadState_.kind == LoadState::Kind::ready)
        markModified();
    // markModified emits only when the document was unmodified until now; this covers one that
    // already had edits.
    Q_EMIT changed();
}

void EditorDocument::setMessage(const std::optional<QString>& text)
{
    if (message_ == text)
        return;
    message_ = text;
    Q_EMIT changed();
}

void EditorDocument::setIsDark(bool dark)
{
    if (isDark_ == dark)
        return;
    isDark_ = dark;
    applyAppearance();
}

void EditorDocument::bufferChanged(const std::optional<EditorBuffer::Change>& change)
{
    // The surface hears of the change before updateCursor runs, because updateCursor asks the
    // surface where its selection is.
    markModified();
    if (surface_)
        surface_->textChanged(change);
    updateCursor();
}

void EditorDocument::markModified()
{
    ++editCount_;
    const bool was = isModified_;
    isModified_ = true;
    recoveryGivenUp_ = false;
    message_.reset();
    // A running timer is left alone. Restarting it on each keystroke would put off the copy for as
    // long as the user goes on typing.
    if (loadState_.kind == LoadState::Kind::ready && !recoveryTimer_.isActive())
        recoveryTimer_.start();
    if (!was)
        Q_EMIT changed();
}

// --- Loading ---------------------------------------------------------------------------------------------

bool EditorDocument::looksBinary(QByteArrayView data)
{
    // UTF-16 text is full of null bytes (an "A" is 41 00 in little-endian order), so with its
    // byte-order mark the check below must not run.
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
        return false;
    const qsizetype n = std::min<qsizetype>(data.size(), binaryCheckBytes);
    // Empty data counts as text, and the test on n also keeps a possibly null pointer away from
    // memchr.
    return n > 0 && std::memchr(data.data(), 0, size_t(n)) != nullptr;
}

QString EditorDocument::firstLine(QStringView text)
{
    const qsizetype lf = text.indexOf(u'\n');
    const QStringView line = lf < 0 ? text : text.first(lf);
    // At most 120 user-perceived characters.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line.first(std::min<qsizetype>(line.size(), 2000)).toString());
    int count = 0;
    qsizetype end = 0;
    // The end moves from one grapheme boundary to the next, so a letter and its accent stay
    // together: "e" followed by a combining acute accent counts as 1 while end becomes 2.
    while (count < 120 && finder.toNextBoundary() != -1) {
        end = finder.position();
        ++count;
    }
    return line.first(end).toString();
}

void EditorDocument::load(bool force)
{
    loadState_ = LoadState::loading();
    message_.reset();
    Q_EMIT changed();
    // Makes every load still under way outdated. Both callbacks below compare their captured
    // number with this one before they touch the document.
    const quint64 generation = ++loadGeneration_;
    QPointer<EditorDocument> self(this);
    // With force, the read has no size limit and the null byte check further down is skipped.
    io_.read(force ? std::nullopt : std::optional<uint64_t>(readLimit),
             [self, generation, force](std::optional<EditorFileIO::ReadResult> result, std::exception_ptr error) {
                 // Only the newest load shows its result: an older, slower one is dropped.
                 if (!self || generation != self->loadGeneration_)
                     return;
                 if (!result) {
                     // The second argument is true for the two refusals that a forced load lifts,
                     // size and null bytes, and false when the scan itself fails.
                     self->loadState_ = LoadState::failed(describe(error), isTooLarge(error));
                     Q_EMIT self->changed();
                     return;
                 }
                 if (!force && looksBinary(result->data)) {
                     self->loadState_ = LoadState::failed(
                         tr("Ce fichier ne ressemble pas à du texte (il contient des octets nuls)."), true);
                     Q_EMIT self->changed();
                     return;
                 }
                 // Held by a shared pointer so that copying the task copies no bytes. The task
                 // moves the bytes out to the scan, so it can run only once.
                 auto data = std::make_shared<QByteArray>(std::move(result->data));
                 const std::optional<QDateTime> modified = result->modified;
                 // The scan finds encoding, ending and line chunks; the bytes stay as read and are
                 // decoded a chunk at a time when shown.
                 EditorPool::run<EditorBuffer::Scan>(
                     [data]() mutable {
                         QByteArray bytes = std::move(*data);
                         data.reset();
                         return EditorBuffer::scan(std::move(bytes));
                     },
                     std::function<void(std::optional<EditorBuffer::Scan>, std::exception_ptr)>(
                         [self, generation, modified, force](std::optional<EditorBuffer::Scan> scan, std::exception_ptr e) {
                             // Checked again because another load may have started, or the
                             // document may have gone, while the scan ran.
                             if (!self || generation != self->loadGeneration_)
                                 return;
                             if (!scan) {
                                 self->loadState_ = LoadState::failed(describe(e), false);
                                 Q_EMIT self->changed();
                                 return;
                             }
                             self->forcedLoad_ = force;
                             // The agreement to save holds for one opening; each load that
                             // succeeds asks for it again.
                             self->forcedSaveAgreed_ = false;
                             self->applyLoaded(std::move(*scan), modified);
                         }));
             });
}

void EditorDocument::applyLoaded(EditorBuffer::Scan scan, std::optional<QDateTime> modified)
{
    encoding_ = scan.encoding;
    hasBOM_ = scan.hasBOM;
    // Read before the scan is moved into the buffer below.
    encodingName_ = scan.encodingName();
    lineEnding_ = scan.lineEnding; // still loading: not a modification
    knownModified_ = modified;

    // The replaced text is not undoable, and the history goes with it.
    buffer_ = EditorBuffer(std::move(scan));
    // The assignment brought in a buffer without a listener. Without this line edits would no
    // longer mark the document modified or reach the surface.
    buffer_.setOnChange([this](const std::optional<EditorBuffer::Change>& change) { bufferChanged(change); });
    if (surface_)
        surface_->textReplaced();

    // Takes at most 2000 units, so a file that is one huge line is not decoded whole just to
    // detect its language. A language chosen by the user stays in force across loads.
    if (!languageOverride_)
        languageID_ = EditorSyntax::detect(fileName_, path_, firstLine(buffer_.text(0, std::min<qint64>(buffer_.lineLength(0), 2000))));
    isModified_ = false;
    dropRecovery(); // a load replaces the text: unsaved edits were given up
    // Must come before applyAppearance, which does nothing in any other state.
    loadState_ = LoadState::ready();
    if (surface_)
        surface_->placeCursor(0, false);
    applyAppearance();
    updateCursor();
    Q_EMIT changed();
}

void EditorDocument::reload()
{
    // The answer is the index of the chosen button, 0 being the reload. With nobody to ask it is
    // -1, so unsaved edits are never dropped silently.
    if (isModified_) {
        const int answer = questions_ ? questions_->ask(tr("Recharger « ") + fileName_ + tr(" » ?"),
                                                        tr("Les modifications non enregistrées seront perdues."),
                                                        {tr("Recharger"), tr("Annuler")}, 0)
                                      : -1;
        if (answer != 0)
            return;
    }
    // Not forced, even if the file was opened with force: the size and null byte checks apply
    // again.
    load(false);
}

// --- Saving ----------------------------------------------------------------------------------------------

QList<std::pair<qint64, qint64>> EditorDocument::trailingBlanks(QStringView text)
{
    QList<std::pair<qint64, qint64>> ranges;
    qint64 start = 0;
    // The <= lets a text ending in LF have its last, empty line visited; the break below then ends
    // the loop.
    while (start <= text.size()) {
        qint64 end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        // CRs at the line's end are stepped over and kept. In "ab \t\r\n", end is 5, stop goes
        // back to 4 and from to 2, so the range is {2, 4}: the space and the tab.
        qint64 stop = end;
        while (stop > start && text[stop - 1] == u'\r')
            --stop;
        qint64 from = stop;
        while (from > start && (text[from - 1] == u' ' || text[from - 1] == u'\t'))
            --from;
        if (from < stop)
            ranges.append({from, stop});
        if (end == text.size())
            break;
        start = end + 1;
    }
    return ranges;
}

QString EditorDocument::plainText() const { return buffer_.text(); }

void EditorDocument::prepareTextForSaving()
{
    const EditorOptions o = options();
    if (!o.trimTrailingWhitespaceOnSave && !o.ensureFinalNewlineOnSave)
        return;
    // One undo step, each change announced like typing (so it marks the document modified).
    buffer_.beginGroup();
    if (o.trimTrailingWhitespaceOnSave) {
        // Removing blanks takes no LF, so the line numbers still to be visited stay valid. The
        // ranges count from the start of the line, hence the start added to them.
        for (qint64 line = buffer_.lineCount() - 1; line >= 0; --line) {
            const qint64 start = buffer_.lineStart(line);
            const QList<std::pair<qint64, qint64>> blanks = trailingBlanks(buffer_.line(line));
            for (auto it = blanks.crbegin(); it != blanks.crend(); ++it)
                buffer_.remove(start + it->first, start + it->second);
        }
    }
    // Runs after the trimming and sees its result: "a  " becomes "a", then "a\n". An empty text
    // stays empty, and the size test keeps the offset from becoming -1.
    if (o.ensureFinalNewlineOnSave && buffer_.size() > 0 && buffer_.at(buffer_.size() - 1) != u'\n')
        buffer_.insert(buffer_.size(), QStringLiteral("\n"));
    buffer_.endGroup();
}

void EditorDocument::save(std::function<void(bool saved)> done)
{
    if (!done)
        done = [](bool) {};
    // A save asked for while another runs is refused, not queued; done is told false at once.
    if (loadState_.kind != LoadState::Kind::ready || isSaving_) {
        done(false);
        return;
    }
    if (forcedLoad_ && !isModified_) {
        // Opened past the checks (bytes that are no text, or a very large file): its text is a
        // reading of the bytes, not the bytes (a lone CR reads as a line break). Unchanged, the
        // file on disk already is the document, and writing it back could only alter it.
        done(true);
        return;
    }
    if (forcedLoad_ && !forcedSaveAgreed_) {
        // Edited, its text is written as the editor reads it: the bytes outside the edited lines
        // may change too (a lone CR becomes a line break, mixed line ends become one). The user
        // decides before that happens, once per opening.
        const int answer = questions_
            ? questions_->ask(tr("« ") + fileName_ + tr(" » n'est pas un simple fichier texte"),
                              tr("Il a été ouvert quand même. L'enregistrer écrit le texte tel que l'éditeur le lit : "
                                 "des octets hors des lignes modifiées peuvent changer (retours chariot isolés, fins "
                                 "de ligne mélangées, octets sans encodage)."),
                              {tr("Enregistrer quand même"), tr("Annuler")}, 0)
            : -1;
        if (answer != 0) {
            message_ = tr("Enregistrement annulé : le fichier est resté tel qu'il était.");
            Q_EMIT changed();
            done(false);
            return;
        }
        forcedSaveAgreed_ = true;
    }
    // From here each path on a living document has to end in finishSave, which alone clears the
    // flag; otherwise all later saves would be refused.
    isSaving_ = true;
    Q_EMIT changed();
    // Comes before the bytes are encoded and before write notes the edit count, so these edits
    // belong to the save. If the save is cancelled later, they stay in the buffer as an undo step.
    prepareTextForSaving();
    // With no date from the load or an earlier write there is nothing to compare, so the question
    // about outside changes is skipped.
    if (!knownModified_) {
        saveChecked(std::move(done));
        return;
    }
    QPointer<EditorDocument> self(this);
    // If no date comes back, the comparison is skipped and the save goes on.
    io_.modified([self, done = std::move(done)](std::optional<QDateTime> now) {
        if (!self) {
            done(false);
            return;
        }
        // Any other date than the one read after the last read or write (both the server's own
        // clock): somebody else wrote it, whatever the clocks of the two machines say.
        if (now && self->knownModified_ && *now != *self->knownModified_) {
            const QString when = QLocale().toString(now->toLocalTime(), QLocale::ShortFormat);
            // A file of this computer has no server: it changed on the disk.
            const bool local = self->host_.isEmpty();
            const int answer = self->questions_
                ? self->questions_->ask(tr("« ") + self->fileName_
                                            + (local ? tr(" » a changé sur le disque") : tr(" » a changé sur le serveur")),
                                        tr("Le fichier a été modifié depuis son ouverture dans Kolvenmark (") + when
                                            + tr("). ") + tr("L'enregistrer maintenant écrasera ces changements."),
                                        {tr("Écraser"), tr("Annuler")}, 0)
                : -1;
            // The document may have been closed while the question was open, so self is tested
            // again before any use.
            if (!self)
                return done(false);
            if (answer != 0) {
                self->message_ = local ? tr("Enregistrement annulé : le fichier a changé sur le disque.")
                                       : tr("Enregistrement annulé : le fichier a changé sur le serveur.");
                self->finishSave(false, done);
                return;
            }
        }
        self->saveChecked(done);
    });
}

void EditorDocument::saveChecked(std::function<void(bool)> done)
{
    // Gives nothing when a character has no form in the file's encoding; the user then chooses
    // between UTF-8 and giving up the save.
    std::optional<QByteArray> bytes = buffer_.encode(encoding_, hasBOM_, lineEnding_);
    if (!bytes) {
        const int answer = questions_
            ? questions_->ask(tr("Caractères impossibles à enregistrer en ") + encodingName_,
                              tr("Le texte contient des caractères que cet encodage ne sait pas représenter. "
                                 "Enregistrer en UTF-8 ?"),
                              {tr("Enregistrer en UTF-8"), tr("Annuler")}, -1)
            : -1;
        if (answer != 0) {
            finishSave(false, done);
            return;
        }
        // The switch changes the document itself, so later saves use UTF-8 without a mark as well.
        encoding_ = TextEncoding::utf8;
        hasBOM_ = false;
        encodingName_ = QStringLiteral("UTF-8");
        bytes = buffer_.encode(encoding_, false, lineEnding_);
        if (!bytes) {
            finishSave(false, done);
            return;
        }
    }
    write(std::move(*bytes), std::move(done));
}

void EditorDocument::write(QByteArray bytes, std::function<void(bool)> done)
{
    // Edits typed while the write runs are not in these bytes: they keep the document modified.
    const quint64 written = editCount_;
    buffer_.markClean(); // typing after this point is a new undo step
    QPointer<EditorDocument> self(this);
    io_.write(bytes, [self, written, done = std::move(done)](std::optional<QDateTime> date, std::exception_ptr error) {
        if (!self) {
            done(false);
            return;
        }
        if (error) {
            self->message_ = tr("Enregistrement impossible : ") + describe(error);
            self->finishSave(false, done);
            return;
        }
        // The next save compares against this date. With the old one kept, our own write would
        // look like somebody else's change.
        if (date)
            self->knownModified_ = date;
        // If the count was 12 when the bytes were taken and a character typed during the write
        // made it 13, the document stays modified.
        self->isModified_ = self->editCount_ != written;
        self->lastSaved_ = QDateTime::currentDateTime();
        self->message_.reset();
        self->finishSave(true, done);
    });
}

void EditorDocument::finishSave(bool saved, const std::function<void(bool)>& done)
{
    // Cleared before changed and done, so whoever reacts to them sees the save as over and can
    // start another.
    isSaving_ = false;
    // The copy goes only when the file holds all of the text. After a failed save, or with edits
    // made during the write, it is kept.
    if (saved && !isModified_)
        dropRecovery();
    Q_EMIT changed();
    // Called last, since the caller may do anything in it, even close the document; nothing after
    // it uses the members.
    done(saved);
}

// --- Views and commands ------------------------------------------------------------------------------

EditorSurface* EditorDocument::makeSurface(const SurfaceMaker& make)
{
    // The surface is made once and owned by the document; later calls return the same one and
    // ignore make.
    if (!surface_ && make) {
        surface_ = make(*this);
        // A surface made before the text is there gets its caret from applyLoaded instead.
        if (surface_ && loadState_.kind == LoadState::Kind::ready)
            surface_->placeCursor(0, false);
        // Calls styleSurface directly because applyAppearance would do nothing while the file is
        // still loading.
        styleSurface();
    }
    return surface_.get();
}

void EditorDocument::applyAppearance()
{
    if (loadState_.kind == LoadState::Kind::ready)
        styleSurface();
}

void EditorDocument::styleSurface()
{
    if (!surface_)
        return;
    const EditorOptions o = options();
    surface_->apply(o, palette(o.theme, isDark_), EditorSyntax::language(languageID_), wraps());
}

void EditorDocument::setCursor(const Cursor& cursor)
{
    if (cursor == cursor_)
        return;
    cursor_ = cursor;
    Q_EMIT changed();
}

void EditorDocument::updateCursor()
{
    // Clamped because the text can have become shorter than the position the surface reports;
    // without a surface the caret counts as being at 0.
    const qint64 at = std::clamp<qint64>(surface_ ? surface_->selectionStart() : 0, 0, buffer_.size());
    const qint64 line = buffer_.lineOf(at);
    setCursor({line + 1, at - buffer_.lineStart(line) + 1, buffer_.lineCount()});
}

void EditorDocument::showFind(bool replace)
{
    if (surface_)
        surface_->showFind(replace);
}

std::optional<qint64> EditorDocument::lineForAnswer(const QString& answer, qint64 lines)
{
    // Only whole numbers pass, with or without a sign. For 50 lines, "+7" gives 7, "0" and "-3"
    // give 1, "999" gives 50, and "12a" gives nothing.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = answer.trimmed();
    if (!whole.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern has already ruled out anything but digits, so a failure here can only mean
    // overflow.
    qint64 line = trimmed.toLongLong(&ok);
    if (!ok) // beyond 64 bits: the sign says which end
        line = trimmed.startsWith(u'-') ? 1 : lines;
    // std::clamp needs an upper bound no lower than the lower one, hence at least 1 for lines.
    return std::clamp<qint64>(line, 1, std::max<qint64>(lines, 1));
}

void EditorDocument::goToLine()
{
    if (!surface_ || !questions_)
        return;
    const std::optional<QString> answer =
        questions_->text(tr("Aller à la ligne"), tr("Numéro de ligne (1 à ") + QString::number(cursor_.lines) + tr(") :"),
                         QString::number(cursor_.line));
    if (!answer)
        return;
    // The count is taken afresh from the buffer, as the text may have changed while the question
    // was open; the surface is tested again for the same reason.
    const std::optional<qint64> line = lineForAnswer(*answer, buffer_.lineCount());
    if (!line || !surface_)
        return;
    surface_->placeCursor(buffer_.lineStart(*line - 1), true);
    updateCursor();
}

void EditorDocument::setLanguage(const std::optional<QString>& id)
{
    // An empty id ends the override and goes back to detection, which here uses the text as it is
    // now, edits included.
    languageOverride_ = id;
    languageID_ = id ? *id : EditorSyntax::detect(fileName_, path_, firstLine(buffer_.text(0, std::min<qint64>(buffer_.lineLength(0), 2000))));
    applyAppearance();
    Q_EMIT changed();
}

void EditorDocument::toggleWrap()
{
    // Stores the opposite of the wrapping in effect now, for this document only; the settings are
    // left as they are.
    wrapOverride_ = !wraps();
    applyAppearance();
    Q_EMIT changed();
}

} // namespace kol
