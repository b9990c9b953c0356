// A drag of remote entries out of the file table into another program's window, with the real
// pointer on an X server (xdotool): the other program receives local files holding the remote
// content, fetched at the drop.
#include "files/SFTPBrowserModel.h"
#include "files/SFTPClient.h"
#include "platform/SettingsStore.h"
#include "support/Wait.h"
#include "ui/files/SFTPBrowserView.h"
#include "ui/files/SFTPFileTable.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Creates or overwrites one file; the parent folder must already exist. The file is closed when
// the helper returns, so the bytes are on disk before the server lists them. A failed ASSERT here
// only leaves the helper: the calling test runs on with the failure recorded.
void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

TEST(SFTPDragX11, FilesDraggedToAnotherProgramArriveThere)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    QTemporaryDir folder;
    // Symbolic links are resolved because this path is later compared as text with model.path().
    const QString root = QFileInfo(folder.path()).canonicalFilePath();
    write(root + "/rapport.txt", QByteArray(70000, 'r'));
    QDir(root).mkdir("photos");
    write(root + "/photos/un.jpg", "jpeg");
    QTemporaryDir settingsFolder;
    SettingsStore settings(settingsFolder.path() + "/s.conf");
    SFTPBrowserModel model(
        "srv", "SFTP",
        [root](std::stop_token) -> std::shared_ptr<RemoteFileClient> {
            // The server program is started directly as the transport, in the root folder, so the
            // test needs no SSH login or network.
            SpawnOptions transport;
            transport.program = "/usr/lib/openssh/sftp-server";
            transport.workingDirectory = root.toStdString();
            return SFTPClient::connect(transport, 10);
        },
        nullptr, &settings);
    // Declared after the model it points to, so it is destroyed first.
    SFTPBrowserView view(&model);
    view.setGeometry(0, 0, 420, 500);
    view.show();
    model.start();
    // Waiting on the path alone is not enough: the rows read further down need the listing to be
    // finished too.
    ASSERT_TRUE(waitUntil([&] { return model.path() == root && !model.isLoading(); }, 20000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QProcess target;
    target.start(QApplication::applicationDirPath() + "/sftp_drop_target", {"700", "100", "400", "400"});
    ASSERT_TRUE(target.waitForStarted(5000));
    QByteArray out;
    // Output is accumulated since a word can arrive split over two reads. The drag must not begin
    // before the other program says it is ready.
    ASSERT_TRUE(waitUntil([&] {
        out += target.readAllStandardOutput();
        return out.contains("ready");
    }, 20000));

    // Both entries selected, the drag starts on the file's row.
    model.setSelection({"rapport.txt", "photos"});
    SFTPTableView* table = view.table()->view();
    // Rows are matched by name, not by a fixed index. A row's entry can be null, hence the test
    // before its name is read.
    int row = -1;
    for (size_t i = 0; i < view.table()->rows().size(); ++i)
        if (const SFTPEntry* e = view.table()->rows()[i].entry(); e && e->name == "rapport.txt")
            row = int(i);
    ASSERT_GE(row, 0);
    // visualRect is in viewport coordinates, so the viewport does the mapping; mapping from the
    // table itself would be off by its header.
    const QPoint from = table->viewport()->mapToGlobal(table->visualRect(table->model()->index(row, 0)).center());
    // Well outside the view, which was given 420 by 500 pixels at the origin.
    const QPoint to(900, 300);
    QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.2", "mousedown", "1"};
    // Small steps let the drag be recognised and followed. With from.x() at 120, the first step
    // goes to 120 + 780 / 12 = 185 and the twelfth lands exactly on 900.
    for (int i = 1; i <= 12; ++i) {
        const QPoint p = from + (to - from) * i / 12;
        args << "sleep" << "0.05" << "mousemove" << QString::number(p.x()) << QString::number(p.y());
    }
    args << "sleep" << "0.3" << "mouseup" << "1";
    // The gesture runs in its own process while this one, the source of the drag, goes on handling
    // events in the wait below.
    QProcess pointer;
    pointer.start("xdotool", args);
    ASSERT_TRUE(pointer.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] {
        out += target.readAllStandardOutput();
        return out.contains("end");
    }, 30000)) << out.toStdString();
    pointer.waitForFinished(5000);
    target.waitForFinished(5000);

    // "path<TAB>size" per entry, in the table's order.
    QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    lines.removeAll("ready");
    lines.removeAll("end");
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    // The folder comes first although the selection named the file first.
    const QString folderCopy = lines[0].section('\t', 0, 0);
    const QString fileCopy = lines[1].section('\t', 0, 0);
    EXPECT_TRUE(folderCopy.endsWith("/photos"));
    EXPECT_EQ(lines[1].section('\t', 1), "70000");
    // Server and test share one disk, so the name alone would not tell a fetched copy from the
    // original; the cache prefix does.
    EXPECT_TRUE(fileCopy.startsWith(model.cacheDirectory() + "/drag-"));
    QFile jpeg(folderCopy + "/un.jpg");
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    EXPECT_EQ(jpeg.readAll(), "jpeg");
    // Nothing moved on the server.
    EXPECT_TRUE(QFileInfo::exists(root + "/rapport.txt"));
    model.close();
}
