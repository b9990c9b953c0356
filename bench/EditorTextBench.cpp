// The editor's text paths against outside tools on the same bytes in the same run: decoding 50 MB
// of UTF-8 and of Windows-1252 against iconv (to UTF-16, the editor's form), and the tokens of a
// 300,000-unit C file against pygmentize's raw token output. Ratios above 1 mean we are faster;
// the goal of each is at least 1.
#include "Goal.h"
#include "editor/EditorSyntax.h"
#include "editor/EditorTextCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

using namespace kol;

namespace {

double bestSeconds(const std::function<void()>& body, int rounds = 3)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        body();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

// Wall time of a program reading `input`, its output thrown away; not a number when it failed.
double toolSeconds(const QString& program, const QStringList& arguments, const QString& input)
{
    bool failed = false;
    const double seconds = bestSeconds([&] {
        QProcess p;
        p.setStandardInputFile(input);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(program, arguments);
        const bool finished = p.waitForFinished(-1); // false when it did not start
        if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            failed = true;
            std::printf("  (%s failed: %s)\n", qPrintable(program), p.readAllStandardError().constData());
        }
    });
    return failed ? NAN : seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray line = QByteArrayLiteral("Le café du matin coûte 2 € ; l'été dernier, à Noël, c'était moins.\n");
    QByteArray utf8;
    while (utf8.size() < 50 * 1000 * 1000)
        utf8 += line;
    const QByteArray cp1252 = *EditorTextCodec::encode(QString::fromUtf8(utf8), TextEncoding::windows1252, false, LineEnding::lf);
    std::vector<bench::Goal> goals;
    for (const auto& [name, bytes, iconvName, expected] :
         {std::tuple{"UTF-8", utf8, "UTF-8", TextEncoding::utf8}, std::tuple{"Windows-1252", cp1252, "CP1252", TextEncoding::windows1252}}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        // The file is read as the editor reads it, then decoded; iconv reads it too.
        const double ours = bestSeconds([&] {
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            const DecodedText d = EditorTextCodec::decode(in.readAll());
            if (d.encoding != expected)
                std::printf("  (unexpected encoding %s)\n", qPrintable(d.encodingName()));
        });
        const double iconv = toolSeconds(QStringLiteral("iconv"), {"-f", iconvName, "-t", "UTF-16LE"}, path);
        std::printf("decode %.0f MB %s: %.3f s; iconv %.3f s; ratio %.2f\n", bytes.size() / 1e6, name, ours, iconv, iconv / ours);
        const std::string tag = QString::fromLatin1(iconvName).toLower().remove(QLatin1Char('-')).toStdString(); // "utf8"
        goals.push_back({"editor_decode_" + tag + "_vs_iconv", ours, iconv, "s", iconv / ours, ">=", 1.0});
    }

    const QByteArray cLine = QByteArrayLiteral(
        "static int count_words(const char *text, size_t n) { /* words */ int c = 0x1F; return printf(\"%d\", c); } // x\n");
    QByteArray c;
    while (c.size() + cLine.size() <= 300000)
        c += cLine;
    const QString cPath = dir.filePath(QStringLiteral("file.c"));
    QFile cf(cPath);
    cf.open(QIODevice::WriteOnly);
    cf.write(c);
    cf.close();
    const QString text = QString::fromLatin1(c);
    const SyntaxLanguage& language = EditorSyntax::language(QStringLiteral("c"));
    qsizetype count = 0;
    const double ours = bestSeconds([&] { count = SyntaxHighlighter::tokens(text, language).size(); });
    const double pygments = toolSeconds(QStringLiteral("/usr/bin/pygmentize"), {"-l", "c", "-f", "raw"}, cPath);
    std::printf("tokens of %lld-unit C file: %.3f s (%lld tokens); pygmentize %.3f s; ratio %.2f\n", (long long)text.size(),
                ours, (long long)count, pygments, pygments / ours);
    goals.push_back({"editor_tokens_vs_pygmentize", ours, pygments, "s", pygments / ours, ">=", 1.0});
    bench::reportLoad("at end");
    for (const bench::Goal& goal : goals)
        bench::reportGoal(goal);
    return 0;
}
