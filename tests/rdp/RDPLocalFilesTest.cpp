/*
 * Builds small file trees in a temporary folder, collects them into a list and checks what that
 * list holds and answers. A collected list keeps two parallel sequences, the entries offered and
 * their local paths, and answer() picks an item by its index there. Bad input, special files and
 * lists over the limit must give no list at all, not a shortened one.
 */
#include "rdp/RDPLocalFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kol;

namespace {

class RDPLocalFilesTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return dir.filePath(relative); }

    // Parent folders are made first, since opening a file does not create them. WriteOnly
    // truncates, so writing the same name again replaces the content. The file is closed on
    // return, so its size on disk is final by then.
    void file(const QString& relative, const QByteArray& content = "x")
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void folder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    static QStringList paths(const RDPLocalFiles& files)
    {
        QStringList out;
        for (const RDPFileEntry& e : files.entries)
            out.append(e.path);
        return out;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(RDPLocalFilesTest, ListsDepthFirstWithFoldersSortedByName)
{
    file("a.txt", "hello");
    file("D/z.txt");
    file("D/b.txt", "bb");
    folder("D/E");
    file("D/B.txt"); // upper case sorts first
    const std::optional<RDPLocalFiles> files = RDPLocalFiles::collect({path("a.txt"), path("D")});
    ASSERT_TRUE(files);
    // Items given by the caller keep their order: "a.txt" stays before "D" although 'D' (0x44)
    // sorts before 'a' (0x61). Inside a folder, files and subfolders are mixed and compared by
    // character code: B, E, b, z.
    EXPECT_EQ(paths(*files), QStringList({"a.txt", "D", "D\\B.txt", "D\\E", "D\\b.txt", "D\\z.txt"}));
    // A folder leaves an empty string in its slot, so one index fits both lists.
    EXPECT_EQ(files->paths, QList<QString>({path("a.txt"), QString(), path("D/B.txt"), QString(), path("D/b.txt"), path("D/z.txt")}));
    EXPECT_EQ(files->entries[0].size, 5u);
    EXPECT_TRUE(files->entries[1].isDirectory);
    EXPECT_EQ(files->entries[1].size, 0u);
    EXPECT_EQ(files->entries[4].size, 2u);
    EXPECT_EQ(files->entries[0].modified, QFileInfo(path("a.txt")).lastModified().toUTC());
}

TEST_F(RDPLocalFilesTest, LinksAndSpecialFilesAreLeftOut)
{
    folder("big/inner");
    file("big/inner/f.txt");
    folder("D");
    // The link points at a folder with content, so following it would add entries below D.
    ASSERT_EQ(::symlink(QFile::encodeName(path("big")).constData(), QFile::encodeName(path("D/link")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    const std::optional<RDPLocalFiles> files = RDPLocalFiles::collect({path("D")});
    ASSERT_TRUE(files);
    EXPECT_EQ(paths(*files), QStringList({"D"}));
    EXPECT_FALSE(RDPLocalFiles::collect({path("pipe")}));      // an empty list is no offer
    EXPECT_FALSE(RDPLocalFiles::collect({path("missing")}));
    EXPECT_FALSE(RDPLocalFiles::collect({QStringLiteral("relative/path")}));
}

TEST_F(RDPLocalFilesTest, TheLimitFailsTheWholeList)
{
    file("one");
    file("two");
    folder("F");
    file("G/inside");
    EXPECT_EQ(RDPLocalFiles::collect({path("one"), path("two"), path("F")}, 3)->entries.size(), 3);
    // G brings its child along: one, two, G and G\inside make four entries, over the limit of 3
    // that the previous call just met.
    EXPECT_FALSE(RDPLocalFiles::collect({path("one"), path("two"), path("G")}, 3));
    // Even an item that would be left out counts once the list is full.
    ASSERT_EQ(::symlink("one", QFile::encodeName(path("link")).constData()), 0);
    EXPECT_FALSE(RDPLocalFiles::collect({path("one"), path("two"), path("F"), path("link")}, 3));
}

TEST_F(RDPLocalFilesTest, FiveThousandEntriesAreOfferedAndOneMoreIsNot)
{
    folder("many");
    // 4999 files and their folder make exactly 5000 entries. Zero padding makes name order equal
    // number order, so 4998 comes last.
    for (int i = 0; i < 4999; ++i) {
        QFile f(path(QStringLiteral("many/%1").arg(i, 4, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const std::optional<RDPLocalFiles> files = RDPLocalFiles::collect({path("many")});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->entries.size(), 5000);
    EXPECT_EQ(files->entries.last().path, QStringLiteral("many\\4998"));
    file("extra");
    EXPECT_FALSE(RDPLocalFiles::collect({path("many"), path("extra")}));
    // The name sorts after the digits, so the link is met when the list already holds 5000
    // entries.
    ASSERT_EQ(::symlink("extra", QFile::encodeName(path("many/zz-link")).constData()), 0);
    EXPECT_FALSE(RDPLocalFiles::collect({path("many")}));
}

TEST_F(RDPLocalFilesTest, Answers)
{
    file("five", "12345");
    folder("F");
    const std::optional<RDPLocalFiles> files = RDPLocalFiles::collect({path("five"), path("F")});
    ASSERT_TRUE(files);
    // The size is eight bytes, lowest first. The length is passed explicitly because the zero
    // bytes would otherwise end the string.
    const QByteArray sizeOfFive("\x05\0\0\0\0\0\0\0", 8);
    // Flag 0x1 asks for the size and 0x2 for a range. A range is cut at the end of the file:
    // offset 3 with length 10 gives "45", and offset 5 gives an empty answer, which is still a
    // success, unlike nullopt.
    const struct {
        int64_t index;
        uint32_t flags;
        uint64_t offset;
        uint32_t length;
        std::optional<QByteArray> answer;
    } cases[] = {
        {0, 0x1, 0, 0, sizeOfFive},
        {0, 0x3, 1, 2, sizeOfFive}, // size wins
        {0, 0x2, 0, 5, QByteArray("12345")},
        {0, 0x2, 3, 10, QByteArray("45")},
        {0, 0x2, 5, 10, QByteArray()},
        {0, 0x2, uint64_t(INT64_MAX) + 1, 10, std::nullopt},
        {0, 0x2, 0, RDPLocalFiles::maxRange, QByteArray("12345")},
        {0, 0x2, 0, RDPLocalFiles::maxRange + 1, std::nullopt},
        {0, 0x0, 0, 5, std::nullopt},
        {1, 0x1, 0, 0, std::nullopt}, // a folder
        {2, 0x1, 0, 0, std::nullopt},
        {-1, 0x1, 0, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files->answer(c.index, c.flags, c.offset, c.length), c.answer)
            << c.index << " " << c.flags << " " << c.offset << " " << c.length;
}

TEST_F(RDPLocalFilesTest, AVanishedFileStillAnswersItsListedSize)
{
    file("gone", "abc");
    const std::optional<RDPLocalFiles> files = RDPLocalFiles::collect({path("gone")});
    ASSERT_TRUE(files);
    file("gone", "abcdefg"); // grown since: the current size is given
    EXPECT_EQ(files->answer(0, 0x1, 0, 0), QByteArray("\x07\0\0\0\0\0\0\0", 8));
    // With the file gone, the size falls back to the 3 bytes seen when collecting, while its
    // content can no longer be given.
    ASSERT_TRUE(QFile::remove(path("gone")));
    EXPECT_EQ(files->answer(0, 0x1, 0, 0), QByteArray("\x03\0\0\0\0\0\0\0", 8));
    EXPECT_FALSE(files->answer(0, 0x2, 0, 3));
}
