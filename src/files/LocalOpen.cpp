/*
 * Turns a file and a chosen program into a process to start, or hands the file to the desktop when
 * no program was chosen. open() relies on command(), which takes a .desktop file's Exec line
 * through splitExec(), puts the file among the words and resolves the first word to a runnable
 * path. A refusal at any of these steps comes back as std::nullopt, and open() then starts
 * nothing.
 */
#include "files/LocalOpen.h"

#include "model/DesktopEntry.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace kol::LocalOpen {

// Walks the text once with two flags: `quoted` makes blanks ordinary characters, `inWord` says a
// word has begun even if it is still empty. So app "my file" %f gives three words, and a pair of
// quotes with nothing between them still gives an empty one.
std::optional<QStringList> splitExec(const QString& exec)
{
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                // Takes the escaped character here, so that an escaped quote does not end the
                // quoted part. Before any other character the backslash is kept as text.
                word += exec[++i];
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            // The word goes on across the quote: a"b c"d is the single word ab cd.
            quoted = inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last word has no blank after it to close it.
    if (inWord)
        words << word;
    return words;
}

namespace {

std::optional<QString> execLine(const QString& desktopFile)
{
    return DesktopEntry::value(desktopFile, QStringLiteral("Exec"));
}

// A program name as the system finds it; an absolute path only when it can be run.
std::optional<QString> executable(const QString& program)
{
    // A name with a slash is taken as a path; a bare one is searched for in the PATH.
    const QString found = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    const QFileInfo info(found);
    if (found.isEmpty() || !info.isFile() || !info.isExecutable())
        return std::nullopt;
    return info.absoluteFilePath();
}

} // namespace

std::optional<ProcessRequest> command(const QString& program, const QString& file)
{
    QStringList argv;
    if (program.endsWith(QLatin1String(".desktop"))) {
        const std::optional<QString> exec = execLine(program);
        const std::optional<QStringList> words = exec ? splitExec(*exec) : std::nullopt;
        if (!words || words->isEmpty())
            return std::nullopt;
        bool placed = false;
        for (const QString& word : *words) {
            // Field codes: %f %F the file, %u %U its URL, %% a percent sign; the others (icon,
            // name, location, deprecated ones) are dropped.
            if (word.size() == 2 && word[0] == QLatin1Char('%')) {
                const QChar code = word[1];
                if (code == QLatin1Char('f') || code == QLatin1Char('F')) {
                    argv << file;
                    placed = true;
                } else if (code == QLatin1Char('u') || code == QLatin1Char('U')) {
                    argv << QUrl::fromLocalFile(file).toString();
                    placed = true;
                } else if (code == QLatin1Char('%')) {
                    argv << QStringLiteral("%");
                }
                // A dropped code gets here with nothing added, not even an empty argument.
                continue;
            }
            QString plain = word;
            plain.replace(QLatin1String("%%"), QLatin1String("%"));
            argv << plain;
        }
        // An Exec line made only of dropped codes leaves no program, and argv.front() below needs
        // one.
        if (argv.isEmpty())
            return std::nullopt;
        if (!placed)
            argv << file;
    } else {
        argv << program << file;
    }
    const std::optional<QString> binary = executable(argv.front());
    if (!binary)
        return std::nullopt;
    ProcessRequest request;
    request.program = binary->toStdString();
    // Starts at 1 because the first word has become request.program.
    for (qsizetype i = 1; i < argv.size(); ++i)
        request.arguments.push_back(argv[i].toStdString());
    request.stdoutCap = 0;
    request.stderrCap = 0;
    return request;
}

void open(const QString& file, const std::optional<QString>& program)
{
    if (!program) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
        return;
    }
    if (std::optional<ProcessRequest> request = command(*program, file))
        runProcessAsync(std::move(*request), [](ProcessResult) {});
}

} // namespace kol::LocalOpen
