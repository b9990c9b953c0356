#pragma once
// The system clipboard as the file browser uses it: a change count that moves whenever anybody
// writes to it, plain text, and files. QtPasteboard is the form over QClipboard; tests use a fake.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>

class QMimeData;

namespace kol {

class FilePasteboard {
public:
    virtual ~FilePasteboard() = default;
    // Grows with every write, ours and other programs' alike.
    virtual int64_t changeCount() const = 0;
    // Replaces the whole content with plain text.
    virtual void writeText(const QString& text) = 0;
    // Replaces the whole content with local files (and `text` beside them).
    virtual void writeFiles(const QList<QUrl>& files, const QString& text) = 0;
    // The local files on the clipboard: file:// URLs only, anything else is left out.
    virtual QList<QUrl> fileUrls() const = 0;
};

// Over the application's QClipboard. A change by another program comes as dataChanged while we
// no longer own the clipboard; our own writes are counted when made, and the signals they cause
// are recognised by ownsClipboard() (or our own data still being there) and not counted twice.
class QtPasteboard final : public QObject, public FilePasteboard {
public:
    explicit QtPasteboard(QObject* parent = nullptr);

    int64_t changeCount() const override { return count_; }
    void writeText(const QString& text) override;
    void writeFiles(const QList<QUrl>& files, const QString& text) override;
    QList<QUrl> fileUrls() const override;

    // The data written for files: text/uri-list, x-special/gnome-copied-files and the text.
    static QMimeData* filesData(const QList<QUrl>& files, const QString& text);

private:
    void write(QMimeData* data);

    int64_t count_ = 0;
    const QMimeData* ours_ = nullptr;
};

} // namespace kol
