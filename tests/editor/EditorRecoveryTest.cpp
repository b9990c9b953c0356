// Recovery copies of unsaved text: written a few seconds after an edit and when asked (the quit),
// private, replaced as the text changes, gone once the text is saved or given up, kept when the
// document goes with its text unsaved (the end of a run); the same for a remote document.
#include "editor/EditorDocument.h"
#include "editor/EditorRecovery.h"

#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;
using Kind = EditorDocument::LoadState::Kind;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::optional<EditorRecovery::Copy> copyOf(const QUuid& id)
{
    for (const EditorRecovery::Copy& copy : EditorRecovery::list())
        if (copy.id == id)
            return copy;
    return std::nullopt;
}

// A file access that reads `text` and writes at once, or fails when told.
struct MemoryIO {
    QByteArray stored;
    bool failWrites = false;
    EditorFileIO io()
    {
        EditorFileIO io;
        io.read = [this](std::optional<uint64_t>, EditorFileIO::ReadDone done) {
            done(EditorFileIO::ReadResult{stored, std::nullopt}, nullptr);
        };
        io.write = [this](const QByteArray& data, EditorFileIO::WriteDone done) {
            if (failWrites)
                return done(std::nullopt, std::make_exception_ptr(std::runtime_error("disque plein")));
            stored = data;
            done(std::nullopt, nullptr);
        };
        io.modified = [](EditorFileIO::DateDone done) { done(std::nullopt); };
        return io;
    }
};

struct Fixture {
    Fixture() { QDir(EditorRecovery::folder()).removeRecursively(); }
    ~Fixture() { QDir(EditorRecovery::folder()).removeRecursively(); }
};

bool saveNow(EditorDocument& d)
{
    std::optional<bool> result;
    d.save([&](bool saved) { result = saved; });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return result.value_or(false);
}

} // namespace

TEST(EditorRecovery, UnsavedTextIsCopiedWhileEditedAndGoesOnceSaved)
{
    Fixture clean;
    for (const QString& host : {QString(), QStringLiteral("web-01")}) {
        SCOPED_TRACE(host.isEmpty() ? "local" : "remote");
        MemoryIO file{"alpha\nbeta\n"};
        auto document = std::make_unique<EditorDocument>("app.conf", "/etc/app.conf", host, std::nullopt, file.io(),
                                                         nullptr, nullptr);
        document->load(false);
        ASSERT_TRUE(test::waitUntil([&] { return document->loadState().kind == Kind::ready; }));
        EXPECT_FALSE(copyOf(document->id)) << "nothing to keep before an edit";

        // A few seconds after an edit, without anybody asking.
        document->buffer().insert(0, QStringLiteral("gamma\n"));
        ASSERT_TRUE(test::waitUntil([&] { return copyOf(document->id).has_value(); }, 30000)) << "no copy was written";
        std::optional<EditorRecovery::Copy> copy = copyOf(document->id);
        EXPECT_EQ(copy->text, QStringLiteral("gamma\nalpha\nbeta\n"));
        EXPECT_EQ(copy->path, QStringLiteral("/etc/app.conf"));
        EXPECT_EQ(copy->host, host);
        EXPECT_EQ(copy->fileName, QStringLiteral("app.conf"));
        EXPECT_TRUE(copy->written.isValid());
        EXPECT_EQ(modeOf(EditorRecovery::filePath(document->id)), 0600u);
        EXPECT_EQ(modeOf(EditorRecovery::folder()), 0700u);

        // Asked (the quit): the newest text.
        document->buffer().insert(document->buffer().size(), QStringLiteral("delta\n"));
        document->keepForRecovery();
        EXPECT_EQ(copyOf(document->id)->text, QStringLiteral("gamma\nalpha\nbeta\ndelta\n"));

        // A failed save keeps it; a save that wrote the text removes it.
        file.failWrites = true;
        EXPECT_FALSE(saveNow(*document));
        EXPECT_TRUE(copyOf(document->id));
        file.failWrites = false;
        EXPECT_TRUE(saveNow(*document));
        EXPECT_FALSE(copyOf(document->id));
        document->keepForRecovery();
        EXPECT_FALSE(copyOf(document->id)) << "saved text needs no copy";

        // Given up ("Ne pas enregistrer"): gone, and the quit after it writes none.
        document->buffer().insert(0, QStringLiteral("epsilon\n"));
        document->keepForRecovery();
        ASSERT_TRUE(copyOf(document->id));
        document->dropRecovery();
        EXPECT_FALSE(copyOf(document->id));
        document->keepForRecovery();
        EXPECT_FALSE(copyOf(document->id));

        // The document going with its text unsaved is the end of a run: the copy stays.
        document->buffer().insert(0, QStringLiteral("zeta\n"));
        document->keepForRecovery();
        const QUuid id = document->id;
        document.reset();
        ASSERT_TRUE(copyOf(id));
        EXPECT_EQ(copyOf(id)->text, QStringLiteral("zeta\nepsilon\ngamma\nalpha\nbeta\ndelta\n"));
        EditorRecovery::remove(id);
    }
}

TEST(EditorRecovery, AdoptedTextIsOneUndoStepAndKeepsItsCopyUntilSaved)
{
    Fixture clean;
    EditorRecovery::Copy earlier{QUuid::createUuid(), "app.conf", "/etc/app.conf", {}, "recovered\ntext\n",
                                 QDateTime::currentDateTimeUtc()};
    EditorRecovery::write(earlier);
    MemoryIO file{"on disk\n"};
    EditorDocument document("app.conf", "/etc/app.conf", {}, std::nullopt, file.io(), nullptr, nullptr);
    document.load(false);
    ASSERT_TRUE(test::waitUntil([&] { return document.loadState().kind == Kind::ready; }));
    document.adoptRecovery(earlier.id, earlier.text);
    EXPECT_TRUE(document.isModified());
    EXPECT_EQ(document.plainText(), earlier.text);
    document.buffer().undo();
    EXPECT_EQ(document.plainText(), QStringLiteral("on disk\n"));
    document.buffer().redo();
    document.keepForRecovery();
    EXPECT_EQ(EditorRecovery::list().size(), 1) << "the document writes the copy it took";
    EXPECT_TRUE(saveNow(document));
    EXPECT_EQ(file.stored, QByteArray("recovered\ntext\n"));
    EXPECT_TRUE(EditorRecovery::list().isEmpty());
}
