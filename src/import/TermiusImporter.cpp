/*
 * Turns a host list, either delimited text or an SSH configuration, into sessions, folders,
 * skipped names and warnings. read() decodes the file and lets isSSHConfig() choose the parser
 * from the first meaningful line. For delimited text, csvRows() cuts the cells, columnFor() gives
 * the header cells their meaning and parseCSV() builds a session per usable row. For a
 * configuration, parseSSHConfig() first collects the Host blocks and then makes one session per
 * plain alias. A bad entry costs a warning or a skipped name, while a row with too many cells
 * throws and ends the import.
 */
#include "import/TermiusImporter.h"

#include "import/ImportFile.h"
#include "import/ImportText.h"
#include "import/MobaXtermImporter.h"
#include "model/SessionStore.h"
#include "model/Text.h"
#include "platform/Error.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QMap>
#include <QSet>
#include <algorithm>

namespace kol::TermiusImporter {


namespace {

QString tr(const char* text) { return QCoreApplication::translate("TermiusImporter", text); }

// Reduces a header to lower-case letters and digits, so "Hostname/IP" becomes "hostnameip" and
// "Parent Group" becomes "parentgroup". Going through UCS-4 tests characters outside the basic
// plane whole, not as surrogate halves.
QString normalizedHeader(const QString& cell)
{
    QString out;
    for (const uint c : cell.toLower().toUcs4())
        if (QChar::isLetterOrNumber(c))
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    return out;
}

// Built on the first call and shared afterwards. Names must be listed in the form
// normalizedHeader() returns: one with a space, capital or hyphen would never match. A name put
// under two columns would belong to the one added last.
const QHash<QString, Column>& columnNames()
{
    static const QHash<QString, Column> names = [] {
        QHash<QString, Column> map;
        auto add = [&](Column column, std::initializer_list<const char*> list) {
            for (const char* name : list)
                map.insert(QString::fromLatin1(name), column);
        };
        add(Column::group, {"group", "groups", "folder", "grouppath", "parentgroup"});
        add(Column::name, {"label", "name", "title", "alias", "hostlabel"});
        add(Column::host, {"hostname", "hostnameip", "host", "ip", "ipaddress", "address", "server", "hostip", "hostnameorip"});
        add(Column::protocolName, {"protocol", "type", "connectiontype"});
        add(Column::port, {"port"});
        add(Column::user, {"username", "user", "login"});
        add(Column::tags, {"tags", "tag"});
        add(Column::notes, {"notes", "note", "comment", "comments", "description"});
        add(Column::secret, {"password", "pass", "key", "privatekey", "identity", "passphrase"});
        return map;
    }();
    return names;
}

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The keyword and value of a configuration line: "Port 22", "Port=22" and "Port = 22" alike.
std::optional<std::pair<QString, QString>> keywordAndValue(const QString& line)
{
    qsizetype split = 0;
    while (split < line.size() && !isBlank(line[split]) && line[split] != QLatin1Char('='))
        ++split;
    // A keyword with nothing after it yields no pair, and the caller ignores the line.
    if (split == line.size())
        return std::nullopt;
    // "Port = 22" splits at the space, leaving "= 22", so a leading equals sign still has to go.
    // "Port=22" splits at the sign itself and leaves "22" directly.
    QString value = Text::trimmedSpacesAndTabs(line.mid(split + 1));
    if (value.startsWith(QLatin1Char('=')))
        value = Text::trimmedSpacesAndTabs(value.mid(1));
    // Only the keyword is lower-cased; aliases, paths and user names keep their case.
    return std::make_pair(line.left(split).toLower(), value);
}

// An option that is absent arrives here as an empty string and therefore counts as off.
bool isYes(const QString& value)
{
    const QString lower = value.toLower();
    return lower == QLatin1String("yes") || lower == QLatin1String("true");
}

struct Block {
    QStringList aliases;
    QMap<QString, QString> options; // lower-cased keyword to its first value
};

} // namespace

// An unknown header gives no column, and parseCSV() then ignores that column's cells.
std::optional<Column> columnFor(const QString& header)
{
    const auto& names = columnNames();
    const auto it = names.constFind(normalizedHeader(header));
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<SessionType> protocolType(const QString& protocol)
{
    const QString p = protocol.toLower();
    // No protocol means SSH, so a list without a protocol column still imports. An unknown
    // protocol yields none, which makes parseCSV() skip the row by name and not guess a type.
    if (p.isEmpty() || p == QLatin1String("ssh") || p == QLatin1String("ssh2"))
        return SessionType::ssh;
    if (p == QLatin1String("telnet"))
        return SessionType::telnet;
    if (p == QLatin1String("mosh"))
        return SessionType::mosh;
    if (p == QLatin1String("sftp"))
        return SessionType::sftp;
    if (p == QLatin1String("ftp"))
        return SessionType::ftp;
    if (p == QLatin1String("rdp"))
        return SessionType::rdp;
    if (p == QLatin1String("vnc"))
        return SessionType::vnc;
    return std::nullopt;
}

SessionImportResult read(const QString& path, const QString& rootFolder, const QString& sshDirectory)
{
    // The byte order mark has to go before the format test: it would stick to the first word, and
    // "Host" would no longer be recognised.
    const QString text = ImportText::withoutByteOrderMark(ImportText::decodeLegacyText(ImportFile::readText(path)));
    if (isSSHConfig(text))
        return parseSSHConfig(text, rootFolder, sshDirectory);
    return parseCSV(text, rootFolder);
}

// Only the first line that is neither blank nor a comment decides. "Host web" gives the word
// "host" and is a configuration; "Host,Port" gives "host,port", since a comma does not end the
// word, and is read as CSV.
bool isSSHConfig(const QString& text)
{
    for (const QString& raw : ImportText::lines(text)) {
        const QString line = Text::trimmedSpacesAndTabs(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        qsizetype end = 0;
        while (end < line.size() && !isBlank(line[end]) && line[end] != QLatin1Char('='))
            ++end;
        const QString word = line.left(end).toLower();
        return word == QLatin1String("host") || word == QLatin1String("match") || word == QLatin1String("include");
    }
    return false;
}

QList<QStringList> csvRows(const QString& text, bool* truncated)
{
    if (truncated)
        *truncated = false;
    const QList<uint> chars = text.toUcs4();
    const qsizetype n = chars.size();

    // The delimiter the first line (quoted line breaks included in it) uses most.
    int commas = 0, semicolons = 0, tabs = 0;
    // A doubled quote flips this twice and so changes nothing, which is why this pass needs no
    // special case for it.
    bool quoted = false;
    for (qsizetype i = 0; i < n; ++i) {
        const uint c = chars[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (c == ',')
            ++commas;
        else if (c == ';')
            ++semicolons;
        else if (c == '\t')
            ++tabs;
    }
    // Ties go to the comma, then to the semicolon: a first line "a;b,c" is split at the comma. A
    // line with no delimiter at all also falls back to the comma.
    uint delimiter = ',';
    int best = commas;
    if (semicolons > best) {
        delimiter = ';';
        best = semicolons;
    }
    if (tabs > best)
        delimiter = '\t';

    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool inQuotes = false;
    // A spreadsheet adds empty columns, but no host list has hundreds: a row of millions of cells
    // would take tens of times the file's size before anything could be said about it.
    auto addCell = [&] {
        // Tested before the append, so a row may hold exactly kMaxCsvCells cells and the next one
        // throws. The number reported counts rows from 1, not physical lines, as a quoted cell can
        // span several.
        if (row.size() >= kMaxCsvCells)
            throw Error(tr("La ligne %1 a plus de %2 colonnes : ce fichier n'est pas une liste d'hôtes Termius.")
                            .arg(rows.size() + 1)
                            .arg(kMaxCsvCells));
        row.append(cell);
        cell.clear();
    };
    auto closeRow = [&] {
        // The pending cell belongs to the row even when empty: "a,b," has three cells, and a blank
        // line becomes a row of one empty cell, which parseCSV() passes over.
        addCell();
        rows.append(row);
        row.clear();
    };
    // Declared outside the loop because the position where reading stopped is needed afterwards to
    // tell whether rows were left out.
    qsizetype i = 0;
    for (; i < n && rows.size() < kMaxCsvRows; ++i) {
        const uint c = chars[i];
        if (inQuotes) {
            if (c == '"') {
                // Two quotes inside a quoted cell stand for one: "a""b" reads as a"b. Skipping the
                // second keeps it from closing the cell.
                if (i + 1 < n && chars[i + 1] == '"') {
                    cell += QLatin1Char('"');
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                // Delimiters and line breaks inside quotes are plain text, so a note of several
                // lines stays in one cell.
                cell += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
            }
            continue;
        }
        if (c == '"') {
            inQuotes = true;
        } else if (c == delimiter) {
            addCell();
        } else if (c == '\n' || c == '\r') {
            closeRow();
            // Consumes the line feed of a CR LF pair, which would otherwise close a second, empty
            // row.
            if (c == '\r' && i + 1 < n && chars[i + 1] == '\n')
                ++i;
        } else {
            cell += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        }
    }
    // Closes a last row that has no line break after it; text ending in a line break adds no extra
    // row. When the row limit stopped the loop, the file counts as truncated only if something
    // other than line breaks remains.
    if (rows.size() < kMaxCsvRows && (!cell.isEmpty() || !row.isEmpty()))
        closeRow();
    else if (truncated && rows.size() >= kMaxCsvRows && i < n)
        *truncated = std::any_of(chars.cbegin() + i, chars.cend(), [](uint c) { return c != '\n' && c != '\r'; });
    return rows;
}

SessionImportResult parseCSV(const QString& text, const QString& rootFolder)
{
    SessionImportResult result;
    bool truncated = false;
    const QList<QStringList> rows = csvRows(text, &truncated);
    if (rows.isEmpty())
        return result;
    // The header takes one of the kMaxCsvRows rows, hence one fewer host line in the message.
    if (truncated)
        result.warnings << tr("Fichier trop long : seules les %1 premières lignes d'hôtes ont été lues.")
                               .arg(QLocale(QLocale::French).toString(kMaxCsvRows - 1));

    QMap<Column, qsizetype> index;
    // When two headers mean the same column, the leftmost wins: with "Label" followed by "Name",
    // names come from "Label".
    for (qsizetype i = 0; i < rows[0].size(); ++i)
        if (const auto column = columnFor(rows[0][i]); column && !index.contains(*column))
            index.insert(*column, i);
    if (!index.contains(Column::host)) {
        result.warnings << tr("Aucune colonne d'adresse (Hostname/IP) : ce fichier n'est pas un export d'hôtes Termius.");
        return result;
    }

    int withSecret = 0;
    QSet<QString> seenFolders; // 20,000 rows of as many groups: no search through the list per row
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        // A column missing from the header and a row too short to reach it both read as empty
        // text, so the code below needs no separate checks.
        auto cell = [&](Column column) {
            const qsizetype at = index.value(column, -1);
            if (at < 0 || at >= row.size())
                return QString();
            return Text::trimmedWhitespaceAndNewlines(row[at]);
        };
        // Blank rows are passed over silently and do not appear among the skipped names.
        if (std::all_of(row.begin(), row.end(), [](const QString& c) { return Text::trimmedSpacesAndTabs(c).isEmpty(); }))
            continue;
        const QString host = cell(Column::host);
        const QString name = cell(Column::name);
        const QString protocol = cell(Column::protocolName).toLower();
        const QString display = !name.isEmpty() ? name : !host.isEmpty() ? host : tr("(sans nom)");
        const std::optional<SessionType> type = protocolType(protocol);
        // A row needs an address and a known protocol. The protocol is added to the skipped name
        // only when it is the unknown part, as in "web1 (serial)".
        if (host.isEmpty() || !type) {
            result.skipped << (type ? display : display + QStringLiteral(" (") + protocol + QLatin1Char(')'));
            continue;
        }

        Session s;
        s.type = *type;
        QString group = cell(Column::group);
        // Both separators become the one folder paths use: "Prod\Web" and "Prod>Web" end up as
        // "Prod/Web".
        group.replace(QLatin1Char('\\'), QLatin1Char('/')).replace(QLatin1Char('>'), QLatin1Char('/'));
        s.folder = SessionStore::join(rootFolder, SessionStore::normalize(group));
        // The set only answers whether a folder was seen; the list keeps the order of first
        // appearance.
        if (!s.folder.isEmpty() && !seenFolders.contains(s.folder)) {
            seenFolders.insert(s.folder);
            result.folders << s.folder;
        }
        s.name = name.isEmpty() ? host : name;
        s.host = host;
        const QString portCell = cell(Column::port);
        const auto port = Text::parseDecimal(portCell);
        // Text that is no number, 0 and 70000 all fall back to the protocol's default port. An
        // empty cell does so as well, but without the warning below.
        s.port = port && *port >= 1 && *port <= 65535 ? *port : defaultPort(*type);
        // A port the file gives but no client can use is said, as for a configuration file: the
        // session would otherwise silently open on another port than the one written.
        if (!portCell.isEmpty() && s.port != port)
            result.warnings << display + tr(" : port « ") + portCell.left(20) + tr(" » invalide, le port ")
                                   + QString::number(s.port) + tr(" est pris");
        s.username = cell(Column::user);
        // The file's own notes come first and the tags follow on a line of their own, so neither
        // replaces the other.
        QStringList notes;
        if (const QString n = cell(Column::notes); !n.isEmpty())
            notes << n;
        if (const QString tags = cell(Column::tags); !tags.isEmpty())
            notes << tr("Étiquettes Termius : ") + tags;
        s.notes = notes.join(QLatin1Char('\n'));
        // Only whether the row holds a secret is looked at; its value is never kept.
        if (index.contains(Column::secret)) {
            const qsizetype at = index.value(Column::secret);
            if (at < row.size() && !Text::trimmedSpacesAndTabs(row[at]).isEmpty())
                ++withSecret;
        }
        result.sessions << std::move(s);
    }
    // One warning carries the total instead of one per row. Skipped rows are not in it, as they
    // leave the loop before the count.
    if (withSecret > 0)
        result.warnings << QString::number(withSecret) + tr(" ligne(s) contenaient un mot de passe ou une clé : ils ne sont pas repris.");
    return result;
}

// Splits at spaces and tabs while undoing quotes and escapes, so an alias or path containing
// spaces stays one word.
QStringList splitWords(const QString& text)
{
    QStringList out;
    QString word;
    // Tells an empty quoted word from no word at all: a pair of quotes yields an empty string,
    // while a run of blanks yields nothing.
    bool started = false;
    QChar quote; // null outside quotes
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < n) {
            const QChar next = text[i + 1];
            if (next == QLatin1Char('"') || next == QLatin1Char('\'') || next == QLatin1Char('\\')
                || (quote.isNull() && next == QLatin1Char(' '))) {
                word += next;
                started = true;
                ++i;
                continue;
            }
        }
        // Inside quotes only the same quote character closes, so the apostrophe in "it's" is kept.
        // Blanks are kept too.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            started = true;
        } else if (isBlank(c)) {
            if (started) {
                out << word;
                word.clear();
                started = false;
            }
        } else {
            word += c;
            started = true;
        }
    }
    // Emits the word the end of the text cuts off, including one whose quote was never closed.
    if (started)
        out << word;
    return out;
}

// Drops the empty words that splitWords() keeps, so an empty pair of quotes cannot become an alias
// without a name.
QStringList words(const QString& text)
{
    QStringList out = splitWords(text);
    out.removeAll(QString());
    return out;
}

SessionImportResult parseSSHConfig(const QString& text, const QString& rootFolder, const QString& sshDirectory)
{
    SessionImportResult result;
    // The root folder is listed even when the configuration turns out to hold no usable host.
    if (!rootFolder.isEmpty())
        result.folders << rootFolder;

    QList<Block> blocks;
    std::optional<Block> current;
    auto close = [&] {
        if (current)
            blocks.append(std::move(*current));
        // Moving from the block does not empty the optional, so it must be reset or the next call
        // would append it again.
        current.reset();
    };
    for (const QString& raw : ImportText::lines(text)) {
        const QString line = Text::trimmedSpacesAndTabs(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto pair = keywordAndValue(line);
        if (!pair)
            continue;
        const auto& [keyword, value] = *pair;
        if (keyword == QLatin1String("host")) {
            close();
            current = Block{words(value), {}};
        } else if (keyword == QLatin1String("match")) {
            // Match ends the open block without starting another. Its options are dropped until
            // the next Host line, as are those written before the first one.
            close();
        } else if (current && !current->options.contains(keyword)) {
            // The first value of a keyword wins, as in SSH itself. Only the first word is kept,
            // with its quotes undone, so a quoted path with spaces survives whole.
            const QStringList valueWords = words(value);
            current->options.insert(keyword, valueWords.isEmpty() ? value : valueWords.first());
        }
    }
    // No further Host line follows the last block, so it has to be closed here.
    close();

    const QString directory = sshDirectory.isEmpty() ? MobaXtermImporter::defaultSSHDirectory() : sshDirectory;
    for (const Block& block : blocks) {
        for (const QString& alias : block.aliases) {
            // Patterns describe sets of hosts and not a host to connect to: "Host web *.lan !db"
            // creates only "web". Options from pattern blocks are not merged into the other
            // sessions.
            if (alias.contains(QLatin1Char('*')) || alias.contains(QLatin1Char('?')) || alias.contains(QLatin1Char('!')))
                continue;
            auto option = [&](const char* key) { return block.options.value(QString::fromLatin1(key)); };
            // Needed beside option(), which returns an empty string for an absent keyword.
            auto has = [&](const char* key) { return block.options.contains(QString::fromLatin1(key)); };
            Session s;
            s.type = SessionType::ssh;
            s.name = alias;
            s.folder = rootFolder;
            // Without HostName the alias is the address. "%h" stands for the alias, so "HostName
            // %h.lan" under "Host web" connects to "web.lan".
            s.host = has("hostname") ? option("hostname") : alias;
            s.host.replace(QLatin1String("%h"), alias);
            const auto port = Text::parseDecimal(option("port"));
            // An absent port and an unusable one both give 22, but only a port actually written
            // leads to the warning.
            s.port = port && *port >= 1 && *port <= 65535 ? *port : 22;
            if (has("port") && s.port != port)
                result.warnings << alias + tr(" : port « ") + option("port").left(20) + tr(" » invalide, le port 22 est pris");
            s.username = option("user");
            s.ssh.agentForwarding = isYes(option("forwardagent"));
            s.ssh.x11Forwarding = isYes(option("forwardx11"));
            s.ssh.compression = isYes(option("compression"));
            // "none" is the SSH keyword for no jump host, so it must not be stored as a host name.
            if (const QString jump = option("proxyjump"); jump.toLower() != QLatin1String("none"))
                s.ssh.jumpHost = jump;
            if (has("identityfile"))
                s.ssh.privateKeyPath = MobaXtermImporter::privateKey(option("identityfile"), directory, alias, result.warnings);
            // Only the presence of the command is looked at: the user is told, and the session
            // keeps nothing of it.
            if (has("proxycommand"))
                result.warnings << alias + tr(" : ProxyCommand non repris (utilisez un hôte de rebond)");
            result.sessions << std::move(s);
        }
    }
    return result;
}

} // namespace kol::TermiusImporter
