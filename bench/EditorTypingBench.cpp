// Typing at the end of a 50 MB log, each keystroke sent and the view painted before the next one:
// the line view over the chunked buffer against a bare QPlainTextEdit holding the same text (the
// goal is a 99th percentile of at most 16 ms, one frame). Then finding every occurrence of a word
// in the buffer against `grep -c` on the file, in the same run (goal: at most twice grep's time).
// The generated file lives in a temporary folder removed at the end.
#include "editor/EditorBuffer.h"
#include "ui/editor/EditorLineView.h"

#include "Goal.h"
#include "Timing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <cstdio>

using namespace kol;

namespace {

QByteArray logText(qint64 size)
{
    QByteArray out;
    out.reserve(size + 200);
    for (qint64 n = 0; out.size() < size; ++n)
        out += QByteArray("Dec 17 03:") + QByteArray::number(10 + n % 50) + ":" + QByteArray::number(10 + n % 49)
            + " web-01 nginx[" + QByteArray::number(1000 + n % 9000) + "]: 203.0.113." + QByteArray::number(n % 255)
            + " - - \"GET /api/v1/items/" + QByteArray::number(n) + " HTTP/1.1\" 200 " + QByteArray::number(n % 5000)
            + " \"-\" \"curl/7.88.1\"\n";
    return out;
}

// Milliseconds from each key press to the end of the repaint it causes.
std::vector<double> keystrokes(QWidget* target, QWidget* painted, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const QChar c = QChar(u'a' + i % 26);
        QElapsedTimer t;
        t.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        painted->repaint();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return times;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("access.log"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(logText(50 * 1000 * 1000)) < 0)
            return 1;
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    std::vector<std::string> goals;

    // Keystroke to paint at the end of the file.
    double oursP99 = 0, bareP99 = 0;
    {
        EditorBuffer buffer(EditorBuffer::scan(bytes));
        EditorLineView view(&buffer);
        view.resize(800, 600);
        view.apply(EditorOptions{}, palette(EditorTheme::light, false), EditorSyntax::language(QStringLiteral("text")), false);
        view.show();
        view.setCaret(buffer.size());
        QApplication::processEvents();
        const std::vector<double> times = keystrokes(&view, view.viewport(), 300);
        oursP99 = percentile(times, 0.99);
        std::printf("vue par lignes, 300 frappes à la fin de %.0f Mo : médiane %.2f ms, p99 %.2f ms\n", bytes.size() / 1e6,
                    percentile(times, 0.5), oursP99);
        view.apply(EditorOptions{}, palette(EditorTheme::light, false), EditorSyntax::language(QStringLiteral("c")), false);
        const double pass = bench::timed([&] { view.highlightNow(); });
        std::printf("une passe de coloration (C) de la fenêtre autour de la fin : %.1f ms\n", pass * 1000);

        // Every occurrence of a word: the buffer against grep on the file.
        const QString word = QStringLiteral("items/4242");
        std::vector<double> oursFind, grepFind;
        size_t found = 0;
        QByteArray grepCount;
        for (int round = 0; round < 5; ++round) {
            oursFind.push_back(bench::timed([&] { found = buffer.findAll(word, Qt::CaseSensitive).size(); }));
            grepFind.push_back(bench::timed([&] {
                QProcess grep;
                grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), word, path});
                grep.waitForFinished(60000);
                grepCount = grep.readAllStandardOutput().trimmed();
            }));
        }
        const double oursMs = bench::median(oursFind) * 1000, grepMs = bench::median(grepFind) * 1000;
        std::printf("toutes les occurrences de « %s » : tampon %zu en %.1f ms ; grep -c %s lignes en %.1f ms\n",
                    qPrintable(word), found, oursMs, grepCount.constData(), grepMs);
        goals.push_back(bench::goalLine({"editor-find-all-50MB", oursMs, grepMs, "ms", grepMs > 0 ? oursMs / grepMs : NAN, "<=", 2}));
    }
    {
        QPlainTextEdit bare;
        bare.resize(800, 600);
        bare.show();
        bare.setPlainText(QString::fromUtf8(bytes));
        QTextCursor end = bare.textCursor();
        end.movePosition(QTextCursor::End);
        bare.setTextCursor(end);
        bare.ensureCursorVisible();
        QApplication::processEvents();
        const std::vector<double> times = keystrokes(&bare, bare.viewport(), 300);
        bareP99 = percentile(times, 0.99);
        std::printf("QPlainTextEdit nu, mêmes frappes : médiane %.2f ms, p99 %.2f ms\n", percentile(times, 0.5), bareP99);
    }
    goals.push_back(bench::goalLine({"editor-keystroke-p99-50MB", oursP99, bareP99, "ms", bareP99 > 0 ? oursP99 / bareP99 : NAN, "<=",
                         16, true}));

    for (const std::string& g : goals)
        std::printf("%s\n", g.c_str());
    return 0;
}
