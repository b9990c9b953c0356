/*
 * Recognises in terminal output that ssh refused a connection over a changed host key, and
 * extracts the key's details. Escapes are removed first, then sshOwnLines filters the lines and
 * notes the failure message; the patterns run only on what is left. parse needs both that message
 * and a sign of a changed key, whereas verificationFailed needs the message alone.
 */
#include "model/HostKeyOutput.h"

#include "model/TerminalOutputText.h"

#include <QRegularExpression>
#include <QStringList>

namespace kol::HostKeyOutput {

namespace {

const QRegularExpression& strictChecking()
{
    static const QRegularExpression re(
        QStringLiteral("Host key for (\\S+) has changed and you have requested strict checking"));
    return re;
}

const QRegularExpression& offendingLine()
{
    static const QRegularExpression re(QStringLiteral("(Offending) \\S+ key in \\S+:\\d+"));
    return re;
}

const QRegularExpression& fingerprintSentence()
{
    // The \s+ also matches a line break, so the fingerprint may stand on the line after the
    // sentence.
    static const QRegularExpression re(
        QStringLiteral("fingerprint for the (\\S+) key sent by the remote host is\\s+(SHA256:[A-Za-z0-9+/=]+)"));
    return re;
}

const QRegularExpression& anyFingerprint()
{
    // Requiring 20 characters keeps a short fragment after "SHA256:" from passing as a
    // fingerprint.
    static const QRegularExpression re(QStringLiteral("(SHA256:[A-Za-z0-9+/=]{20,})"));
    return re;
}

const QRegularExpression& hostKeyFor()
{
    static const QRegularExpression re(QStringLiteral("Host key for (\\S+) has changed"));
    return re;
}

// The lines that ssh wrote itself: those that repeat the server's own words are left out.
QString sshOwnLines(const QString& cleaned, bool* verificationFailed)
{
    QStringList kept;
    *verificationFailed = false;
    for (const QString& line : cleaned.split(QLatin1Char('\n'))) {
        // Skipping comes before the failure test, so text repeated on such a line can neither set
        // the flag nor supply a fingerprint.
        if (line.contains(QLatin1String("kex_exchange_identification:")))
            continue;
        // Trimming removes a trailing carriage return, which would defeat the exact comparison.
        if (line.trimmed() == QLatin1String("Host key verification failed."))
            *verificationFailed = true;
        kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace

std::optional<HostKeyWarning> parse(const QString& output)
{
    bool verificationFailed = false;
    const QString text =
        sshOwnLines(TerminalOutputText::withoutEscapes(output.left(maxParsedLength)), &verificationFailed);
    if (!verificationFailed)
        return std::nullopt;

    const QRegularExpressionMatch strict = strictChecking().match(text);
    const bool warned = text.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED"))
        || strict.hasMatch() || offendingLine().match(text).hasMatch();
    if (!warned)
        return std::nullopt;

    HostKeyWarning warning;
    if (const QRegularExpressionMatch m = fingerprintSentence().match(text); m.hasMatch()) {
        warning.keyType = m.captured(1).toUpper();
        warning.newFingerprint = m.captured(2);
    } else if (const QRegularExpressionMatch any = anyFingerprint().match(text); any.hasMatch()) {
        // This fallback finds no key type, so keyType keeps its initial value.
        warning.newFingerprint = any.captured(1);
    }
    if (const QRegularExpressionMatch m = hostKeyFor().match(text); m.hasMatch())
        warning.hostKeyName = m.captured(1);
    return warning;
}

bool verificationFailed(const QString& output)
{
    bool failed = false;
    // This looks at the end of the output and parse at its beginning, so they may see different
    // text once it exceeds maxParsedLength.
    sshOwnLines(TerminalOutputText::withoutEscapes(output.right(maxParsedLength)), &failed);
    return failed;
}

} // namespace kol::HostKeyOutput
