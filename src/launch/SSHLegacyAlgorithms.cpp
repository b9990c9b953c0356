/*
 * Turns ssh's negotiation refusal into data and supplies the words and names needed to act on it.
 * parse() finds the refusal line, maps its wording to one of the four kinds and keeps the host,
 * port and offered names that pass the checks here. key() uses the same host check to build the
 * name a server is remembered under. Supported runs "ssh -Q" to learn what the local client knows,
 * and its cached forms share one Cache between their copies.
 */
#include "launch/SSHLegacyAlgorithms.h"

#include "launch/LaunchText.h"
#include "model/TerminalOutputText.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace kol {

// These strings serve both as ssh option names and as JSON keys in SSHLegacyEntry, so changing one
// alters the command line and also stops stored lists from being found.
QString toString(SSHLegacyKind kind)
{
    switch (kind) {
    case SSHLegacyKind::ciphers:
        return QStringLiteral("Ciphers");
    case SSHLegacyKind::kex:
        return QStringLiteral("KexAlgorithms");
    case SSHLegacyKind::hostKeys:
        return QStringLiteral("HostKeyAlgorithms");
    case SSHLegacyKind::macs:
        return QStringLiteral("MACs");
    }
    return {};
}

// The comparison is exact and case-sensitive: "Ciphers" gives a kind, "ciphers" gives nothing.
std::optional<SSHLegacyKind> sshLegacyKindFromString(const QString& raw)
{
    for (SSHLegacyKind kind : allSSHLegacyKinds) {
        if (toString(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

namespace SSHLegacyAlgorithms {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SSHLegacyAlgorithms", text);
}

// Compiled once; matching a const expression from several threads is safe.
const QRegularExpression& refusalPattern()
{
    // Group 1 is the host, 2 the port, 3 the wording that phrase() must reproduce, and 4 the
    // offer. The last part is optional, so a refusal without "Their offer:" still matches.
    static const QRegularExpression re(QStringLiteral(
        "Unable to negotiate with (\\S+) port ([0-9]{1,5}): no matching "
        "(cipher|key exchange method|host key type|MAC) found\\.?(?: Their offer: ([^\\n]*))?"));
    return re;
}

const QRegularExpression& namePattern()
{
    // \z accepts only the very end of the text, whereas $ would also match before a final line
    // break.
    static const QRegularExpression re(QStringLiteral("^[a-z0-9@.+-]+\\z"));
    return re;
}

const QRegularExpression& hostPattern()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._:%\\[\\]-]{1,255}\\z"));
    return re;
}

constexpr int maxOfferPieces = 64;

} // namespace

// Each text must stay identical to its alternative in refusalPattern(): parse() finds the kind by
// comparing the two, and skips the line when none is equal.
QString phrase(SSHLegacyKind kind)
{
    switch (kind) {
    case SSHLegacyKind::ciphers:
        return QStringLiteral("cipher");
    case SSHLegacyKind::kex:
        return QStringLiteral("key exchange method");
    case SSHLegacyKind::hostKeys:
        return QStringLiteral("host key type");
    case SSHLegacyKind::macs:
        return QStringLiteral("MAC");
    }
    return {};
}

QString queryWord(SSHLegacyKind kind)
{
    switch (kind) {
    case SSHLegacyKind::ciphers:
        return QStringLiteral("cipher");
    case SSHLegacyKind::kex:
        return QStringLiteral("kex");
    case SSHLegacyKind::hostKeys:
        return QStringLiteral("key");
    case SSHLegacyKind::macs:
        return QStringLiteral("mac");
    }
    return {};
}

QString label(SSHLegacyKind kind)
{
    switch (kind) {
    case SSHLegacyKind::ciphers:
        return tr("chiffrement");
    case SSHLegacyKind::kex:
        return tr("échange de clés");
    case SSHLegacyKind::hostKeys:
        return tr("clé d'hôte");
    case SSHLegacyKind::macs:
        return tr("MAC");
    }
    return {};
}

QStringList defaultNames(SSHLegacyKind kind)
{
    switch (kind) {
    case SSHLegacyKind::ciphers:
        return {QStringLiteral("aes128-cbc"), QStringLiteral("aes192-cbc"), QStringLiteral("aes256-cbc"),
                QStringLiteral("3des-cbc")};
    case SSHLegacyKind::kex:
        return {QStringLiteral("diffie-hellman-group14-sha1"),
                QStringLiteral("diffie-hellman-group-exchange-sha1"),
                QStringLiteral("diffie-hellman-group1-sha1")};
    case SSHLegacyKind::hostKeys:
        return {QStringLiteral("ssh-rsa")};
    case SSHLegacyKind::macs:
        return {QStringLiteral("hmac-sha1"), QStringLiteral("hmac-sha1-96"), QStringLiteral("hmac-md5"),
                QStringLiteral("hmac-md5-96"), QStringLiteral("umac-64@openssh.com")};
    }
    return {};
}

bool isAcceptableName(const QString& name)
{
    if (name.isEmpty() || name.toUtf8().size() > 64)
        return false;
    const QChar first = name.at(0);
    // The pattern alone would let a name start with "-" or "+", which ssh reads as an operator at
    // the head of an algorithm list. The limit to 128 keeps out letters and digits beyond ASCII,
    // which isLetterOrNumber() accepts.
    const bool asciiAlnum = first.unicode() < 128 && first.isLetterOrNumber();
    return asciiAlnum && namePattern().match(name).hasMatch();
}

bool isAcceptableHost(const QString& host)
{
    return hostPattern().match(host).hasMatch();
}

std::optional<QString> key(const QString& host, int port)
{
    QString h = Text::trimmedWhitespace(host).toLower();
    const qsizetype at = h.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        h = h.mid(at + 1);
    if (!isAcceptableHost(h) || port < 1 || port > 65535)
        return std::nullopt;
    return h + QLatin1Char(':') + QString::number(port);
}

std::optional<SSHLegacyRefusal> parse(const QString& output)
{
    // The cut comes first, so neither the removal of escapes nor the line search handles more than
    // maxParsedLength characters.
    const QString text = TerminalOutputText::withoutEscapes(output.left(maxParsedLength));

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = refusalPattern().match(line);
        if (!m.hasMatch())
            continue;
        std::optional<SSHLegacyKind> kind;
        for (SSHLegacyKind k : allSSHLegacyKinds) {
            if (phrase(k) == m.captured(3))
                kind = k;
        }
        if (!kind)
            continue;

        SSHLegacyRefusal refusal;
        refusal.kind = *kind;
        const QString host = m.captured(1);
        // An unacceptable host only leaves this field absent; the kind and the offer are still
        // returned.
        if (isAcceptableHost(host))
            refusal.host = host;
        bool ok = false;
        // Five digits can exceed the port range: 70000 matches the pattern and converts, but is
        // left out by the test below.
        const int port = m.captured(2).toInt(&ok);
        if (ok && port >= 1 && port <= 65535)
            refusal.port = port;
        // The start is -1 when the group took no part in the match. This separates a refusal
        // without an offer, where the field stays absent, from an offer with no usable name, which
        // gives an empty list.
        if (m.capturedStart(4) >= 0) {
            const QStringList pieces =
                Text::trimmedWhitespace(m.captured(4)).split(QLatin1Char(','), Qt::SkipEmptyParts);
            QStringList names;
            // The limit counts pieces before they are checked, so rejected names use it up too.
            for (qsizetype i = 0; i < pieces.size() && i < maxOfferPieces; ++i) {
                const QString name = Text::trimmedWhitespace(pieces.at(i));
                if (isAcceptableName(name))
                    names.append(name);
            }
            refusal.offered = uniqued(names);
        }
        return refusal;
    }
    return std::nullopt;
}

QString notice(const SSHLegacyEntry& entry)
{
    return tr("Ce serveur n'accepte que d'anciens algorithmes (%1) : connexion faite avec eux.")
        .arg(entry.allNames().join(QStringLiteral(", ")));
}

QString unsupportedMessage(SSHLegacyKind kind, const QStringList& names)
{
    // Both values go into a single arg() call, which fills the places in one pass; a "%2" inside
    // the list would not be replaced.
    const QString list = names.isEmpty() ? tr("aucun algorithme connu") : names.join(QStringLiteral(", "));
    return tr("Ce serveur n'accepte que %1 (%2), que l'OpenSSH de cet ordinateur ne sait plus faire. "
              "Mettez le serveur à jour, ou connectez-vous avec un autre client SSH.")
        .arg(list, label(kind));
}

Supported::Cache::Cache(std::function<Names(SSHLegacyKind)> ask) : ask_(std::move(ask)) {}

Names Supported::Cache::query(SSHLegacyKind kind)
{
    // Held while ssh runs, so concurrent first callers wait and ssh runs once per kind.
    std::lock_guard guard(lock_);
    const auto found = answers_.find(kind);
    if (found != answers_.end())
        return found->second;
    Names answer = ask_ ? ask_(kind) : std::nullopt;
    // A failed query is stored like a successful one, so a kind whose first query timed out stays
    // unknown for as long as this cache lives.
    answers_.emplace(kind, answer);
    return answer;
}

Names Supported::askSSH(SSHLegacyKind kind, const QString& program)
{
    ProcessRequest request;
    request.program = program.toStdString();
    request.arguments = {"-Q", queryWord(kind).toStdString()};
    request.stderrCap = 0;
    request.stdoutCap = 1 << 20;
    request.timeoutMs = 10000;
    const ProcessResult result = runProcess(request);
    if (!result.succeeded())
        return std::nullopt;
    const QStringList lines =
        QString::fromUtf8(result.out.data(), qsizetype(result.out.size())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Empty output means "not known" rather than "knows nothing": an empty set would make a filter
    // drop every name.
    if (lines.isEmpty())
        return std::nullopt;
    return QSet<QString>(lines.begin(), lines.end());
}

Supported Supported::cached(std::shared_ptr<Cache> cache)
{
    // The lambda holds its own shared pointer, so the cache lives as long as some copy of the
    // returned value. The pointer must not be null, as it is used without a test.
    return Supported{[cache](SSHLegacyKind kind) { return cache->query(kind); }};
}

Supported Supported::system()
{
    // Initialisation of a local static runs once even when several threads arrive together, so
    // they all get the same cache.
    static const std::shared_ptr<Cache> cache =
        std::make_shared<Cache>([](SSHLegacyKind kind) { return askSSH(kind); });
    return cached(cache);
}

} // namespace SSHLegacyAlgorithms

} // namespace kol
