/*
 * Keeps a change count for the clipboard that moves once per write, whoever made it. Our writes
 * are counted in write(), other programs' in the dataChanged handler, which uses `ours_` to tell
 * the two apart.
 */
#include "files/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kol {

QtPasteboard::QtPasteboard(QObject* parent) : QObject(parent)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
        if (clipboard->ownsClipboard() || (ours_ && clipboard->mimeData() == ours_))
            return; // the echo of our own write, already counted
        // The pointer is only compared, never read through; once other content has come it no
        // longer identifies anything.
        ours_ = nullptr;
        ++count_;
    });
}

void QtPasteboard::write(QMimeData* data)
{
    // Both fields are set before setMimeData(), because its dataChanged signal can arrive during
    // the call and the handler reads them.
    ++count_;
    ours_ = data;
    QGuiApplication::clipboard()->setMimeData(data);
}

void QtPasteboard::writeText(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    write(data);
}

QMimeData* QtPasteboard::filesData(const QList<QUrl>& files, const QString& text)
{
    auto* data = new QMimeData;
    data->setUrls(files); // text/uri-list
    // The word copy comes first, then one encoded URL per line, with no line break at the end.
    QByteArray gnome("copy");
    for (const QUrl& url : files)
        gnome += '\n' + url.toEncoded();
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    if (!text.isEmpty())
        data->setText(text);
    return data;
}

void QtPasteboard::writeFiles(const QList<QUrl>& files, const QString& text)
{
    write(filesData(files, text));
}

QList<QUrl> QtPasteboard::fileUrls() const
{
    QList<QUrl> files;
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData(); data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files << url;
    return files;
}

} // namespace kol
