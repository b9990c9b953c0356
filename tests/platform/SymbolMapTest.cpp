// The one table from symbol names to icons: every symbol a view names has an icon, every theme
// name the table gives exists in the Breeze theme, and symbols drawn in one colour read as shapes,
// not as filled squares.
#include "peers/CheckoutPaths.h"
#include "platform/SymbolIcons.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Dotted literals that name files, hosts, settings and attributes rather than symbols.
bool namesSomethingElse(const QString& literal)
{
    static const QStringList prefixes = {QStringLiteral("com."), QStringLiteral("org."), QStringLiteral("user.")};
    static const QSet<QString> suffixes = {QStringLiteral("json"), QStringLiteral("conf"), QStringLiteral("pcap"),
                                           QStringLiteral("log"),  QStringLiteral("sock"), QStringLiteral("com"),
                                           QStringLiteral("net"),  QStringLiteral("app"),  QStringLiteral("url"),
                                           QStringLiteral("start"), QStringLiteral("sshfs")};
    for (const QString& prefix : prefixes)
        if (literal.startsWith(prefix))
            return true;
    // Shared libraries opened by name: "libcurl.so.4".
    if (literal.contains(QLatin1String(".so.")) || literal.endsWith(QLatin1String(".so")))
        return true;
    return suffixes.contains(literal.section(QLatin1Char('.'), -1));
}

// The text of a call from its opening parenthesis to the matching closing one.
QString callArguments(const QString& text, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('('))
            ++depth;
        else if (text[i] == QLatin1Char(')') && --depth == 0)
            return text.mid(open, i - open + 1);
    }
    return text.mid(open);
}

// Symbol names the sources use, each with the first place it is used: every dotted lower-case
// literal (the symbol set's names are dotted: "key.fill", "chevron.right"), and every literal
// handed straight to a SymbolIcons function ("trash", "xmark").
QMap<QString, QString> symbolsInSources()
{
    static const QRegularExpression dotted(QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re"));
    static const QRegularExpression call(QStringLiteral(R"re(SymbolIcons::\w+\s*\()re"));
    static const QRegularExpression literal(QStringLiteral(R"re(QStringLiteral\("([a-z][a-z0-9.]*)"\))re"));
    QMap<QString, QString> found;
    const QString root = test::sourceDir() + QStringLiteral("/src");
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).completeBaseName() == QLatin1String("SymbolIcons"))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        const QString where = QDir(root).relativeFilePath(path);
        for (auto m = dotted.globalMatch(text); m.hasNext();) {
            const QString name = m.next().captured(1);
            if (!namesSomethingElse(name) && !found.contains(name))
                found.insert(name, where);
        }
        for (auto m = call.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch c = m.next();
            const QString arguments = callArguments(text, c.capturedEnd() - 1);
            for (auto l = literal.globalMatch(arguments); l.hasNext();) {
                const QString name = l.next().captured(1);
                if (!found.contains(name))
                    found.insert(name, where);
            }
        }
    }
    return found;
}

} // namespace

TEST(SymbolMap, EverySymbolAViewNamesHasAnIcon)
{
    const QMap<QString, QString> used = symbolsInSources();
    ASSERT_GT(used.size(), 100) << "the sources were not found under " << test::sourceDir().toStdString();
    // The scan sees what the views name, including the symbols that came without an icon.
    for (const char* known : {"rectangle.3.group.fill", "key.fill", "lock.slash", "trash", "xmark"})
        EXPECT_TRUE(used.contains(QString::fromLatin1(known))) << known;
    for (auto it = used.cbegin(); it != used.cend(); ++it) {
        EXPECT_TRUE(SymbolIcons::has(it.key())) << it.key().toStdString() << " (" << it.value().toStdString() << ")";
        EXPECT_FALSE(SymbolIcons::icon(it.key()).isNull()) << it.key().toStdString();
    }
}

TEST(SymbolMap, EveryThemeNameIsInBreeze)
{
    QSet<QString> breeze;
    QDirIterator it(QStringLiteral("/usr/share/icons/breeze"), {QStringLiteral("*.svg")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        breeze.insert(QFileInfo(it.next()).completeBaseName());
    ASSERT_FALSE(breeze.isEmpty()) << "the Breeze icon theme is not installed";
    for (const QString& symbol : SymbolIcons::symbols()) {
        if (SymbolIcons::isDrawn(symbol)) {
            EXPECT_TRUE(SymbolIcons::themeName(symbol).isEmpty()) << symbol.toStdString();
        } else {
            EXPECT_TRUE(breeze.contains(SymbolIcons::themeName(symbol)))
                << symbol.toStdString() << " -> " << SymbolIcons::themeName(symbol).toStdString();
        }
        EXPECT_FALSE(SymbolIcons::icon(symbol).pixmap(16, 16).isNull()) << symbol.toStdString();
    }
}

TEST(SymbolMap, SymbolsDrawnInOneColourReadAsShapes)
{
    // The monitor bar, the status bar, the key and team views paint these in one colour: a theme
    // icon with an opaque background would become a plain square (the processor item once did).
    const char* tinted[] = {"cpu", "memorychip", "arrow.up.to.line", "arrow.down.to.line", "clock", "person.2",
                            "person.crop.square", "internaldrive", "rectangle.3.group.fill", "key.fill", "key",
                            "lock.slash", "lock", "ticket", "waveform.path.ecg", "info.circle",
                            "exclamationmark.triangle.fill", "person.crop.circle", "eye.slash", "signature"};
    for (const char* name : tinted) {
        SCOPED_TRACE(name);
        for (const int size : {13, 16}) {
            const QImage image =
                SymbolIcons::tinted(QString::fromLatin1(name), QColor(0x2E, 0xA0, 0x43), size).pixmap(size, size).toImage();
            ASSERT_FALSE(image.isNull());
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 128;
            const double covered = double(opaque) / (image.width() * image.height());
            EXPECT_GT(covered, 0.04) << size << " px: almost nothing drawn";
            EXPECT_LT(covered, 0.7) << size << " px: a filled block";
        }
    }
}

TEST(SymbolMap, KeysAndLocksAreApart)
{
    // The key of SSH keys and shared credentials is not a lock, and the crossed lock is not the lock.
    const auto picture = [](const char* name) {
        return SymbolIcons::tinted(QString::fromLatin1(name), Qt::black, 16).pixmap(16, 16).toImage();
    };
    EXPECT_NE(picture("key.fill"), picture("lock.fill"));
    EXPECT_NE(picture("key.fill"), picture("lock"));
    EXPECT_NE(picture("lock.slash"), picture("lock"));
    EXPECT_NE(picture("lock.slash"), picture("lock.fill"));
}
