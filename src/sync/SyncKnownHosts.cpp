/*
 * Reads, checks and extends an OpenSSH known_hosts file, and keeps a separate JSON list of
 * proposed host keys. text() loads the file and lines() splits it; parse() and apply() both work
 * from those lines and let isValid() decide which entries count. apply() compares entries with the
 * file and, when asked to write, hands the new ones to append(). SSHHostKeyProposals keeps its
 * list in the JSON file and reloads it for each operation; pending() runs apply() without writing
 * to find out which proposals are still open.
 */
#include "sync/SyncKnownHosts.h"

#include "model/AppPaths.h"
#include "platform/Error.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::SyncKnownHosts {

namespace {

// Also ends a line at form feeds and the Unicode separators. A "\r\n" pair yields one extra empty
// piece, which lines() skips.
bool isLineBreak(char16_t c)
{
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

// Works on a view, so the result is valid only as long as the text behind it.
QStringView trimSpacesAndTabs(QStringView piece)
{
    while (!piece.isEmpty() && (piece.front() == u' ' || piece.front() == u'\t'))
        piece = piece.mid(1);
    while (!piece.isEmpty() && (piece.back() == u' ' || piece.back() == u'\t'))
        piece.chop(1);
    return piece;
}

// ASCII only, which keeps spaces, commas, wildcards, "!", "#" and "|" out of names; append()
// writes them without any escaping. The colon lets an IPv6 address such as "::1" pass.
bool isPlainName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'-'
            || u == u'.' || u == u':' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

// A decimal number with an optional sign, nothing else around it.
std::optional<qint64> decimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
        // Tested after each digit, so the value never grows beyond 1,000,000 * 10 + 9 before it is
        // refused.
        if (value > 1000000)
            return std::nullopt; // far beyond any port; stops overflow
    }
    return negative ? -value : value;
}

bool isKeyChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/'
        || u == u'=';
}

// Strict standard base64: whole quartets, "=" only as final padding.
std::optional<QByteArray> decodeBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Padding only as the last one or two characters, nothing after it.
    const qsizetype firstPad = text.indexOf(QLatin1Char('='));
    // In a text of 8 characters the first "=" may stand at index 6 or 7: "AAAAAA==" and "AAAAAAA="
    // pass this test, "AAAAAA=A" fails it because its last character is no padding.
    if (firstPad >= 0 && (firstPad < text.size() - 2 || (firstPad == text.size() - 2 && text.back() != u'=')))
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

nlohmann::json Entry::toJson() const
{
    return nlohmann::json{{"host", host.toStdString()}, {"keyType", keyType.toStdString()}, {"key", key.toStdString()}};
}

// Checks the shape only: an object with three string fields, further ones being ignored. Whether
// the content is acceptable is left to isValid(), which all() calls afterwards.
std::optional<Entry> Entry::fromJson(const nlohmann::json& object)
{
    if (!object.is_object())
        return std::nullopt;
    Entry entry;
    for (auto [name, field] : {std::pair{"host", &entry.host}, {"keyType", &entry.keyType}, {"key", &entry.key}}) {
        const auto it = object.find(name);
        if (it == object.end() || !it->is_string())
            return std::nullopt;
        *field = QString::fromStdString(it->get<std::string>());
    }
    return entry;
}

const QStringList& allowedKeyTypes()
{
    static const QStringList types = {
        QStringLiteral("ssh-ed25519"),
        QStringLiteral("ecdsa-sha2-nistp256"),
        QStringLiteral("ecdsa-sha2-nistp384"),
        QStringLiteral("ecdsa-sha2-nistp521"),
        QStringLiteral("ssh-rsa"),
        QStringLiteral("sk-ssh-ed25519@openssh.com"),
        QStringLiteral("sk-ecdsa-sha2-nistp256@openssh.com"),
    };
    return types;
}

// No value means that the file could not be opened or read, or exceeds maxFileBytes; an empty file
// gives an empty string. The two must stay apart, because apply() writes nothing in the first case
// and goes on in the second.
std::optional<QString> text(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The one extra byte tells a file of exactly maxFileBytes, which is accepted, from a longer
    // one, without asking for its size beforehand.
    QByteArray bytes;
    bytes.resize(maxFileBytes + 1);
    qsizetype got = 0;
    bool failed = false;
    // A read may return less than asked for; keep reading until the end or one byte past the bound.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (failed || got > maxFileBytes)
        return std::nullopt;
    bytes.truncate(got);
    return QString::fromUtf8(bytes);
}

std::vector<Line> lines(const QString& text)
{
    std::vector<Line> out;
    qsizetype start = 0;
    const qsizetype size = text.size();
    // Runs one step past the last character so that a final line without a line break is taken
    // too.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && !isLineBreak(text[i].unicode()))
            continue;
        const QStringView piece = trimSpacesAndTabs(QStringView(text).mid(start, i - start));
        start = i + 1;
        if (piece.isEmpty() || piece.startsWith(u'#'))
            continue;
        if (piece.startsWith(u'@')) {
            Line marker;
            marker.marker = true;
            out.push_back(std::move(marker));
            continue;
        }
        const auto fields = piece.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 3)
            continue;
        Line line;
        // Lower case makes the names comparable with entry hosts, which isValid() requires to be
        // in lower case. Whatever follows the third field, such as a key's comment, is dropped.
        for (const QStringView name : fields[0].split(u',', Qt::SkipEmptyParts))
            line.names.append(name.toString().toLower());
        // A hashed host field cannot be compared with a host name, so what matters later is this
        // flag: apply() adds no unknown host to a file that has such a line.
        line.hashed = fields[0].startsWith(u'|');
        line.keyType = fields[1].toString();
        line.key = fields[2].toString();
        out.push_back(std::move(line));
    }
    return out;
}

// A line naming several hosts gives one entry per name, so "a.example,b.example" followed by a
// type and key yields two. For each pair of host and key type the first valid key wins. Patterns
// drop out here, since isValid() refuses "*", "?" and "!".
std::vector<Entry> parse(const QString& text)
{
    std::vector<Entry> out;
    std::set<std::pair<QString, QString>> seen;
    for (const Line& line : lines(text)) {
        if (line.hashed || line.marker)
            continue;
        for (const QString& name : line.names) {
            Entry entry{name, line.keyType, line.key};
            // Validity is tested before the insertion, so an unusable key does not take the place
            // of a usable one for the same host and type further down.
            if (!isValid(entry) || !seen.insert({name, line.keyType}).second)
                continue;
            out.push_back(std::move(entry));
            if (int(out.size()) == maxEntries)
                return out;
        }
    }
    return out;
}

// Accepts a bare name or "[name]:port". For "[git.example]:2222" the part after the bracket is
// ":2222", the port lies within 1 to 65535 and "git.example" is checked as a name; "[git.example]"
// alone fails for want of a port. The length limit counts UTF-8 bytes, brackets and port included.
bool isPlainHost(const QString& host)
{
    if (host.isEmpty() || host.toUtf8().size() > maxHostBytes)
        return false;
    if (!host.startsWith(u'['))
        return isPlainName(host);
    const qsizetype close = host.indexOf(u']');
    if (close < 0)
        return false;
    const QStringView rest = QStringView(host).mid(close + 1);
    if (!rest.startsWith(u':'))
        return false;
    const auto port = decimal(rest.mid(1));
    if (!port || *port < 1 || *port > 65535)
        return false;
    return isPlainName(QStringView(host).mid(1, close - 1));
}

// The cheap tests come first, so base64 is decoded only for a string of bounded length and known
// alphabet.
bool isValid(const Entry& entry)
{
    if (entry.host != entry.host.toLower() || !isPlainHost(entry.host) || !allowedKeyTypes().contains(entry.keyType))
        return false;
    if (entry.key.size() < minKeyChars || entry.key.size() > maxKeyChars
        || !std::all_of(entry.key.begin(), entry.key.end(), isKeyChar))
        return false;
    const auto blob = decodeBase64(entry.key);
    if (!blob || blob->size() < 8)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(blob->constData());
    // An SSH key blob opens with the length of its type name in four bytes, highest first, and
    // then the name itself. For ssh-ed25519 that is 0, 0, 0, 11 and those 11 characters. Comparing
    // both with keyType refuses a key filed under another type. The size test above is what allows
    // b[0] to b[3] to be read.
    const quint64 length = (quint64(b[0]) << 24) | (quint64(b[1]) << 16) | (quint64(b[2]) << 8) | quint64(b[3]);
    const QByteArray type = entry.keyType.toUtf8();
    return length == quint64(type.size()) && blob->size() >= 4 + type.size() && blob->mid(4, type.size()) == type;
}

// Matches the whole host, ignoring case, with "*" for any run of characters and "?" for exactly
// one. With "*ab" and "aab" the star first takes nothing and "a" matches; "b" then fails against
// the second "a", so the star takes one character and matching resumes at index 1, where "ab"
// fits.
bool matches(const QString& pattern, const QString& host)
{
    // Compared as code points, so that "?" takes a whole character even where UTF-16 needs two
    // units.
    const QList<uint> p = pattern.toLower().toUcs4();
    const QList<uint> h = host.toLower().toUcs4();
    qsizetype pi = 0, hi = 0;
    qsizetype starP = -1, starH = 0;
    // Each "*" is revisited at most once per host character, so the worst case is quadratic, never
    // exponential.
    while (hi < h.size()) {
        if (pi < p.size() && p[pi] == '*') {
            // Remembers this star and the host position, then tries it with an empty run first.
            starP = pi++;
            starH = hi;
        } else if (pi < p.size() && (p[pi] == '?' || p[pi] == h[hi])) {
            ++pi;
            ++hi;
        } else if (starP >= 0) {
            // Mismatch after a star: let that star take one more character and try the rest of the
            // pattern again.
            pi = starP + 1;
            hi = ++starH;
        } else {
            return false;
        }
    }
    // The host is used up. Stars left over match nothing; any other remaining pattern character
    // means no match.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

// Gives one outcome per entry in the order of the entries, which pending() relies on when it pairs
// the two by index. With write false the outcomes are worked out the same way, but the file stays
// untouched.
std::vector<Outcome> apply(const std::vector<Entry>& entries, const QString& path, bool write)
{
    std::vector<Outcome> outcomes;
    outcomes.reserve(entries.size());
    QString existing;
    if (QFileInfo::exists(path)) {
        const auto read = text(path);
        // The file exists but its content is unknown, so no entry is reported as added and nothing
        // is written.
        if (!read) {
            for (const Entry& entry : entries)
                outcomes.push_back(isValid(entry) ? Outcome::unchanged : Outcome::invalid);
            return outcomes;
        }
        existing = *read;
    }
    const std::vector<Line> fileLines = lines(existing);
    const bool anyHashed = std::any_of(fileLines.begin(), fileLines.end(), [](const Line& l) { return l.hashed; });

    std::vector<Entry> toAdd;
    for (const Entry& entry : entries) {
        if (!isValid(entry)) {
            outcomes.push_back(Outcome::invalid);
            continue;
        }
        // Candidates as (key type, key): the file's matching lines, then what this call adds.
        std::vector<std::pair<QString, QString>> candidates;
        for (const Line& line : fileLines) {
            if (line.hashed || line.marker)
                continue;
            // A "!" name is passed over, not applied: the line's other names still count.
            const bool hit = std::any_of(line.names.begin(), line.names.end(), [&](const QString& name) {
                return !name.startsWith(u'!') && matches(name, entry.host);
            });
            if (hit)
                candidates.emplace_back(line.keyType, line.key);
        }
        // Entries accepted earlier in this call count as if they were already in the file. A
        // repeat of the same key is thus unchanged, another key of the same type is a mismatch,
        // and a further key type for that host is unchanged.
        for (const Entry& added : toAdd)
            if (added.host == entry.host)
                candidates.emplace_back(added.keyType, added.key);

        // A candidate of the same type decides between unchanged and mismatch. A host known only
        // by another key type is left as it is.
        const auto sameType = std::find_if(candidates.begin(), candidates.end(),
                                           [&](const auto& c) { return c.first == entry.keyType; });
        if (sameType != candidates.end())
            outcomes.push_back(sameType->second == entry.key ? Outcome::unchanged : Outcome::mismatch);
        else if (!candidates.empty() || anyHashed)
            outcomes.push_back(Outcome::unchanged); // a hashed file may know the host: never guess
        else {
            outcomes.push_back(Outcome::added);
            toAdd.push_back(entry);
        }
    }
    // When append() reports failure, no entry may keep the outcome added, so these fall back to
    // unchanged.
    if (write && !toAdd.empty() && !append(toAdd, path, existing))
        std::replace(outcomes.begin(), outcomes.end(), Outcome::added, Outcome::unchanged);
    return outcomes;
}

// Writes the entries as given; apply() has settled validity and duplicates beforehand.
// existingText serves only to tell whether the file ends with a line break.
bool append(const std::vector<Entry>& entries, const QString& path, const QString& existingText)
{
    // Missing folders are made one by one so each gets 0700; failures show at the open below.
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    QString walk;
    for (const QString& part : parts) {
        walk += u'/' + part;
        ::mkdir(QFile::encodeName(walk).constData(), 0700);
    }

    QByteArray bytes;
    // Without this break the first new entry would be glued to an unfinished last line and spoil
    // both.
    if (!existingText.isEmpty() && !existingText.endsWith(u'\n'))
        bytes += '\n';
    for (const Entry& entry : entries)
        bytes += (entry.host + u' ' + entry.keyType + u' ' + entry.key + u'\n').toUtf8();

    // O_APPEND puts every write at the end as one step, so a line ssh appends at the same moment
    // lands before or after ours, never inside it; a seek followed by a write could overwrite it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A write may take only part of the bytes, so the remainder is offered again until none is
    // left; an interruption by a signal is no failure.
    qsizetype done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    ::close(fd);
    return ok;
}

} // namespace kol::SyncKnownHosts

namespace kol {

using SyncKnownHosts::Entry;

// A missing, oversized or malformed file counts as an empty list, and a single element of the
// wrong shape discards the whole list too. An element of the right shape whose content fails
// isValid() is left out alone.
std::vector<Entry> SSHHostKeyProposals::all() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(SyncKnownHosts::maxFileBytes + 1);
    if (bytes.size() > SyncKnownHosts::maxFileBytes)
        return {};
    // The last argument switches exceptions off: broken JSON comes back as a discarded value,
    // which the array test below turns into an empty list.
    const nlohmann::json array = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!array.is_array())
        return {};
    std::vector<Entry> out;
    for (const auto& element : array) {
        const auto entry = Entry::fromJson(element);
        if (!entry)
            return {}; // not an array of entry objects
        if (SyncKnownHosts::isValid(*entry))
            out.push_back(*entry);
    }
    return out;
}

void SSHHostKeyProposals::save(const std::vector<Entry>& entries) const
{
    nlohmann::json array = nlohmann::json::array();
    for (const Entry& entry : entries)
        array.push_back(entry.toJson());
    try {
        AppPaths::write(QByteArray::fromStdString(array.dump(2)), path_);
    } catch (const Error&) {
        // The change is lost; the next proposal or prune writes the file again.
    }
}

// Returns false when the entry is invalid, already listed in the same form, or finds the list
// full.
bool SSHHostKeyProposals::propose(const Entry& entry) const
{
    if (!SyncKnownHosts::isValid(entry))
        return false;
    std::vector<Entry> list = all();
    if (std::find(list.begin(), list.end(), entry) != list.end())
        return false;
    const auto before = list.size();
    // A newer key replaces the listed one for the same host and type. The limit applies only when
    // nothing was replaced: a full list refuses a new host but still takes a changed key, since
    // its length stays the same.
    std::erase_if(list, [&](const Entry& e) { return e.host == entry.host && e.keyType == entry.keyType; });
    if (list.size() == before && int(list.size()) >= maxProposals)
        return false;
    list.push_back(entry);
    save(list);
    return true;
}

// Keeps the proposals that apply() would add to the given file now; those it finds unchanged or
// mismatched leave the stored list as well.
std::vector<Entry> SSHHostKeyProposals::pending(const QString& knownHosts) const
{
    const std::vector<Entry> list = all();
    const auto outcomes = SyncKnownHosts::apply(list, knownHosts, false);
    std::vector<Entry> kept;
    for (size_t i = 0; i < list.size(); ++i)
        if (outcomes[i] == SyncKnownHosts::Outcome::added)
            kept.push_back(list[i]);
    // The file is rewritten only when something dropped out, so a mere look at the list normally
    // costs no write.
    if (kept.size() != list.size())
        save(kept);
    return kept;
}

void SSHHostKeyProposals::dismiss(const Entry& entry) const
{
    std::vector<Entry> list = all();
    // The file stays untouched when no listed entry equals this one.
    if (std::erase(list, entry) > 0)
        save(list);
}

} // namespace kol
