// Typing 100 characters at the end of a C text of 50 million characters: the editor view against
// a bare QPlainTextEdit holding the same text (ratio = ours / bare; the goal is at most 1.3), and
// apart the one colouring pass of the window around the end that follows a burst of typing.
#include "ui/editor/EditorTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <cstdio>

using namespace kol;

namespace {

double typeHundred(QPlainTextEdit* view, const std::function<void()>& after)
{
    QTextCursor end = view->textCursor();
    end.movePosition(QTextCursor::End);
    view->setTextCursor(end);
    view->ensureCursorVisible();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 100; ++i) {
        const QChar c = QChar(u'a' + i % 26);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, QString(c));
        QApplication::sendEvent(view, &press);
    }
    after();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString line = QStringLiteral("static int f(const char *s) { return printf(\"%s\", s); } /* comment */\n");
    QString text;
    text.reserve(50 * 1000 * 1000 + line.size());
    while (text.size() < 50 * 1000 * 1000)
        text += line;

    QPlainTextEdit bare;
    bare.resize(800, 600);
    bare.show();
    bare.setPlainText(text);
    const double bareMs = typeHundred(&bare, [] {});

    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setPlainText(text);
    EditorTextView ours(&document);
    ours.resize(800, 600);
    ours.show();
    ours.apply(EditorOptions{}, palette(EditorTheme::light, false), EditorSyntax::language(QStringLiteral("c")), false);
    const double oursMs = typeHundred(&ours, [] {});
    QElapsedTimer pass;
    pass.start();
    ours.highlightNow();
    const double passMs = pass.nsecsElapsed() / 1e6;
    std::printf("typing 100 characters at the end of %.0f M characters: editor %.1f ms; bare QPlainTextEdit %.1f ms; "
                "ratio %.2f; then one colouring pass of the end window %.1f ms\n",
                text.size() / 1e6, oursMs, bareMs, oursMs / bareMs, passMs);
    return 0;
}
