/*
 * Runs the release script and the maker's tool as child processes and reads the README, so that
 * tests work on what a maker or a user would really run. Both programs are started through run(),
 * and the packed release is made on the first call of release() and then shared by later callers.
 * The README helpers form a chain: a section is cut out, its fenced blocks are collected, and the
 * block that unpacks the archive is turned into an argument list.
 */
#include "ReleaseToolHelpers.h"

#include "model/SplitArguments.h"
#include "platform/AppInfo.h"
#include "peers/CheckoutPaths.h"
#include "support/Screenshot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <optional>
#include <sys/utsname.h>

namespace kol::test {

// A file that can't be opened reads as empty, so a caller can't tell it from an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

ProcessResult run(const QString& program, const QStringList& arguments)
{
    ProcessRequest request;
    request.program = program.toStdString();
    for (const QString& argument : arguments)
        request.arguments.push_back(argument.toStdString());
    request.timeoutMs = 600'000;
    return runProcess(request);
}

ProcessResult tool(const QStringList& arguments)
{
    return run(buildDir() + "/bin/kolvenmark-release", arguments);
}

std::string describe(const ProcessResult& result)
{
    return "exit " + std::to_string(result.statusCode()) + "\nout: " + result.out + "\nerr: " + result.err;
}

const Release& release()
{
    // The function static runs the script on the first call, whatever the outcome: after a
    // failure, later callers get the same failure text, not a second attempt.
    static Release* made = [] {
        auto* r = new Release;
        const ProcessResult result = run(sourceDir() + "/scripts/release", {"--build", buildDir(), "--out", r->folder.path()});
        if (!result.succeeded()) {
            // archive and printedDigest stay empty on this path, so failure has to be looked at
            // first.
            r->failure = describe(result);
            return r;
        }
        utsname machine {};
        ::uname(&machine);
        r->archive = r->folder.filePath(QStringLiteral("kolvenmark-%1-linux-%2.tar.gz").arg(AppInfo::version(), machine.machine));
        // The multiline option lets ^ and $ match at the line's own ends inside the longer output.
        // Without a matching line the digest is an empty string.
        const auto digest = QRegularExpression("^SHA-256: ([0-9a-f]{64})$", QRegularExpression::MultilineOption)
                                .match(QString::fromStdString(result.out));
        r->printedDigest = digest.captured(1);
        return r;
    }();
    return *made;
}

QByteArray Maker::publicKey() const
{
    return QByteArray::fromBase64(readAll(key() + ".pub").trimmed());
}

QString readmeSection(const QString& title)
{
    const QString readme = QString::fromUtf8(readAll(sourceDir() + "/README.md"));
    // Lines of code blocks are not headings, even when they start with "#".
    static const QRegularExpression heading("^(#+) (.*)$");
    QStringList kept;
    qsizetype level = 0;  // of the section's heading once found
    bool fenced = false;
    for (const QString& line : readme.split('\n')) {
        const QRegularExpressionMatch match = fenced ? QRegularExpressionMatch() : heading.match(line);
        if (match.hasMatch()) {
            // For a section under "## A" the level is 2: a later "### B" stays in the text, while
            // "## C" or "# D" ends it.
            if (level > 0 && match.captured(1).size() <= level)
                break;
            if (level == 0 && match.captured(2) == title) {
                level = match.captured(1).size();
                continue;
            }
        }
        if (line.trimmed().startsWith("```"))
            fenced = !fenced;
        if (level > 0)
            kept << line;
    }
    return kept.join('\n');
}

QStringList fencedBlocks(const QString& text)
{
    QStringList blocks;
    std::optional<qsizetype> indent;  // of the open fence
    QStringList lines;
    for (const QString& line : text.split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith("```")) {
            // A block is added at its closing fence; one still open when the text ends is not
            // returned.
            if (indent) {
                blocks << lines.join('\n');
                lines.clear();
                indent.reset();
            } else {
                indent = line.indexOf("```");
            }
        } else if (indent) {
            qsizetype cut = 0;
            // Removes spaces up to the fence's own indentation: under a fence at column 3, a line
            // with five leading spaces keeps two, and a line with one loses just that one.
            while (cut < *indent && cut < line.size() && line[cut] == ' ')
                ++cut;
            lines << line.mid(cut);
        }
    }
    return blocks;
}

QStringList commandWords(const QString& text, const QString& home)
{
    QString command = text;
    // Joined before the split, so that a command written over several lines gives one list of
    // words.
    command.replace("\\\n", " ");
    QStringList words = splitArguments(command);
    for (QString& w : words)
        if (w.startsWith("~/"))
            w = home + w.mid(1);
    return words;
}

QStringList readmeInstallCommand(const QString& home)
{
    for (const QString& block : fencedBlocks(readmeSection("Publishing a release")))
        if (block.startsWith("tar -xzf ~/Téléchargements/"))
            return commandWords(block, home);
    return {};
}

QStringList feedAdd(const Maker& maker, const QString& feed, const QString& archive, const QString& archiveURL)
{
    return {"feed",          "add",        "--key",         maker.key(),
            "--feed",        feed,         "--archive",     archive,
            "--url",         "https://example.invalid/telecharger",
            "--archive-url", archiveURL,   "--notes",       "Transferts plus rapides.\nCorrections diverses.",
            "--published-at", "2025-06-01T00:00:00Z"};
}

} // namespace kol::test
