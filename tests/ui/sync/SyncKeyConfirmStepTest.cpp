// The key field's QR reading from pictures made by another program, and the confirmation step's
// retyped group.
#include "crypto/SyncKeyCode.h"
#include "platform/Process.h"
#include "support/Screenshot.h"
#include "sync/SyncKeyQR.h"
#include "ui/sync/SyncKeyConfirmStep.h"
#include "ui/sync/SyncKeyField.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <set>

using namespace kol;

namespace {

// A key whose groups hold 0 and 1, so the look-alike letters matter.
QByteArray secretWithZerosAndOnes()
{
    // Tries fixed byte patterns until one key has a group holding both digits; one with 0 and
    // another with 1 is not enough. Each byte keeps the low eight bits, so seed 0 starts 0, 97,
    // 194, 35 (from 291). The search is the same on every run. The inner loop stops at 13 to leave
    // out the check group.
    for (int seed = 0; seed < 500; ++seed) {
        QByteArray bytes(32, Qt::Uninitialized);
        for (int i = 0; i < 32; ++i)
            bytes[i] = char(seed * 31 + i * 97);
        const QStringList groups = SyncKeyCode::groups(bytes);
        for (int g = 0; g < 13; ++g)
            if (groups[g].contains(QLatin1Char('0')) && groups[g].contains(QLatin1Char('1')))
                return bytes;
    }
    // An empty key means that none of the 500 patterns fitted; the confirmation test asserts
    // against it before using the key.
    return {};
}

// Uses the same condition as the search above, so a key found there gives an index from 0 to 12.
// The first match wins, and -1 means no group fits.
int groupWithZeroAndOne(const QByteArray& secret)
{
    const QStringList groups = SyncKeyCode::groups(secret);
    for (int g = 0; g < 13; ++g)
        if (groups[g].contains(QLatin1Char('0')) && groups[g].contains(QLatin1Char('1')))
            return g;
    return -1;
}

// Makes the picture with a separate encoder. -8 encodes the text as plain bytes and -s 6 draws
// each module 6 pixels wide. The name becomes the file name, so codes needed together in one
// folder need different names. A failed run is recorded and the path is returned all the same.
QString qrencode(const QTemporaryDir& dir, const QString& text, const QString& name)
{
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    ProcessRequest request;
    request.program = "/usr/bin/qrencode";
    request.arguments = {"-8", "-s", "6", "-o", path.toStdString(), text.toStdString()};
    request.timeoutMs = 30000;
    EXPECT_TRUE(runProcess(request).succeeded());
    return path;
}

// Holds a key field together with what it reports. The error starts as "earlier" so that a read
// which clears it can be told from one that reports nothing. The lambdas capture this, and field
// is declared last, so the members they write to exist before it and outlive it.
struct Field {
    std::optional<QString> error = QStringLiteral("earlier");
    int reports = 0;
    QString chosen;
    SyncKeyField field{[this](std::optional<QString> e) {
        error = e;
        ++reports;
    }};
    // Stands in for the file dialog: the picker returns whatever path choose() has set, and an
    // empty one plays a cancelled choice.
    Field() { field.setFilePicker([this](QWidget*) { return chosen; }); }
    void choose(const QString& path)
    {
        // Set before the click, because the picker reads it when the button asks for a file.
        chosen = path;
        QTest::mouseClick(field.findChild<QPushButton*>(QStringLiteral("readQR")), Qt::LeftButton);
    }
};

} // namespace

TEST(SyncKeyField, ReadsTheKeysCodeFromAPictureAndReportsAPictureWithoutOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray secret = secretWithZerosAndOnes();
    const QString payload = SyncKeyQR::payload(secret);

    // Two codes in one picture, the key's second.
    const QImage other(qrencode(dir, QStringLiteral("WIFI:S:maison;T:WPA;P:secret;;"), QStringLiteral("other")));
    const QImage key(qrencode(dir, payload, QStringLiteral("key")));
    // Wide enough for both codes with 40 pixels between them, and as high as the taller one. A new
    // QImage has undefined pixels, so the white fill is what gives the gap and any rest below the
    // shorter code a light background.
    QImage both(other.width() + key.width() + 40, std::max(other.height(), key.height()), QImage::Format_RGB32);
    both.fill(Qt::white);
    {
        // The painter must end before the picture is saved, hence the inner scope.
        QPainter painter(&both);
        painter.drawImage(0, 0, other);
        painter.drawImage(other.width() + 40, 0, key);
    }
    const QString twoCodes = dir.filePath(QStringLiteral("two.png"));
    ASSERT_TRUE(both.save(twoCodes));

    Field f;
    f.field.show();
    f.choose(twoCodes);
    EXPECT_EQ(f.field.text(), payload) << "the whole payload, prefix included";
    EXPECT_EQ(f.error, std::nullopt) << "a successful read clears an earlier error";
    EXPECT_EQ(SyncKeyCode::parse(f.field.text()), secret);

    // The key without its prefix is not taken; the text stays as it was.
    f.choose(qrencode(dir, SyncKeyCode::compactString(secret), QStringLiteral("bare")));
    EXPECT_EQ(f.error, SyncKeyField::notFoundText());
    EXPECT_EQ(f.error, QStringLiteral("Aucun QR code Kolvenmark n'a été trouvé dans cette image."));
    EXPECT_EQ(f.field.text(), payload);
    test::saveScreenshot(&f.field, QStringLiteral("SyncKeyField"));

    // A cancelled choice and a file that is no picture change nothing and say nothing.
    const int reports = f.reports;
    f.choose(QString());
    const QString notPicture = dir.filePath(QStringLiteral("notes.png"));
    QFile file(notPicture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
    file.close();
    f.choose(notPicture);
    f.choose(dir.filePath(QStringLiteral("missing.png")));
    EXPECT_EQ(f.reports, reports);
    EXPECT_EQ(f.field.text(), payload);
}

TEST(SyncKeyConfirmStep, NormalizeKeepsOnlyWhatTheComparisonForgives)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ab3k", "AB3K"},       {" a b\t3\nk ", "AB3K"}, {"a-b3-k", "AB3K"},  {"oil0", "0110"},
        {"OIL", "011"},         {"a_b3", "A_B3"},        {"u9", "U9"},         {"", ""},
        {"\u00a0x\u2003y", "XY"}, // other white space counts too
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(SyncKeyConfirmStep::normalize(QString::fromUtf8(in)), QString::fromUtf8(out));
    }
}

// Passes the asked index to the step instead of letting it be drawn, so that the group is known to
// contain 0 and 1 and the look-alike spellings really differ from it.
TEST(SyncKeyConfirmStep, FinishOpensOnlyForTheAskedGroupTypedLoosely)
{
    const QByteArray secret = secretWithZerosAndOnes();
    ASSERT_FALSE(secret.isEmpty());
    const int index = groupWithZeroAndOne(secret);
    const QStringList groups = SyncKeyCode::groups(secret);
    QString looseLower = groups[index].toLower();
    QString lookAlike = groups[index];
    // A group such as "0A1B" becomes "oALB" here and "0AIB" below, which covers both letters
    // accepted for 1.
    lookAlike.replace(QLatin1Char('0'), QLatin1Char('o')).replace(QLatin1Char('1'), QLatin1Char('L'));
    QString lookAlikeI = groups[index];
    lookAlikeI.replace(QLatin1Char('1'), QLatin1Char('I'));

    int finished = 0;
    int cancelled = 0;
    // The cancel callback comes before the finish callback; the counters show which one ran.
    SyncKeyConfirmStep step(SyncKeyMaterial(secret), {QStringLiteral("Votre clé de synchronisation"),
                                                      QStringLiteral("Notez-la."), QStringLiteral("Terminer et activer")},
                            [&] { ++cancelled; }, [&] { ++finished; }, nullptr, index);
    step.show();
    // The index counts from 0 and the question from 1, so index 0 is asked as group 1.
    EXPECT_EQ(step.findChild<QLabel*>(QStringLiteral("confirmAsk"))->text(),
              QStringLiteral("Pour confirmer que vous l'avez notée, retapez le groupe n° %1 :").arg(index + 1));

    // Picks any other group: the first, or the second when the first is the one asked for.
    const int other = index == 0 ? 1 : 0;
    // The accepted rows are spellings of the asked group, one with spaces and a hyphen in its
    // middle. Repeating its last character must be refused, so a correct beginning is not enough.
    // The check group's expectation is computed because it could happen to equal the asked group.
    const std::pair<QString, bool> typed[] = {
        {QString(), false},
        {groups[index], true},
        {looseLower, true},
        {QStringLiteral(" ") + groups[index].left(2) + QStringLiteral(" - ") + groups[index].mid(2), true},
        {lookAlike, true},
        {lookAlikeI, true},
        {groups[other], false},
        {groups[index] + groups[index].right(1), false},
        {groups[13], groups[13] == groups[index]},
    };
    for (const auto& [text, enabled] : typed) {
        SCOPED_TRACE(text.toStdString());
        // keyClicks adds to what is there, so the field is emptied before each row.
        step.typedGroup()->clear();
        QTest::keyClicks(step.typedGroup(), text);
        EXPECT_EQ(step.finishButton()->isEnabled(), enabled);
    }

    step.typedGroup()->setText(groups[index]);
    QTest::keyClick(step.typedGroup(), Qt::Key_Return);
    QTest::mouseClick(step.finishButton(), Qt::LeftButton);
    // Return and the click are both sent, and one finish from either is enough here.
    EXPECT_GE(finished, 1);
    test::saveScreenshot(&step, QStringLiteral("SyncKeyConfirmStep"));

    // While the sheet works, the finish button waits and the progress shows; cancelling stays
    // possible, for a relay that does not answer.
    step.setBusy(true);
    step.setError(QStringLiteral("Le trousseau a refusé la clé."));
    // The field still holds the right group, so being busy is the only reason for the disabled
    // button. It comes back after setBusy(false) without retyping.
    EXPECT_FALSE(step.finishButton()->isEnabled());
    EXPECT_TRUE(step.cancelButton()->isEnabled());
    EXPECT_TRUE(step.findChild<QWidget*>(QStringLiteral("confirmBusy"))->isVisible());
    EXPECT_TRUE(step.findChild<QLabel*>(QStringLiteral("confirmError"))->isVisible());
    test::saveScreenshot(&step, QStringLiteral("SyncKeyConfirmStep-busy"));
    step.setBusy(false);
    EXPECT_TRUE(step.finishButton()->isEnabled());
    QTest::mouseClick(step.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);
}

// The set drops repeats and the bounds allow 13 values, so a size of 13 means each index from 0 to
// 12 came up. With even draws, the chance that 2000 of them miss one is negligible.
TEST(SyncKeyConfirmStep, AskedGroupIsOneOfTheFirstThirteen)
{
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int index = SyncKeyConfirmStep::drawIndex();
        ASSERT_GE(index, 0);
        ASSERT_LE(index, 12) << "the check group is never asked";
        seen.insert(index);
    }
    EXPECT_EQ(seen.size(), 13u);
}
