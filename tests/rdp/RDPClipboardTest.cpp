// The clipboard bridge against a scripted channel: the "server" answers from tables the test
// sets, one event-loop turn later, as the connection thread would.
#include "platform/Clipboard.h"
#include "platform/Quarantine.h"
#include "rdp/RDPBytes.h"
#include "rdp/RDPClipboard.h"
#include "rdp/RDPClipboardCodec.h"
#include "support/Wait.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

namespace {

// One recorded requestFile call. In flags, 0x1 asks for a file's size and 0x2 for a range of its
// bytes; index is the position in the file list, counting folders.
struct FileRequest {
    uint32_t stream, index, flags;
    uint64_t offset;
    uint32_t length;
};

// Stands in for the connection. Calls from the bridge are appended to lists that the tests read,
// and requests are answered from serveData and serveFile. A handler that returns nullopt reports a
// failure, while an unset handler leaves the request pending, so the test can answer by hand or
// let it time out.
class ScriptedChannel final : public RDPClipboardChannel {
public:
    struct Response {
        uint32_t id; // format or stream
        bool ok;
        QByteArray data;
    };

    void announce(const QList<RDPAnnouncedFormat>& formats) override { announcements.append(formats); }
    void requestData(uint32_t format) override
    {
        dataRequests.append(format);
        if (!serveData)
            return;
        // The answer is computed now and delivered later, so a test that swaps serveData in
        // between does not change a reply already on its way.
        std::optional<QByteArray> answer = serveData(format);
        later([this, answer] { bridge->finishData(answer); });
    }
    void respondData(uint32_t format, bool ok, const QByteArray& data) override { dataResponses.append({format, ok, data}); }
    void requestFile(uint32_t stream, uint32_t index, uint32_t flags, uint64_t offset, uint32_t length) override
    {
        const FileRequest request{stream, index, flags, offset, length};
        fileRequests.append(request);
        if (!serveFile)
            return;
        std::optional<QByteArray> answer = serveFile(request);
        later([this, stream, answer] { bridge->serverSentFile(stream, answer); });
    }
    void respondFile(uint32_t stream, bool ok, const QByteArray& data) override { fileResponses.append({stream, ok, data}); }

    // Set by the fixture once the bridge exists, because each of the two needs the other. It turns
    // null by itself when the bridge is destroyed.
    QPointer<RDPClipboard> bridge;
    std::function<std::optional<QByteArray>(uint32_t)> serveData;            // unset: never answers
    std::function<std::optional<QByteArray>(const FileRequest&)> serveFile;  // unset: never answers

    QList<QList<RDPAnnouncedFormat>> announcements;
    QList<uint32_t> dataRequests;
    QList<Response> dataResponses;
    QList<FileRequest> fileRequests;
    QList<Response> fileResponses;

private:
    void later(std::function<void()> f)
    {
        // Queued, so the bridge is not re-entered from inside its own request call. The closure
        // holds its own copy of the QPointer: f uses the channel, which outlives the bridge, so a
        // non-null bridge means that the channel is still there as well. A reply left in the queue
        // after the test is dropped without touching either.
        QMetaObject::invokeMethod(qApp, [bridge = bridge, f = std::move(f)] {
            if (bridge)
                f();
        }, Qt::QueuedConnection);
    }
};

// The order counts, since the tests compare whole lists: Unicode text comes before the 8-bit text.
QList<RDPAnnouncedFormat> textFormats() { return {{13, std::nullopt}, {1, std::nullopt}}; }
// Registered formats are announced with a name beside the number. These are the ids this side
// hands out, and the server uses 0xC0A2 to ask for the file list; the ids in the tests' server
// lists are the server's own.
QList<RDPAnnouncedFormat> fileFormats() { return {{0xC0A2, QStringLiteral("FileGroupDescriptorW")}, {0xC0A3, QStringLiteral("FileContents")}}; }

RDPRemoteFormats remote(std::initializer_list<uint32_t> ids, QList<std::optional<QString>> names = {})
{
    return RDPRemoteFormats(QList<uint32_t>(ids), names);
}

// The bytes of a received file: a pattern that shows a misplaced piece.
QByteArray pattern(uint32_t index, uint64_t offset, uint32_t length)
{
    // Left uninitialized because the loop writes each byte. For index 2 at offset 0, the first
    // three bytes are 2, 9 and 16.
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = char((offset + i) * 7 + index);
    return out;
}

mode_t modeOf(const QString& path)
{
    // lstat looks at the entry itself and not at the target of a link. The mask removes the file
    // type and keeps the permission bits along with setuid, setgid and sticky.
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Wires a bridge to the scripted channel and the clipboard, and counts ended fetches and status
// texts. Tests act as the server through the bridge's server... calls and finishData, and as the
// user by setting the board and then calling checkClipboard.
class RDPClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        board.setText(QString(), false);
        // The bridge gets its channel through this function and not as a fixed pointer. Setting
        // open to false makes it return null, which is how a test plays a missing session.
        bridge = std::make_unique<RDPClipboard>([this]() -> RDPClipboardChannel* { return open ? &channel : nullptr; }, &board);
        channel.bridge = bridge.get();
        RDPClipboard::Timing timing;
        // One hour, so the periodic look does not fire during a test and announcements appear at
        // known points.
        timing.watchMs = 3600000; // the test looks at the clipboard itself
        timing.statusSecondMs = 10;
        bridge->setTiming(timing);
        QObject::connect(bridge.get(), &RDPClipboard::fetchEnded, [this] { ++fetchesEnded; });
        bridge->onStatus = [this](const std::optional<QString>& text) { statuses.append(text.value_or(QStringLiteral("<none>"))); };
    }
    // The bridge goes first, while the board and the channel it points to are still alive. This
    // also nulls channel.bridge, which disarms replies still in the queue.
    void TearDown() override { bridge.reset(); }

    // Starting announces the text already on the clipboard. That announcement is thrown away, so
    // what a test finds in the list afterwards was caused by its own steps.
    void startWith(const QString& text)
    {
        board.setText(text, false);
        bridge->start();
        channel.announcements.clear();
    }

    // Every fetch ends once, some at once and some later: each call waits for the next end.
    bool waitFetch()
    {
        // Compares two counters instead of waiting for the signal itself, so a fetch that ended
        // before this call is not missed. With one end counted and none seen it returns at once;
        // the next call then needs a second end.
        const bool ok = test::waitUntil([&] { return fetchesEnded > fetchesSeen; }, 20000);
        if (ok)
            ++fetchesSeen;
        return ok;
    }

    // A server that lists `entries` and serves every range from `pattern`.
    void serveFiles(const QList<RDPFileEntry>& entries)
    {
        // The entries are captured by value because the handler runs after this function has
        // returned. 49500 matches the file-list id in serverFiles; a request for another format is
        // answered with a failure.
        channel.serveData = [entries](uint32_t format) -> std::optional<QByteArray> {
            if (format != 49500)
                return std::nullopt;
            return RDPFileGroup::encode(entries);
        };
        channel.serveFile = [](const FileRequest& r) -> std::optional<QByteArray> { return pattern(r.index, r.offset, r.length); };
    }
    // Text is listed beside the files, so a bridge that fell back to it would show up in the
    // clipboard.
    static RDPRemoteFormats serverFiles() { return remote({49500, 13}, {QStringLiteral("FileGroupDescriptorW"), std::nullopt}); }

    QStringList receivedFolders() const
    {
        return QDir(RDPClipboard::receiveBase()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    SystemPasteboard board;
    ScriptedChannel channel;
    bool open = true;
    // Declared after board and channel, so it is destroyed before them even without TearDown.
    std::unique_ptr<RDPClipboard> bridge;
    QStringList statuses;
    int fetchesEnded = 0;
    int fetchesSeen = 0;
};

} // namespace

// --- Ours to the server ---

TEST_F(RDPClipboardTest, AnnouncesWhatTheClipboardHolds)
{
    board.setText(QStringLiteral("bonjour"), false);
    // Text is announced within start itself, so no wait is needed here. Copied files take longer,
    // and their tests wait for the announcement.
    bridge->start();
    ASSERT_EQ(channel.announcements.size(), 1);
    EXPECT_EQ(channel.announcements[0], textFormats());

    auto* picture = new QMimeData;
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setImageData(image);
    picture->setText(QStringLiteral("légende"));
    board.setMimeData(picture);
    board.setMimeData(new QMimeData); // two changes between looks: announced once, as it is now
    auto* both = new QMimeData;
    both->setImageData(image);
    both->setText(QStringLiteral("légende"));
    board.setMimeData(both);
    bridge->checkClipboard();
    ASSERT_EQ(channel.announcements.size(), 2);
    // Pictures come before text, and one picture is offered twice, as PNG and as format 8, so the
    // server can choose.
    EXPECT_EQ(channel.announcements[1], (QList<RDPAnnouncedFormat>{{0xC0A1, QStringLiteral("PNG")}, {8, std::nullopt}, {13, std::nullopt}, {1, std::nullopt}}));

    bridge->checkClipboard(); // no change: nothing
    board.setMimeData(new QMimeData);
    bridge->checkClipboard();
    ASSERT_EQ(channel.announcements.size(), 3);
    // An emptied clipboard is announced as an empty list; staying silent would leave the server
    // with the earlier offer.
    EXPECT_TRUE(channel.announcements[2].isEmpty());
}

TEST_F(RDPClipboardTest, AnswersDataRequestsFromTheClipboardAsItIsThen)
{
    startWith(QStringLiteral("été\n"));
    bridge->serverWantsData(13);
    bridge->serverWantsData(1);
    board.setText(QStringLiteral("changé"), false); // not yet seen by the watcher: still answered from now
    bridge->serverWantsData(13);
    bridge->serverWantsData(8);       // no picture
    bridge->serverWantsData(0xC0A2);  // no files
    bridge->serverWantsData(49999);
    ASSERT_EQ(channel.dataResponses.size(), 6);
    // Line ends are converted on the way out: the single \n becomes \r\n.
    EXPECT_EQ(channel.dataResponses[0].data, RDPClipboardCodec::encodeUnicodeText(QStringLiteral("été\r\n")));
    EXPECT_TRUE(channel.dataResponses[0].ok);
    // Format 1 uses one byte per character, with é as E9, and ends with a zero byte. The length is
    // given because the literal would otherwise stop at that zero: three letters, two line-end
    // bytes and the terminator make 6.
    EXPECT_EQ(channel.dataResponses[1].data, QByteArray("\xE9t\xE9\r\n\0", 6));
    EXPECT_EQ(channel.dataResponses[2].data, RDPClipboardCodec::encodeUnicodeText(QStringLiteral("changé")));
    // A request that cannot be met still gets a response, marked as failed and empty. The count of
    // six above covers these three.
    for (int i = 3; i < 6; ++i) {
        EXPECT_FALSE(channel.dataResponses[i].ok) << i;
        EXPECT_TRUE(channel.dataResponses[i].data.isEmpty()) << i;
    }

    auto* picture = new QMimeData;
    QImage image(3, 1, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 255));
    picture->setImageData(image);
    board.setMimeData(picture);
    bridge->serverWantsData(8);
    bridge->serverWantsData(0xC0A1);
    EXPECT_EQ(channel.dataResponses[6].data, RDPClipboardCodec::dibData(image));
    // The PNG is compared after decoding, by pixel, so the test does not depend on how the encoder
    // compresses.
    const std::optional<QImage> png = RDPClipboardCodec::imageFromPNG(channel.dataResponses[7].data);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->pixel(2, 0), qRgb(0, 0, 255));
}

TEST_F(RDPClipboardTest, OffersCopiedFilesAndAnswersTheirContents)
{
    QTemporaryDir dir;
    // The empty subfolder E counts as an entry of its own, so two copied items make three entries:
    // five.txt, D and D\E.
    QDir(dir.path()).mkpath(QStringLiteral("D/E"));
    QFile five(dir.filePath(QStringLiteral("five.txt")));
    ASSERT_TRUE(five.open(QIODevice::WriteOnly));
    five.write("12345");
    five.close();
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("five.txt"))), QUrl::fromLocalFile(dir.filePath(QStringLiteral("D")))});
    files->setText(QStringLiteral("five.txt D")); // file managers add the names as text: not offered
    board.setMimeData(files);
    bridge->start();
    // The announcement for files does not come from within start, so the event loop has to run
    // first.
    ASSERT_TRUE(test::waitUntil([&] { return channel.announcements.size() == 1; }, 20000));
    EXPECT_EQ(channel.announcements[0], fileFormats());
    ASSERT_EQ(bridge->localFiles().entries.size(), 3);

    bridge->serverWantsData(0xC0A2);
    ASSERT_EQ(channel.dataResponses.size(), 1);
    // The server refers to files by index into this list, so what is sent has to match localFiles
    // entry for entry.
    EXPECT_EQ(channel.dataResponses[0].data, RDPFileGroup::encode(bridge->localFiles().entries));
    EXPECT_EQ(channel.dataResponses[0].data.size(), 4 + 3 * 592);

    bridge->serverWantsFile(70, 0, 0x1, 0, 0);
    // Ten bytes from offset 3 of a five-byte file: the answer is cut to the two that exist, "45".
    bridge->serverWantsFile(71, 0, 0x2, 3, 10);
    bridge->serverWantsFile(72, 0, 0x2, 5, 10);
    bridge->serverWantsFile(73, 1, 0x1, 0, 0); // the folder D
    ASSERT_TRUE(test::waitUntil([&] { return channel.fileResponses.size() == 4; }, 20000));
    // Sorted by stream number, since that number ties an answer to its request and the order of
    // arrival is not part of the test.
    std::map<uint32_t, ScriptedChannel::Response> byStream;
    for (const auto& r : channel.fileResponses)
        byStream[r.id] = r;
    // A size is answered as eight bytes, lowest first: 5 followed by seven zeros.
    EXPECT_EQ(byStream[70].data, QByteArray("\x05\0\0\0\0\0\0\0", 8));
    EXPECT_TRUE(byStream[70].ok);
    EXPECT_EQ(byStream[71].data, QByteArray("45"));
    EXPECT_TRUE(byStream[72].ok); // success without bytes at the end of the file
    EXPECT_TRUE(byStream[72].data.isEmpty());
    // A folder has no contents to serve, so even its size is refused.
    EXPECT_FALSE(byStream[73].ok);
}

TEST_F(RDPClipboardTest, TooManyLocalEntriesOfferTheTextInstead)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("many"));
    for (int i = 0; i < 5000; ++i) { // with the folder itself: 5001 entries
        // Declared inside the loop, so each file is closed before the next one opens and 5000
        // descriptors are not held at once.
        QFile f(dir.filePath(QStringLiteral("many/%1").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("many")))});
    board.setMimeData(files);
    bridge->start();
    ASSERT_TRUE(test::waitUntil([&] { return channel.announcements.size() == 1; }, 20000));
    EXPECT_EQ(channel.announcements[0], textFormats()); // the URL list's text form
    EXPECT_TRUE(bridge->localFiles().isEmpty());
    // The file list is not on offer after the fallback, and asking for it anyway gets a refusal
    // instead of a partial list.
    bridge->serverWantsData(0xC0A2);
    EXPECT_FALSE(channel.dataResponses.last().ok);
}

TEST_F(RDPClipboardTest, NothingGoesOutWithoutASession)
{
    // Cleared before start, so the announcement, the answer to a data request and the fetch of a
    // server copy each meet a null channel. None is recorded, and the local clipboard keeps its
    // text.
    open = false;
    startWith(QStringLiteral("x"));
    bridge->serverWantsData(13);
    bridge->serverCopied(remote({13}));
    EXPECT_TRUE(channel.announcements.isEmpty());
    EXPECT_TRUE(channel.dataResponses.isEmpty());
    EXPECT_TRUE(channel.dataRequests.isEmpty());
    EXPECT_EQ(board.text(), QStringLiteral("x"));
}

// --- The server's to ours ---

TEST_F(RDPClipboardTest, ServerTextReachesTheClipboardAndIsNotAnnouncedBack)
{
    startWith(QStringLiteral("avant"));
    channel.serveData = [](uint32_t format) -> std::optional<QByteArray> {
        if (format != 13)
            return std::nullopt;
        return RDPClipboardCodec::encodeUnicodeText(QStringLiteral("été → serveur\r\n"));
    };
    bridge->serverCopied(remote({13, 1}));
    ASSERT_TRUE(waitFetch());
    // Both text formats were on offer; one request for the Unicode one is enough.
    EXPECT_EQ(channel.dataRequests, QList<uint32_t>{13});
    EXPECT_EQ(board.text(), QStringLiteral("été → serveur\n"));
    // Writing the server's text changed the clipboard, yet this look must stay silent, or the two
    // sides would send the same text back and forth.
    bridge->checkClipboard();
    EXPECT_TRUE(channel.announcements.isEmpty());
    // The same text copied again here is the user's: announced.
    board.setText(QStringLiteral("été → serveur\n"), false);
    bridge->checkClipboard();
    ASSERT_EQ(channel.announcements.size(), 1);
    EXPECT_EQ(channel.announcements[0], textFormats());
}

TEST_F(RDPClipboardTest, FetchesOnlyTheFirstKindInOrderOfPreference)
{
    startWith(QStringLiteral("avant"));
    // A refused picture falls back to the server's other picture formats, never to its text.
    const struct {
        RDPRemoteFormats formats;
        QList<uint32_t> fetched;
    } cases[] = {
        {remote({1, 13, 49500}, {std::nullopt, std::nullopt, QStringLiteral("FileGroupDescriptorW")}), {49500}},
        {remote({8, 49600, 13}, {std::nullopt, QStringLiteral("PNG"), std::nullopt}), {49600, 8}},
        {remote({8, 17, 1}), {17, 8}},
        {remote({1, 8}), {8}},
        {remote({1, 13}), {13}},
        {remote({1}), {1}},
    };
    channel.serveData = [](uint32_t) -> std::optional<QByteArray> { return std::nullopt; }; // failures: nothing written
    for (const auto& c : cases) {
        channel.dataRequests.clear();
        bridge->serverCopied(c.formats);
        // A fetch that tries two formats still ends once, so one wait per row is right.
        ASSERT_TRUE(waitFetch());
        EXPECT_EQ(channel.dataRequests, c.fetched);
    }
    EXPECT_EQ(board.text(), QStringLiteral("avant"));
    channel.dataRequests.clear();
    bridge->serverCopied(remote({3, 49999}, {std::nullopt, QStringLiteral("HTML Format")}));
    // No request is expected, so one turn of the event loop gives a stray one the chance to
    // appear.
    QCoreApplication::processEvents();
    EXPECT_TRUE(channel.dataRequests.isEmpty());
}

TEST_F(RDPClipboardTest, ServerPicturesArriveAsPNG)
{
    startWith(QStringLiteral("avant"));
    QImage image(2, 1, QImage::Format_RGB32);
    // Two different colours in one row reveal swapped colour channels as well as swapped pixels.
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    const QByteArray dib = *RDPClipboardCodec::dibData(image);
    channel.serveData = [&](uint32_t) -> std::optional<QByteArray> { return dib; };
    bridge->serverCopied(remote({8, 13}));
    ASSERT_TRUE(waitFetch());
    const QMimeData* data = board.mimeData();
    ASSERT_TRUE(data && data->hasFormat(QStringLiteral("image/png")));
    const std::optional<QImage> png = RDPClipboardCodec::imageFromPNG(data->data(QStringLiteral("image/png")));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(png->pixel(1, 0), qRgb(0, 255, 0));
    // Text was offered beside the picture; the clipboard gets the picture alone.
    EXPECT_FALSE(data->hasText());

    // As xrdp does: CF_DIBV5 listed but refused, CF_DIB served.
    board.setText(QStringLiteral("avant"), false);
    channel.dataRequests.clear();
    channel.serveData = [&](uint32_t format) -> std::optional<QByteArray> {
        if (format == 8)
            return dib;
        return std::nullopt;
    };
    bridge->serverCopied(remote({0xC004, 3, 8, 17}, {QStringLiteral("Native"), QString(), QString(), QString()}));
    ASSERT_TRUE(waitFetch());
    EXPECT_EQ(channel.dataRequests, (QList<uint32_t>{17, 8}));
    ASSERT_TRUE(board.mimeData() && board.mimeData()->hasFormat(QStringLiteral("image/png")));
    EXPECT_EQ(RDPClipboardCodec::imageFromPNG(board.mimeData()->data(QStringLiteral("image/png")))->pixel(1, 0),
              qRgb(0, 255, 0));

    // Undecodable data leaves the clipboard as it was.
    const qint64 before = board.changeCount();
    channel.serveData = [](uint32_t) -> std::optional<QByteArray> { return QByteArray("garbage"); };
    bridge->serverCopied(remote({49600}, {QStringLiteral("PNG")}));
    ASSERT_TRUE(waitFetch());
    // An equal count is stricter than equal content: it also rules out writing the old content
    // again.
    EXPECT_EQ(board.changeCount(), before);
}

TEST_F(RDPClipboardTest, OneDataRequestAtATimeAndANewCopyCancelsTheOld)
{
    startWith(QStringLiteral("avant"));
    // serveData is unset here, so the first request stays open until finishData is called by hand.
    bridge->serverCopied(remote({13}));
    bridge->serverCopied(remote({1}));
    QCoreApplication::processEvents();
    // finishData carries no format id, so an answer can be matched only to the one open request.
    // Sending both at once would let the answer for 13 be taken as the answer for 1.
    EXPECT_EQ(channel.dataRequests, QList<uint32_t>{13}); // the second waits for the slot
    // The answer for the cancelled copy is still needed: it frees the slot for the waiting
    // request, while its text is dropped.
    bridge->finishData(RDPClipboardCodec::encodeUnicodeText(QStringLiteral("ancien")));
    ASSERT_TRUE(test::waitUntil([&] { return channel.dataRequests.size() == 2; }, 20000));
    EXPECT_EQ(channel.dataRequests[1], 1u);
    EXPECT_EQ(board.text(), QStringLiteral("avant")); // the cancelled fetch wrote nothing
    // Eight bytes: seven letters and the terminating zero, which does not reach the clipboard.
    bridge->finishData(QByteArray("nouveau\0", 8));
    ASSERT_TRUE(test::waitUntil([&] { return board.text() == QStringLiteral("nouveau"); }, 20000));
    bridge->finishData(QByteArray("late")); // no waiter: nothing happens
    EXPECT_EQ(board.text(), QStringLiteral("nouveau"));
}

TEST_F(RDPClipboardTest, AnUnansweredDataRequestTimesOutAndFreesTheSlot)
{
    startWith(QStringLiteral("avant"));
    // setTiming replaces the whole set, so the long watch interval has to be given again.
    RDPClipboard::Timing timing;
    timing.watchMs = 3600000;
    timing.dataTimeoutMs = 30;
    bridge->setTiming(timing);
    bridge->serverCopied(remote({13}));
    ASSERT_TRUE(waitFetch());
    EXPECT_EQ(board.text(), QStringLiteral("avant"));
    channel.serveData = [](uint32_t) -> std::optional<QByteArray> { return RDPClipboardCodec::encodeUnicodeText(QStringLiteral("ok")); };
    // This second copy is what proves the slot was freed: with the first request still holding it,
    // no data would arrive.
    bridge->serverCopied(remote({13}));
    ASSERT_TRUE(waitFetch());
    EXPECT_EQ(board.text(), QStringLiteral("ok"));
}

TEST_F(RDPClipboardTest, ReceivesFilesInPiecesIntoAPrivateFolder)
{
    startWith(QStringLiteral("avant"));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QList<RDPFileEntry> entries{
        {QStringLiteral("a\\x.txt"), 600000, false, when},
        {QStringLiteral("a\\y.txt"), 0, false, std::nullopt},
        {QStringLiteral("b.txt"), 3, false, std::nullopt},
        {QStringLiteral("e"), 0, true, std::nullopt},
    };
    serveFiles(entries);
    // Set before the copy, since received files are marked with this origin; the mark is checked
    // further down.
    bridge->setOrigin(QUrl(QStringLiteral("rdp://windows.example")));
    bridge->serverCopied(serverFiles());
    ASSERT_TRUE(waitFetch());

    // Four requests for four entries is a coincidence. The 600,000-byte file takes three, two of
    // 262,144 and a rest of 75,712, and b.txt takes one. The empty file and the folder are created
    // without asking the server.
    ASSERT_EQ(channel.fileRequests.size(), 4);
    const struct {
        uint32_t index;
        uint64_t offset;
        uint32_t length;
    } expected[] = {{0, 0, 262144}, {0, 262144, 262144}, {0, 524288, 75712}, {2, 0, 3}};
    std::set<uint32_t> streams;
    for (int i = 0; i < 4; ++i) {
        const FileRequest& r = channel.fileRequests[i];
        EXPECT_EQ(r.index, expected[i].index) << i;
        EXPECT_EQ(r.offset, expected[i].offset) << i;
        EXPECT_EQ(r.length, expected[i].length) << i;
        EXPECT_EQ(r.flags, 0x2u) << i;
        streams.insert(r.stream);
    }
    // Each piece has its own stream number, so an answer cannot be taken for that of another
    // piece.
    EXPECT_EQ(streams.size(), 4u);

    const QStringList folders = receivedFolders();
    ASSERT_EQ(folders.size(), 1);
    const QString folder = RDPClipboard::receiveBase() + u'/' + folders[0];
    EXPECT_TRUE(RDPClipboard::receiveBase().startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Kolvenmark/")));
    EXPECT_EQ(folders[0], folders[0].toUpper());
    QFile x(folder + QStringLiteral("/a/x.txt"));
    ASSERT_TRUE(x.open(QIODevice::ReadOnly));
    EXPECT_EQ(x.readAll(), pattern(0, 0, 600000));
    // The sender's date survives, although writing the pieces touches the file's time.
    EXPECT_EQ(QFileInfo(x).lastModified().toUTC(), when);
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/a/y.txt")).size(), 0);
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/e")).isDir());
    // Files are readable and writable by the owner alone and folders are closed to others. The
    // empty string in the folder loop stands for the received folder itself.
    for (const QString& file : {QStringLiteral("/a/x.txt"), QStringLiteral("/a/y.txt"), QStringLiteral("/b.txt")})
        EXPECT_EQ(modeOf(folder + file), 0600u) << file.toStdString();
    for (const QString& dir : {QString(), QStringLiteral("/a"), QStringLiteral("/e")})
        EXPECT_EQ(modeOf(folder + dir), 0700u) << dir.toStdString();
    EXPECT_EQ(modeOf(RDPClipboard::receiveBase()), 0700u);
    EXPECT_EQ(Quarantine::origin(folder + QStringLiteral("/b.txt")), QStringLiteral("rdp://windows.example"));

    const QMimeData* data = board.mimeData();
    ASSERT_TRUE(data);
    // The clipboard gets the top-level items, each once: folder a stands for both files in it,
    // although the server never listed it as an entry.
    const QList<QUrl> urls{QUrl::fromLocalFile(folder + QStringLiteral("/a")), QUrl::fromLocalFile(folder + QStringLiteral("/b.txt")),
                           QUrl::fromLocalFile(folder + QStringLiteral("/e"))};
    EXPECT_EQ(data->urls(), urls);
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              "copy\n" + urls[0].toEncoded() + '\n' + urls[1].toEncoded() + '\n' + urls[2].toEncoded());
    // The two messages count different things. This one counts the top-level items a, b.txt and e;
    // the first status counts the files x.txt, y.txt and b.txt, without the folder.
    EXPECT_EQ(bridge->status(), QStringLiteral("3 élément(s) de Windows prêt(s) à coller dans le gestionnaire de fichiers."));
    EXPECT_EQ(statuses.first(), QStringLiteral("Réception de 3 fichier(s) depuis Windows…"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("Réception depuis Windows… 43 %"))); // 262,144 of 600,003
    ASSERT_TRUE(test::waitUntil([&] { return !bridge->status(); }, 20000)); // cleared after its time
    bridge->checkClipboard();
    EXPECT_TRUE(channel.announcements.isEmpty());

    // The next copy replaces the folder of this one.
    bridge->serverCopied(serverFiles());
    ASSERT_TRUE(waitFetch());
    ASSERT_EQ(receivedFolders().size(), 1);
    // Still one folder but under another name, so the new copy did not write into the old one.
    EXPECT_NE(receivedFolders()[0], folders[0]);
}

TEST_F(RDPClipboardTest, ReceivesExactly128MiBAndRefusesOneByteMoreBeforeWriting)
{
    startWith(QStringLiteral("avant"));
    const uint64_t mib = 1024 * 1024;
    serveFiles({{QStringLiteral("big"), 100 * mib, false, std::nullopt}, {QStringLiteral("rest"), 28 * mib, false, std::nullopt}});
    // Must come after serveFiles, which installs its own file handler.
    channel.serveFile = [](const FileRequest& r) -> std::optional<QByteArray> { return QByteArray(qsizetype(r.length), 'z'); };
    bridge->serverCopied(serverFiles());
    ASSERT_TRUE(waitFetch());
    // 128 MiB in pieces of 256 KiB is 512 requests, 400 for the first file and 112 for the second.
    EXPECT_EQ(channel.fileRequests.size(), 512);
    ASSERT_EQ(board.mimeData()->urls().size(), 2);
    EXPECT_EQ(QFileInfo(board.mimeData()->urls()[0].toLocalFile()).size(), qint64(100 * mib));
    EXPECT_EQ(QFileInfo(board.mimeData()->urls()[1].toLocalFile()).size(), qint64(28 * mib));

    const QStringList before = receivedFolders();
    channel.fileRequests.clear();
    const qint64 count = board.changeCount();
    serveFiles({{QStringLiteral("big"), 100 * mib, false, std::nullopt}, {QStringLiteral("rest"), 28 * mib + 1, false, std::nullopt}});
    bridge->serverCopied(serverFiles());
    ASSERT_TRUE(waitFetch());
    // The list alone is enough to refuse the copy. A check made while receiving would have asked
    // for pieces and replaced the earlier folder first.
    EXPECT_TRUE(channel.fileRequests.isEmpty());
    EXPECT_EQ(receivedFolders(), before); // the earlier copy is still there, untouched
    EXPECT_EQ(board.changeCount(), count);
    EXPECT_EQ(bridge->status(), QStringLiteral("Fichiers copiés dans Windows : trop volumineux pour le presse-papiers (limite 128 Mo). Utilisez un dossier partagé."));
}

TEST_F(RDPClipboardTest, RefusedListsWriteNothing)
{
    startWith(QStringLiteral("avant"));
    const QString refused = QStringLiteral("Fichiers copiés dans Windows : liste refusée (trop d'éléments ou noms invalides).");
    const QString tooLarge = QStringLiteral("Fichiers copiés dans Windows : trop volumineux pour le presse-papiers (limite 128 Mo). Utilisez un dossier partagé.");
    QList<RDPFileEntry> many;
    for (int i = 0; i < 501; ++i)
        many.append({QStringLiteral("f%1").arg(i), 1, false, std::nullopt});
    // The encoder writes any name; the receiver refuses "a\..\x".
    const QByteArray unsafe = RDPFileGroup::encode({{QStringLiteral("ok"), 1, false, std::nullopt}, {QStringLiteral("a\\..\\x"), 1, false, std::nullopt}});
    // The two messages separate a list that cannot be accepted from one that is too big. An
    // unknown size counts as too big, since it cannot be held against the limit. In the last row
    // UINT64_MAX - 1 plus 2 wraps to 0, so a plain 64-bit sum would look small enough.
    const struct {
        const char* what;
        QByteArray list;
        QString status;
    } cases[] = {
        {"501 entries", RDPFileGroup::encode(many), refused},
        {"a name with ..", unsafe, refused},
        {"a file of unknown size", RDPFileGroup::encode({{QStringLiteral("u"), RDPFileEntry::unknownSize, false, std::nullopt}}), tooLarge},
        {"sizes overflowing", RDPFileGroup::encode({{QStringLiteral("p"), UINT64_MAX - 1, false, std::nullopt}, {QStringLiteral("q"), 2, false, std::nullopt}}), tooLarge},
    };
    // Compared with the state before the loop and not with an empty list, because an earlier
    // copy's folder may still be there.
    const QStringList folders = receivedFolders();
    for (const auto& c : cases) {
        const QByteArray list = c.list;
        channel.serveData = [list](uint32_t) -> std::optional<QByteArray> { return list; };
        bridge->serverCopied(serverFiles());
        ASSERT_TRUE(waitFetch()) << c.what;
        EXPECT_EQ(bridge->status(), c.status) << c.what;
        EXPECT_TRUE(channel.fileRequests.isEmpty()) << c.what;
        EXPECT_EQ(receivedFolders(), folders) << c.what;
        EXPECT_EQ(board.text(), QStringLiteral("avant")) << c.what;
    }
}

TEST_F(RDPClipboardTest, AMissingPieceEndsTheCopyNamingTheFile)
{
    startWith(QStringLiteral("avant"));
    const QList<RDPFileEntry> entries{{QStringLiteral("ok.txt"), 2, false, std::nullopt}, {QStringLiteral("dir\\bad.bin"), 10, false, std::nullopt}};
    using Serve = std::function<std::optional<QByteArray>(const FileRequest&)>;
    // An answer counts only if it has the requested length. An empty success would not move the
    // copy forward, and 11 bytes for 10 would run past the piece; both end the copy just as a
    // failure does. The first file is served correctly in each row, so the message has to name the
    // second.
    const struct {
        const char* what;
        Serve serve;
    } cases[] = {
        {"failure", [](const FileRequest& r) -> std::optional<QByteArray> {
             if (r.index == 0)
                 return QByteArray("ok");
             return std::nullopt;
         }},
        {"empty", [](const FileRequest& r) { return std::optional(r.index == 0 ? QByteArray("ok") : QByteArray()); }},
        {"too long", [](const FileRequest& r) { return std::optional(QByteArray(qsizetype(r.length) + (r.index == 0 ? 0 : 1), 'x')); }},
    };
    for (const auto& c : cases) {
        serveFiles(entries);
        channel.serveFile = c.serve;
        bridge->serverCopied(serverFiles());
        ASSERT_TRUE(waitFetch()) << c.what;
        // The file is named by its path as the server listed it, backslash included.
        EXPECT_EQ(bridge->status(), QStringLiteral("Réception interrompue : le serveur n'a pas envoyé « dir\\bad.bin ».")) << c.what;
        EXPECT_EQ(board.text(), QStringLiteral("avant")) << c.what;
        // What came before stays in the folder.
        ASSERT_EQ(receivedFolders().size(), 1) << c.what;
        EXPECT_TRUE(QFileInfo::exists(RDPClipboard::receiveBase() + u'/' + receivedFolders()[0] + QStringLiteral("/ok.txt"))) << c.what;
    }
}

TEST_F(RDPClipboardTest, ASilentServerEndsTheCopyAfterTheWait)
{
    startWith(QStringLiteral("avant"));
    RDPClipboard::Timing timing;
    timing.watchMs = 3600000;
    timing.fileTimeoutMs = 30;
    bridge->setTiming(timing);
    serveFiles({{QStringLiteral("slow.bin"), 10, false, std::nullopt}});
    // The file list is still answered; the piece is requested and then never comes.
    channel.serveFile = nullptr;
    bridge->serverCopied(serverFiles());
    ASSERT_TRUE(waitFetch());
    EXPECT_EQ(bridge->status(), QStringLiteral("Réception interrompue : le serveur n'a pas envoyé « slow.bin »."));
    // A late answer finds no waiter.
    bridge->serverSentFile(channel.fileRequests.last().stream, QByteArray("0123456789"));
    EXPECT_EQ(board.text(), QStringLiteral("avant"));
}

TEST_F(RDPClipboardTest, ALocalCopyOrStopCancelsAFileCopyQuietly)
{
    // Both rounds stop at the same point, with one piece outstanding. In the first, a late piece
    // follows the local copy; in the second none comes, so stop itself has to end the fetch or
    // waitFetch would fail.
    for (bool byStop : {false, true}) {
        startWith(QStringLiteral("avant"));
        serveFiles({{QStringLiteral("f.bin"), 10, false, std::nullopt}});
        channel.serveFile = nullptr; // held: the test decides when the piece comes
        // Without this, the request left from the first round would satisfy the wait below at once
        // in the second.
        channel.fileRequests.clear();
        bridge->serverCopied(serverFiles());
        ASSERT_TRUE(test::waitUntil([&] { return !channel.fileRequests.isEmpty(); }, 20000));
        EXPECT_EQ(bridge->status(), QStringLiteral("Réception de 1 fichier(s) depuis Windows…"));
        if (byStop) {
            bridge->stop();
        } else {
            board.setText(QStringLiteral("copié ici"), false);
            bridge->checkClipboard();
            bridge->serverSentFile(channel.fileRequests.last().stream, QByteArray("0123456789"));
        }
        ASSERT_TRUE(waitFetch()) << byStop;
        // Cancelling is not an error: the progress text is cleared and no message about an
        // interrupted copy takes its place.
        EXPECT_FALSE(bridge->status()) << byStop;
        EXPECT_FALSE(board.mimeData()->hasUrls()) << byStop;
    }
}

TEST_F(RDPClipboardTest, StopReleasesAPendingDataRequest)
{
    startWith(QStringLiteral("avant"));
    bridge->serverCopied(remote({13}));
    ASSERT_EQ(channel.dataRequests.size(), 1);
    bridge->stop();
    // No answer was given before this point, so the end of the fetch comes from stop and not from
    // the server.
    ASSERT_TRUE(waitFetch());
    bridge->finishData(RDPClipboardCodec::encodeUnicodeText(QStringLiteral("trop tard")));
    // Gives any queued work a turn before checking that the late text was not written.
    QCoreApplication::processEvents();
    EXPECT_EQ(board.text(), QStringLiteral("avant"));
}

TEST_F(RDPClipboardTest, AStatusTimerClearsOnlyTheTextItSet)
{
    startWith(QStringLiteral("avant"));
    // A refused list shows its text for 4 "seconds" (40 ms here); a copy that starts meanwhile
    // shows its progress, which that timer must leave alone.
    channel.serveData = [](uint32_t) -> std::optional<QByteArray> {
        // A single entry named ".." is enough to have the list refused.
        return RDPFileGroup::encode({{QStringLiteral(".."), 1, false, std::nullopt}});
    };
    bridge->serverCopied(serverFiles());
    ASSERT_TRUE(waitFetch());
    ASSERT_EQ(bridge->status(), QStringLiteral("Fichiers copiés dans Windows : liste refusée (trop d'éléments ou noms invalides)."));
    serveFiles({{QStringLiteral("f.bin"), 10, false, std::nullopt}});
    channel.serveFile = nullptr;
    bridge->serverCopied(serverFiles());
    ASSERT_TRUE(test::waitUntil([&] { return !channel.fileRequests.isEmpty(); }, 20000));
    // Well past the 40 ms of the first message, so its timer has run out by the time the status is
    // read.
    QTest::qWait(150);
    EXPECT_EQ(bridge->status(), QStringLiteral("Réception de 1 fichier(s) depuis Windows…"));
    // The file piece is still outstanding; stopping ends that copy before the fixture is taken
    // down.
    bridge->stop();
}
