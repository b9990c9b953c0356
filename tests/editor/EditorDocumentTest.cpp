// An editor document over real local files and over a scripted file access: what a load keeps of
// the file (encoding, mark, line ending) and what a save writes back, the size and binary limits,
// the change-on-server question, the UTF-8 question, the save clean-up, and loads that overtake
// one another.
#include "editor/EditorDocument.h"

#include "files/SFTPError.h"
#include "model/AppSettings.h"
#include "platform/SettingsStore.h"
#include "support/Wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kol;
using Kind = EditorDocument::LoadState::Kind;

namespace {

struct ScriptedQuestions : EditorQuestions {
    QStringList asked; // message, then informative
    QList<int> answers;
    int ask(const QString& message, const QString& informative, const QStringList&, int) override
    {
        asked << message << informative;
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
    std::optional<QString> text(const QString&, const QString&, const QString&) override { return std::nullopt; }
};

// A file access whose answers the test gives, in any order.
struct ScriptedIO {
    QList<std::pair<std::optional<uint64_t>, EditorFileIO::ReadDone>> reads;
    QList<EditorFileIO::WriteDone> writes;
    QList<QByteArray> written;
    std::optional<QDateTime> serverDate;
    int dateQuestions = 0;

    EditorFileIO io()
    {
        EditorFileIO io;
        io.read = [this](std::optional<uint64_t> limit, EditorFileIO::ReadDone done) { reads.append({limit, done}); };
        io.write = [this](const QByteArray& data, EditorFileIO::WriteDone done) {
            written << data;
            writes << done;
        };
        io.modified = [this](EditorFileIO::DateDone done) {
            ++dateQuestions;
            done(serverDate);
        };
        return io;
    }
    void answerRead(int index, const QByteArray& data, std::optional<QDateTime> date = std::nullopt)
    {
        reads[index].second(EditorFileIO::ReadResult{data, date}, nullptr);
    }
};

struct Settings {
    QTemporaryDir dir;
    AppSettings settings{dir.filePath("s.conf")};
    void set(bool trim, bool finalNewline)
    {
        EditorOptions o = settings.editor();
        o.trimTrailingWhitespaceOnSave = trim;
        o.ensureFinalNewlineOnSave = finalNewline;
        settings.setEditor(o);
    }
};

void put(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray content(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool loaded(EditorDocument& d) { return test::waitUntil([&] { return d.loadState().kind != Kind::loading; }); }

bool saveNow(EditorDocument& d)
{
    std::optional<bool> result;
    d.save([&](bool saved) { result = saved; });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return result.value_or(false);
}

void typeAtEnd(EditorDocument& d, const QString& text)
{
    d.buffer().insert(d.buffer().size(), text);
}

struct LocalFile {
    QTemporaryDir dir;
    QString path = dir.filePath("f.txt");
    ScriptedQuestions questions;
    std::unique_ptr<EditorDocument> document;

    explicit LocalFile(const QByteArray& bytes, AppSettings* settings = nullptr)
    {
        put(path, bytes);
        document = std::make_unique<EditorDocument>("f.txt", path, "", std::nullopt, EditorFileIO::local(path),
                                                    settings, &questions);
    }
};

} // namespace

TEST(EditorDocument, LineEndingEncodingAndMarkSurviveALoadAndASave)
{
    struct Case {
        const char* what;
        QByteArray file;
        const char* text;
        LineEnding ending;
        const char* encodingName;
        QByteArray saved; // after " ok" was typed at the end
    };
    const Case cases[] = {
        {"LF", "a\nb\n", "a\nb\n", LineEnding::lf, "UTF-8", "a\nb\n ok"},
        {"CRLF", "a\r\nb\r\n", "a\nb\n", LineEnding::crlf, "UTF-8", "a\r\nb\r\n ok"},
        {"CR", "a\rb\r", "a\nb\n", LineEnding::cr, "UTF-8", "a\rb\r ok"},
        {"mixed, CRLF dominant", "1\r\n2\r\n3\r\n4\n", "1\n2\n3\n4\n", LineEnding::crlf, "UTF-8", "1\r\n2\r\n3\r\n4\r\n ok"},
        {"UTF-8 with its mark", "\xEF\xBB\xBFhé\n", "hé\n", LineEnding::lf, "UTF-8 (BOM)", "\xEF\xBB\xBFhé\n ok"},
        {"Windows-1252", "caf\xE9\n", "café\n", LineEnding::lf, "Windows-1252", "caf\xE9\n ok"},
        {"UTF-16 LE with NUL bytes", QByteArray("\xFF\xFEh\0i\0", 6), "hi", LineEnding::lf, "UTF-16 LE",
         QByteArray("\xFF\xFEh\0i\0 \0o\0k\0", 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalFile f(c.file);
        f.document->load(false);
        ASSERT_TRUE(loaded(*f.document));
        ASSERT_EQ(f.document->loadState().kind, Kind::ready) << f.document->loadState().message.toStdString();
        EXPECT_EQ(f.document->plainText(), QString::fromUtf8(c.text));
        EXPECT_EQ(f.document->lineEnding(), c.ending);
        EXPECT_EQ(f.document->encodingName(), QString::fromUtf8(c.encodingName));
        EXPECT_FALSE(f.document->isModified()); // neither the text nor the ending of a load
        EXPECT_FALSE(f.document->buffer().canUndo());
        typeAtEnd(*f.document, QStringLiteral(" ok"));
        EXPECT_TRUE(f.document->isModified());
        EXPECT_TRUE(saveNow(*f.document));
        EXPECT_EQ(content(f.path), c.saved);
        EXPECT_FALSE(f.document->isModified());
        EXPECT_TRUE(f.questions.asked.isEmpty());
    }
}

TEST(EditorDocument, Windows1252UntilACharacterItCannotHold)
{
    LocalFile f("caf\xE9\n");
    f.document->load(false);
    ASSERT_TRUE(loaded(*f.document));
    typeAtEnd(*f.document, QStringLiteral("€"));
    EXPECT_TRUE(saveNow(*f.document));
    EXPECT_EQ(content(f.path), "caf\xE9\n\x80");
    typeAtEnd(*f.document, QStringLiteral("ő"));
    f.questions.answers = {1}; // "Annuler": nothing written
    EXPECT_FALSE(saveNow(*f.document));
    EXPECT_EQ(f.questions.asked, (QStringList{QString::fromUtf8("Caractères impossibles à enregistrer en Windows-1252"),
                                              QString::fromUtf8("Le texte contient des caractères que cet encodage ne "
                                                                "sait pas représenter. Enregistrer en UTF-8 ?")}));
    EXPECT_EQ(content(f.path), "caf\xE9\n\x80");
    EXPECT_TRUE(f.document->isModified());
    f.questions.answers = {0};
    EXPECT_TRUE(saveNow(*f.document));
    EXPECT_EQ(content(f.path), "café\n€ő");
    EXPECT_EQ(f.document->encodingName(), QStringLiteral("UTF-8"));
}

TEST(EditorDocument, SizeLimitAndBinaryCheck)
{
    // A sparse file: text at its start, holes (NUL bytes) beyond the part the check reads.
    auto sparse = [](const QString& path, qint64 size) {
        put(path, QByteArray(EditorDocument::binaryCheckBytes, 'a'));
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
    };
    {
        LocalFile f("");
        sparse(f.path, qint64(EditorDocument::readLimit));
        f.document->load(false);
        ASSERT_TRUE(loaded(*f.document));
        EXPECT_EQ(f.document->loadState().kind, Kind::ready);
        EXPECT_EQ(f.document->buffer().size(), qint64(EditorDocument::readLimit));
    }
    {
        LocalFile f("earlier\n");
        f.document->load(false);
        ASSERT_TRUE(loaded(*f.document));
        sparse(f.path, qint64(EditorDocument::readLimit) + 1);
        f.document->load(false);
        ASSERT_TRUE(loaded(*f.document));
        const EditorDocument::LoadState state = f.document->loadState();
        EXPECT_EQ(state.kind, Kind::failed);
        EXPECT_TRUE(state.forceable);
        EXPECT_TRUE(state.message.startsWith(QString::fromUtf8("Ce fichier est très volumineux ("))) << state.message.toStdString();
        // A file of this computer is opened, not downloaded.
        EXPECT_TRUE(state.message.endsWith(QString::fromUtf8(") : l'ouvrir peut être long et utiliser beaucoup de mémoire.")))
            << state.message.toStdString();
        EXPECT_EQ(f.document->plainText(), QStringLiteral("earlier\n")); // the earlier text stays
        EXPECT_FALSE(saveNow(*f.document));                               // nothing to save from a failure
        f.document->load(true);
        ASSERT_TRUE(loaded(*f.document));
        EXPECT_EQ(f.document->loadState().kind, Kind::ready);
    }
    const std::pair<qsizetype, bool> nul[] = {{0, true}, {7999, true}, {8000, false}};
    for (const auto& [at, fails] : nul) {
        SCOPED_TRACE(at);
        QByteArray bytes(9000, 'x');
        bytes[at] = '\0';
        LocalFile f(bytes);
        f.document->load(false);
        ASSERT_TRUE(loaded(*f.document));
        EXPECT_EQ(f.document->loadState() == EditorDocument::LoadState::failed(
                      QString::fromUtf8("Ce fichier ne ressemble pas à du texte (il contient des octets nuls)."), true),
                  fails);
        if (fails) {
            f.document->load(true);
            ASSERT_TRUE(loaded(*f.document));
            EXPECT_EQ(f.document->loadState().kind, Kind::ready);
        }
    }
}

// A file opened past the binary check and saved without an edit keeps its bytes: its text is a
// reading of them (lone CRs, NULs, bytes of no encoding), and the save clean-up does not run.
// Edited, it is written only once the user agreed.
TEST(EditorDocument, AnUnchangedForcedDocumentKeepsItsBytes)
{
    Settings settings;
    settings.set(true, true);
    const QByteArray lone = QByteArray::fromHex("00454c46010d73746172740d6d6964200dfffe0d0d"); // NUL, lone CRs, no encoding
    const QByteArray mixed = QByteArray::fromHex("00610d0a620d630a20208081"); // NUL, CRLF, CR and LF
    const QByteArray large = QByteArray(EditorDocument::binaryCheckBytes, '\0') + "\rtail  ";
    for (const QByteArray& bytes : {lone, mixed, large}) {
        SCOPED_TRACE(bytes.left(12).toHex().toStdString());
        LocalFile f(bytes, &settings.settings);
        f.document->load(false);
        ASSERT_TRUE(loaded(*f.document));
        ASSERT_EQ(f.document->loadState().kind, Kind::failed);
        f.document->load(true);
        ASSERT_TRUE(loaded(*f.document));
        ASSERT_EQ(f.document->loadState().kind, Kind::ready);
        EXPECT_FALSE(f.document->isModified());
        EXPECT_TRUE(saveNow(*f.document));
        EXPECT_EQ(content(f.path), bytes);
        EXPECT_FALSE(f.document->isModified());
        // An edit is the user's own change, but the other bytes would be written as read: the
        // save asks first, and "Annuler" leaves the file as it was.
        typeAtEnd(*f.document, QStringLiteral("x"));
        f.questions.answers = {1};
        EXPECT_FALSE(saveNow(*f.document));
        EXPECT_EQ(f.questions.asked.value(0), QString::fromUtf8("« f.txt » n'est pas un simple fichier texte"));
        EXPECT_EQ(content(f.path), bytes);
        EXPECT_TRUE(f.document->isModified());
        EXPECT_EQ(f.document->message(), QString::fromUtf8("Enregistrement annulé : le fichier est resté tel qu'il était."));
        // Agreed, it is written, and not asked again for this opening.
        f.questions.asked.clear();
        f.questions.answers = {0};
        EXPECT_TRUE(saveNow(*f.document));
        EXPECT_NE(content(f.path), bytes);
        EXPECT_TRUE(content(f.path).contains('x'));
        typeAtEnd(*f.document, QStringLiteral("y"));
        EXPECT_TRUE(saveNow(*f.document));
        EXPECT_EQ(f.questions.asked.size(), 2); // message and informative, once
    }
}

TEST(EditorDocument, OnlyTheNewestLoadShowsItsText)
{
    ScriptedIO io;
    EditorDocument d("f", "/f", "srv", std::nullopt, io.io(), nullptr, nullptr);
    d.load(false);
    d.load(false);
    ASSERT_EQ(io.reads.size(), 2);
    EXPECT_EQ(io.reads[0].first, std::optional<uint64_t>(EditorDocument::readLimit));
    io.answerRead(1, "second");
    ASSERT_TRUE(test::waitUntil([&] { return d.loadState().kind == Kind::ready; }));
    io.answerRead(0, "first");
    QTest::qWait(50); // the late answer has every chance to land
    QCoreApplication::processEvents();
    EXPECT_EQ(d.plainText(), QStringLiteral("second"));
}

TEST(EditorDocument, AnyOtherDateOnTheServerIsAskedAbout)
{
    const QDateTime known = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    struct Case {
        const char* what;
        std::optional<qint64> laterMs; // server date minus the known one; none: unknown
        bool asks;
    };
    const Case cases[] = {
        // Both dates are the server's: a later one and an earlier one (a file put back, a clock
        // set back) both mean somebody else wrote it.
        {"same date", 0, false}, {"one second later", 1000, true}, {"1.5 s later", 1500, true},
        {"earlier", -60000, true}, {"no date", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedIO io;
        ScriptedQuestions questions;
        Settings s;
        s.set(true, true);
        EditorDocument d("f", "/srv/f", "srv", QUuid::createUuid(), io.io(), &s.settings, &questions);
        d.load(false);
        io.answerRead(0, "a  \nb", known);
        ASSERT_TRUE(test::waitUntil([&] { return d.loadState().kind == Kind::ready; }));
        io.serverDate = c.laterMs ? std::optional(known.addMSecs(*c.laterMs)) : std::nullopt;
        questions.answers = {1}; // "Annuler"
        std::optional<bool> result;
        d.save([&](bool saved) { result = saved; });
        EXPECT_EQ(!questions.asked.isEmpty(), c.asks);
        if (c.asks) {
            EXPECT_EQ(questions.asked.value(0), QString::fromUtf8("« f » a changé sur le serveur"));
            EXPECT_TRUE(questions.asked.value(1).startsWith(
                QString::fromUtf8("Le fichier a été modifié depuis son ouverture dans Kolvenmark (")));
            EXPECT_TRUE(questions.asked.value(1).endsWith(
                QString::fromUtf8("). L'enregistrer maintenant écrasera ces changements.")));
            EXPECT_EQ(result, std::optional(false));
            EXPECT_EQ(d.message(), QString::fromUtf8("Enregistrement annulé : le fichier a changé sur le serveur."));
            EXPECT_TRUE(io.written.isEmpty());
        } else {
            ASSERT_EQ(io.writes.size(), 1);
            io.writes[0](known.addSecs(5), nullptr);
            EXPECT_EQ(result, std::optional(true));
            EXPECT_EQ(d.knownModified(), known.addSecs(5));
        }
        // Either way the clean-up stays in the text, as an edit.
        EXPECT_EQ(d.plainText(), QStringLiteral("a\nb\n"));
        EXPECT_EQ(d.isModified(), c.asks);
    }
}

// A file of this computer changed on its disk, a remote one on its server: the question says
// which.
TEST(EditorDocument, TheChangeQuestionNamesWhereTheFileIs)
{
    const QDateTime known = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (const auto& [host, where] : {std::pair{"srv", "sur le serveur"}, std::pair{"", "sur le disque"}}) {
        SCOPED_TRACE(host);
        ScriptedIO io;
        ScriptedQuestions questions;
        EditorDocument d("utf8.txt", "/x/utf8.txt", host, std::nullopt, io.io(), nullptr, &questions);
        d.load(false);
        io.answerRead(0, "a\n", known);
        ASSERT_TRUE(test::waitUntil([&] { return d.loadState().kind == Kind::ready; }));
        typeAtEnd(d, QStringLiteral("b"));
        io.serverDate = known.addSecs(3);
        questions.answers = {1};
        d.save({});
        EXPECT_EQ(questions.asked.value(0), QStringLiteral("« utf8.txt » a changé %1").arg(QString::fromUtf8(where)));
        EXPECT_EQ(d.message(), QStringLiteral("Enregistrement annulé : le fichier a changé %1.").arg(QString::fromUtf8(where)));
    }
}

TEST(EditorDocument, SaveCleanUpIsOneUndoStep)
{
    struct Case {
        bool trim, finalNewline;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {true, false, "x \t\nkeep\n", "x\nkeep\n"},
        {true, false, "   \n", "\n"},
        {true, false, "a\nlast \t", "a\nlast"},
        {true, false, "in side\t \tend", "in side\t \tend"},
        {false, true, "letter", "letter\n"},
        {false, true, "done\n", "done\n"},
        {false, true, "", ""},
        {true, true, "a \nb  ", "a\nb\n"},
        {false, false, "a \nb  ", "a \nb  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ScriptedIO io;
        Settings s;
        s.set(c.trim, c.finalNewline);
        EditorDocument d("f", "/f", "", std::nullopt, io.io(), &s.settings, nullptr);
        d.load(false);
        io.answerRead(0, c.before);
        ASSERT_TRUE(test::waitUntil([&] { return d.loadState().kind == Kind::ready; }));
        d.save({});
        ASSERT_EQ(io.written.size(), 1);
        EXPECT_EQ(io.written[0], QByteArray(c.after));
        if (QByteArray(c.before) != QByteArray(c.after)) {
            d.buffer().undo();
            EXPECT_EQ(d.plainText(), QString::fromUtf8(c.before));
        }
    }
}

TEST(EditorDocument, WriteOutcomesAndEditsDuringTheWrite)
{
    ScriptedIO io;
    EditorDocument d("f", "/f", "srv", QUuid::createUuid(), io.io(), nullptr, nullptr);
    EXPECT_FALSE(saveNow(d)); // still loading
    d.load(false);
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    io.answerRead(0, "text", first);
    ASSERT_TRUE(test::waitUntil([&] { return d.loadState().kind == Kind::ready; }));

    // Line ending: the same value changes nothing, another marks the document.
    d.setLineEnding(LineEnding::lf);
    EXPECT_FALSE(d.isModified());
    d.setLineEnding(LineEnding::crlf);
    EXPECT_TRUE(d.isModified());

    // A failed write: message, still modified, the known date unchanged.
    std::optional<bool> result;
    d.save([&](bool saved) { result = saved; });
    EXPECT_TRUE(d.isSaving());
    EXPECT_FALSE(saveNow(d)); // a second save while one runs
    io.writes[0](std::nullopt, std::make_exception_ptr(RemoteFileError::notConnected()));
    EXPECT_EQ(result, std::optional(false));
    EXPECT_EQ(d.message(), QString::fromUtf8("Enregistrement impossible : La connexion SFTP est fermée. Relancez la "
                                             "session SSH pour enregistrer."));
    EXPECT_TRUE(d.isModified());
    EXPECT_EQ(d.knownModified(), first);

    // Typing while the write runs: those edits are not in the file, the document stays modified.
    d.save({});
    typeAtEnd(d, QStringLiteral("!"));
    EXPECT_EQ(d.message(), std::nullopt); // an edit clears the message
    io.writes[1](std::nullopt, nullptr);
    EXPECT_EQ(io.written[1], "text");
    EXPECT_TRUE(d.isModified());
    EXPECT_EQ(d.knownModified(), first); // no date from the write: the earlier one stays
    EXPECT_TRUE(d.lastSaved().has_value());

    // A save without changes writes again.
    d.save({});
    io.writes[2](first.addSecs(1), nullptr);
    d.save({});
    EXPECT_EQ(io.written.size(), 4);
    EXPECT_FALSE(d.isModified());
}

TEST(EditorDocument, ReloadAsksBeforeDroppingChanges)
{
    ScriptedIO io;
    ScriptedQuestions questions;
    EditorDocument d("f.conf", "/f.conf", "", std::nullopt, io.io(), nullptr, &questions);
    d.load(false);
    io.answerRead(0, "one");
    ASSERT_TRUE(test::waitUntil([&] { return d.loadState().kind == Kind::ready; }));
    d.reload(); // nothing changed: no question
    EXPECT_TRUE(questions.asked.isEmpty());
    ASSERT_EQ(io.reads.size(), 2);
    io.answerRead(1, "one");
    ASSERT_TRUE(test::waitUntil([&] { return d.loadState().kind == Kind::ready; }));

    typeAtEnd(d, QStringLiteral("!"));
    questions.answers = {1}; // "Annuler"
    d.reload();
    EXPECT_EQ(questions.asked, (QStringList{QString::fromUtf8("Recharger « f.conf » ?"),
                                            QString::fromUtf8("Les modifications non enregistrées seront perdues.")}));
    EXPECT_EQ(io.reads.size(), 2);
    EXPECT_EQ(d.plainText(), QStringLiteral("one!"));
    questions.answers = {0}; // "Recharger"
    d.reload();
    ASSERT_EQ(io.reads.size(), 3);
    io.answerRead(2, "two");
    ASSERT_TRUE(test::waitUntil([&] { return d.loadState().kind == Kind::ready; }));
    EXPECT_EQ(d.plainText(), QStringLiteral("two"));
    EXPECT_FALSE(d.isModified());
    EXPECT_FALSE(d.buffer().canUndo());
}
