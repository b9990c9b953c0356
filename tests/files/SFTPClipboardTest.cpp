// The clipboard of remote entries and the system clipboard it leans on.
#include "files/Pasteboard.h"
#include "files/SFTPClipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace kol;

namespace {

void settle()
{
    QCoreApplication::processEvents();
}

} // namespace

TEST(SFTPClipboardTest, ContentCountsOnlyWhileTheClipboardIsUnchanged)
{
    QtPasteboard board;
    SFTPClipboard clipboard;
    SFTPEntry entry;
    entry.name = QStringLiteral("notes");
    const QUuid pane = QUuid::createUuid();

    // A copy in a pane: the paths as text, then the content with the count after that write.
    board.writeText(QStringLiteral("/srv/notes"));
    settle();
    clipboard.store({pane, QStringLiteral("/srv"), {entry}, true, board.changeCount(), nullptr});
    settle();
    ASSERT_TRUE(clipboard.current(board.changeCount()));
    EXPECT_EQ(clipboard.current(board.changeCount())->directory, QStringLiteral("/srv"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/srv/notes"));

    // Another program copies something: the content is stale, as if there were none.
    const int64_t before = board.changeCount();
    QGuiApplication::clipboard()->setText(QStringLiteral("other text"));
    settle();
    EXPECT_GT(board.changeCount(), before);
    EXPECT_EQ(clipboard.current(board.changeCount()), std::nullopt);
    EXPECT_TRUE(board.fileUrls().isEmpty());

    // A cut pasted in its own pane is forgotten.
    clipboard.store({pane, QStringLiteral("/srv"), {entry}, true, board.changeCount(), nullptr});
    ASSERT_TRUE(clipboard.current(board.changeCount()));
    clipboard.clear();
    EXPECT_EQ(clipboard.current(board.changeCount()), std::nullopt);
}

TEST(SFTPClipboardTest, FilesGoInTheFormsFileManagersRead)
{
    QtPasteboard board;
    const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")), QUrl::fromLocalFile(QStringLiteral("/tmp/c"))};
    const int64_t before = board.changeCount();
    board.writeFiles(files, QStringLiteral("/srv/a b.txt\n/srv/c"));
    settle();
    EXPECT_EQ(board.changeCount(), before + 1) << "our own write counts once";
    EXPECT_EQ(board.fileUrls(), files);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c"));
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_EQ(data->text(), QStringLiteral("/srv/a b.txt\n/srv/c"));

    // Only local files are taken from the clipboard.
    auto* mixed = new QMimeData;
    mixed->setUrls({QUrl(QStringLiteral("https://example.com/x")), QUrl::fromLocalFile(QStringLiteral("/tmp/d"))});
    QGuiApplication::clipboard()->setMimeData(mixed);
    settle();
    EXPECT_EQ(board.fileUrls(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/d"))});
}
