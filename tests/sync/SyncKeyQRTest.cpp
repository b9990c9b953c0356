// The key's QR code against other programs: qrencode makes the same picture from the same
// settings, zbarimg reads ours back, and our reader reads codes that qrencode made.
#include "crypto/SyncKeyCode.h"
#include "platform/Process.h"
#include "sync/SyncKeyQR.h"

#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The same 32 bytes come back on every call, which the tests need because they call this again for
// each comparison. Byte i is i * 37 + 11 cut to eight bits: byte 0 is 11, byte 6 is 233, and byte
// 7 is 270 - 256 = 14.
QByteArray secret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(i * 37 + 11);
    return bytes;
}

ProcessResult run(const std::string& program, std::vector<std::string> arguments)
{
    ProcessRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.timeoutMs = 30000;
    return runProcess(request);
}

// A code made by the qrencode program (8-bit mode, as ours), as a picture.
QImage qrencode(const QTemporaryDir& dir, const QString& text, const QString& name)
{
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    // Scale 8 and margin 4 have to stay as they are, since one test compares this picture with
    // ours pixel by pixel. The text goes last as a plain argument, so it must not begin with a
    // dash.
    const ProcessResult made = run("/usr/bin/qrencode", {"-8", "-l", "M", "-s", "8", "-m", "4", "-o",
                                                         path.toStdString(), text.toStdString()});
    // An ASSERT cannot be used in a function that returns a value. After a failed run the picture
    // does not load, and the callers stop on isNull().
    EXPECT_TRUE(made.succeeded()) << made.err;
    return QImage(path);
}

} // namespace

TEST(SyncKeyQR, PayloadAndGroupedTextAreTheFormsTheParserTakesBack)
{
    const QString payload = SyncKeyQR::payload(secret());
    // The prefix takes 9 characters and the key text 56, so 65 in all. The grouped form below has
    // no prefix but 13 dashes: 56 + 13 = 69.
    EXPECT_EQ(payload.size(), 65);
    EXPECT_TRUE(payload.startsWith(QStringLiteral("KOLSYNC1:")));
    EXPECT_EQ(SyncKeyCode::parse(payload), secret());
    const QString grouped = SyncKeyQR::groupedText(secret());
    EXPECT_EQ(grouped.size(), 69);
    EXPECT_EQ(grouped.count(QLatin1Char('-')), 13);
    EXPECT_EQ(SyncKeyCode::parse(grouped), secret());
}

TEST(SyncKeyQR, PictureIsQrencodesAtLevelMScaleEightWithAFourModuleMargin)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString payload = SyncKeyQR::payload(secret());
    const QImage ours = SyncKeyQR::image(payload);
    ASSERT_FALSE(ours.isNull());
    const QImage theirs = qrencode(dir, payload, QStringLiteral("reference"));
    ASSERT_FALSE(theirs.isNull());
    ASSERT_EQ(ours.size(), theirs.size());
    // QImage's comparison treats pictures of different formats as different, so both are brought
    // to one format first.
    EXPECT_EQ(ours.convertToFormat(QImage::Format_Grayscale8), theirs.convertToFormat(QImage::Format_Grayscale8));
    // The margin: 4 modules of 8 pixels are white, the finder pattern starts right after.
    EXPECT_EQ(qGray(ours.pixel(31, 31)), 255);
    EXPECT_EQ(qGray(ours.pixel(32, 32)), 0);
    EXPECT_EQ(ours.width() % 8, 0);

    // Another program reads back exactly the payload.
    const QString file = dir.filePath(QStringLiteral("ours.png"));
    ASSERT_TRUE(ours.save(file));
    // The order of the two -S options matters: the first turns every kind of code off, the second
    // turns only QR codes back on. With --raw the output is the bare text, without the name of the
    // code's kind in front.
    const ProcessResult read = run("/usr/bin/zbarimg", {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", file.toStdString()});
    ASSERT_TRUE(read.succeeded()) << read.err;
    // zbarimg ends the text with a line feed, which is not part of the payload.
    EXPECT_EQ(QString::fromStdString(read.out).trimmed(), payload);
}

TEST(SyncKeyQR, ReaderTakesTheKeysCodeAmongOthersAndRefusesOneWithoutThePrefix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString payload = SyncKeyQR::payload(secret());
    const QImage other = qrencode(dir, QStringLiteral("https://example.org/menu"), QStringLiteral("other"));
    const QImage key = qrencode(dir, payload, QStringLiteral("key"));
    ASSERT_FALSE(other.isNull());
    ASSERT_FALSE(key.isNull());

    // Two codes side by side, the other kind first.
    QImage both(other.width() + key.width(), std::max(other.height(), key.height()), QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and the two codes may differ in height, so the strip
    // below the shorter one has to be made white.
    both.fill(Qt::white);
    {
        // The inner block ends the painter before the picture is read.
        QPainter painter(&both);
        painter.drawImage(0, 0, other);
        painter.drawImage(other.width(), 0, key);
    }
    const QStringList texts = SyncKeyQR::readTexts(both);
    EXPECT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts.contains(QStringLiteral("https://example.org/menu")));
    EXPECT_EQ(SyncKeyQR::keyPayload(texts), payload);

    // The same key without its prefix, and a lower-case prefix, are not a key's code.
    const QString bare = SyncKeyCode::compactString(secret());
    const QImage withoutPrefix = qrencode(dir, bare, QStringLiteral("bare"));
    // The reader does return the bare text, so the refusal in the next check comes from
    // keyPayload() and the absent prefix, not from a code that could not be read.
    EXPECT_EQ(SyncKeyQR::readTexts(withoutPrefix), QStringList{bare});
    EXPECT_FALSE(SyncKeyQR::keyPayload(SyncKeyQR::readTexts(withoutPrefix)).has_value());
    EXPECT_FALSE(SyncKeyQR::keyPayload({QStringLiteral("kolsync1:") + bare}).has_value());

    // A picture without any code reads nothing.
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(SyncKeyQR::readTexts(blank).isEmpty());
}

TEST(SyncKeyQR, FileBytesThatAreNoPictureGiveNothing)
{
    // The PNG signature is given its length of 10 because it contains zero bytes, at which a plain
    // C string would end. The last input is a bitmap header that claims 30000 by 30000 pixels, 900
    // million, with three pixels of data.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a picture"), QByteArray("\x89PNG\r\n\x1a\n\0\0", 10),
                                    QByteArray("P1\n30000 30000\n0 1 0")}) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_TRUE(SyncKeyQR::decodePicture(bytes).isNull());
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("key.png"));
    ASSERT_TRUE(SyncKeyQR::image(SyncKeyQR::payload(secret())).save(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A real picture passes through the same function, which shows that the null results above are
    // not its answer to everything.
    const QImage decoded = SyncKeyQR::decodePicture(file.readAll());
    EXPECT_EQ(SyncKeyQR::keyPayload(SyncKeyQR::readTexts(decoded)), SyncKeyQR::payload(secret()));
}
